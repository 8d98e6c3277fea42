// Opening a serial line for one driver object: the line held exclusively (TIOCEXCL and an
// flock on it), the port number's lock (so the partner rule is checked with locks, never
// by opening the partner's line), and the open errors as the driver reports them.
#pragma once

#include <string>

#include "platform/posix/posix.h"
#include "platform/wintypes.h"
#include "ports/serial/flow.h"

namespace serial {

// The lock of port number `port` while a driver object has it open: an flock on
// "<private IPC folder>/com<port>.lock", freed when the object goes or its process ends.
class PortLock {
  public:
    // PD_OK, PD_E_INUSE when the port is open elsewhere (this process included), PD_E_OPEN
    // when the lock file cannot be made.
    LONG Take(int port);
    void Release() { fd_.Reset(); }
    bool Held() const { return fd_.Valid(); }

    // Whether port `port` is open somewhere now (its lock is held), without opening its
    // line.
    static bool InUse(int port);

  private:
    plat::UniqueFd fd_;
};

// Opens `path` for reading and writing without becoming its controlling terminal,
// non-blocking and close-on-exec, exclusively: PD_OK with the descriptor, PD_E_NOPORT for a
// missing device, PD_E_INUSE when it is held elsewhere, PD_E_OPEN for anything else
// (permission denied included).
LONG OpenLine(const std::string& path, plat::UniqueFd* out);

// The modem lines and the input queue of an open line (a pseudo terminal has no modem
// lines: Lines and SetLine answer false there).
class TtyLine : public LineIo {
  public:
    explicit TtyLine(int fd) : fd_(fd) {}  // not owned
    bool Lines(unsigned* lines) override;
    bool SetLine(Modem line, bool on) override;
    size_t InputQueued() override;

  private:
    int fd_;
};

}  // namespace serial
