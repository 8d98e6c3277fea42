// The hook backend of real use: a client of the hook daemon (kavro-hookd), which owns the
// keyboard input device the wedge types into and sends every open hook the records it
// frames.
//
// Open connects to the daemon's socket (KAVRO_HOOKD_SOCKET, else hookd.sock in the
// user's private IPC folder) and sends the class, DevInf, TimeInf and devInfo; the
// daemon frames with the tables of its first open hook. The connection's reader thread
// is the thread the callbacks run on. GetHookCnt asks the daemon for its live
// connections; a hook whose process died is gone with its connection.
#pragma once

#include <memory>
#include <string>

#include "platform/sync/mutex.h"
#include "wedge/hook/backend.h"

namespace wedge::hook {

inline constexpr const char* kHookdSocketEnv = "KAVRO_HOOKD_SOCKET";

// KAVRO_HOOKD_SOCKET, else <private IPC folder>/hookd.sock (empty when that folder is
// unusable).
std::string HookdSocketPath();

class InputClient : public HookBackend {
  public:
    explicit InputClient(std::string socketPath = {});
    ~InputClient() override;

    bool Open(const OpenArgs& args) override;
    bool Start() override;
    bool Stop() override;
    bool Close() override;
    bool ClearBuf() override;
    int32_t GetKeyPosition() override;
    uint32_t GetHookCnt() override;
    int32_t GetErr() override;

    struct Conn;  // the connection and what its reader thread shares

  private:
    bool Fail(HookError e) EXCLUDES(mu_);
    std::shared_ptr<Conn> Current() EXCLUDES(mu_);

    const std::string socketPath_;
    plat::Mutex mu_;
    std::shared_ptr<Conn> conn_ GUARDED_BY(mu_);  // set by Open, reset by Close
    std::shared_ptr<Conn> last_ GUARDED_BY(mu_);  // the last connection (GetErr, key position)
    int32_t err_ GUARDED_BY(mu_) = kErrNone;
};

}  // namespace wedge::hook
