// The seam behind CHookDrv: one backend object per hook.
//
// Backends: the simulated hub (sim_hub.h) and the Linux input daemon's client
// (input_client.h). MakeHookBackend picks one by the environment variable KAVRO_HOOK or,
// when it is unset, by the name a caller passes (a device entry's "HookBackend" value):
//   "sim"    the process's default simulated hub
//   "input"  the hook daemon kavro-hookd (socket: KAVRO_HOOKD_SOCKET, else
//            <private IPC folder>/hookd.sock)
// Anything else, or nothing, is "input".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wedge/hook/hook.h"

namespace wedge::hook {

// The errors GetErr reports.
enum HookError : int32_t {
    kErrNone = 0,
    kErrNoBackend = 1,    // the backend could not be made
    kErrState = 2,        // the call does not fit the state (Open twice, Start unopened)
    kErrBadArgument = 3,  // a bad device class, a null DevInf or cb1, a bad DevInf table
    kErrInjected = 4,     // failed on purpose by the simulated hub
    kErrConnect = 5,      // the hook daemon cannot be reached
    kErrRefused = 6,      // the hook daemon refused the open
    kErrLost = 7,         // the connection to the hook daemon ended
    kErrSystem = 8,       // a system call failed (lock file, socket, thread)
};

// Open's arguments, as the backend keeps them.
struct OpenArgs {
    int32_t devClass = DEV_CLASS_MSR;
    bool hasDevInf = true;  // false: the caller passed no DevInf
    DevInf devInf{};
    TimeInf timeInf{};
    uint32_t devInfo = 0;
    // Keylock: byte i is the position code reported when the key types the number i + 1
    // (at most kMaxKeySequence bytes); empty: the number typed is the code.
    std::string keySequence;
    HookCallback cb1 = nullptr;
    void* ctx1 = nullptr;
    HookCallback cb2 = nullptr;
    void* ctx2 = nullptr;
};

inline constexpr size_t kMaxKeySequence = 8;

// A known device class, a DevInf and cb1 (cb2 may be null), a key sequence that fits.
bool ValidOpenArgs(const OpenArgs& args);

class HookBackend {
  public:
    virtual ~HookBackend() = default;
    // Each returns true on success and sets the error GetErr gives otherwise.
    virtual bool Open(const OpenArgs& args) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool Close() = 0;
    virtual bool ClearBuf() = 0;
    virtual int32_t GetKeyPosition() = 0;
    virtual uint32_t GetHookCnt() = 0;
    virtual int32_t GetErr() = 0;
};

// The environment variable that chooses the backend, and its values.
inline constexpr const char* kBackendEnv = "KAVRO_HOOK";
inline constexpr const char* kBackendSim = "sim";
inline constexpr const char* kBackendInput = "input";

// The backend KAVRO_HOOK names, else the one `configured` names (see above); null when it
// cannot be made (the hub's create fault).
std::unique_ptr<HookBackend> MakeHookBackend(const std::string& configured = {});

}  // namespace wedge::hook
