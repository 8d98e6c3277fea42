// The keyboard hook: separates what a keyboard-wedge card reader or keylock types from
// ordinary typing and hands it to its caller as records.
//
// A CHookDrv is opened for one device class with the device entry's head/foot tables
// (DevInf) and gaps (TimeInf); once started it calls cb1 (data, key moved) or cb2 (read
// error) once per complete swipe or key change, on the backend's own thread and never
// inside one of the caller's calls. A record is valid only during the call.
//
// Stop is synchronous: when it returns no callback runs and none will come, except when
// Stop is called from inside a callback (it cannot wait for its own thread; the callback
// in progress is the last). Start and Stop may be repeated. An open hook that is not
// started still takes the wedge's input away from typing, but drops it.
//
// The work is done by a backend (wedge/hook/backend.h), chosen when the object is built:
// the simulated hub (sim_hub.h) or the Linux input daemon's client (input_client.h); see
// MakeHookBackend.
#pragma once

#include <cstdint>
#include <memory>

// Device classes Open takes.
enum DEV_CLASS : int32_t {
    DEV_CLASS_MSR = 0,
    DEV_CLASS_KEYLOCK = 1,
};

// The head and foot key tables of a device entry, copied from the binary values of these
// names (zeros when absent). Each table is a count byte and (key code, modifier) pairs;
// see wedge/hook/devinf.h.
struct DevInf {
    uint8_t CommHead[66];
    uint8_t SpecHead[146];
    uint8_t CommFoot[66];
    uint8_t SpecFoot[146];
};
static_assert(sizeof(DevInf) == 424, "DevInf is 424 bytes");

// The gaps between keys that still belong to one burst, in milliseconds: between the keys
// of the head and foot sequences, and between the data characters of a swipe.
struct TimeInf {
    uint32_t TimeCharToChar;
    uint32_t TimeCharToCharByMSR;
};
inline constexpr uint32_t kDefaultTimeCharToChar = 100;

// What the MSR callbacks get: field i holds len[i] bytes at data[i]. A negative length
// marks a failed track; its low byte is the error code (MsrFailedLen).
inline constexpr int kMsrFields = 8;
struct MsrRecord {
    int32_t len[kMsrFields];
    const uint8_t* data[kMsrFields];
};
// What the keylock callback gets: the new position code.
using KeyRecord = int32_t;

// The length of a failed track with error code `code`, and the code of such a length.
constexpr int32_t MsrFailedLen(uint8_t code) {
    return static_cast<int32_t>(0xFFFFFF00u | code);
}
constexpr uint8_t MsrFailedCode(int32_t len) {
    return static_cast<uint8_t>(static_cast<uint32_t>(len) & 0xFFu);
}

// A callback: (its context pointer, the record).
using HookCallback = void (*)(void* ctx, void* record);

namespace wedge::hook {
class HookBackend;
}

class CHookBase {
  public:
    // Builds the hook on the backend MakeHookBackend chooses.
    CHookBase();
    // Builds the hook on `backend`; a null backend fails every call (a failed create).
    explicit CHookBase(std::unique_ptr<wedge::hook::HookBackend> backend);
    virtual ~CHookBase();
    CHookBase(const CHookBase&) = delete;
    CHookBase& operator=(const CHookBase&) = delete;

  protected:
    std::unique_ptr<wedge::hook::HookBackend> backend_;
};

class CHookDrv : public CHookBase {
  public:
    using CHookBase::CHookBase;
    // Closes the hook when still open; no callback runs once it returns (unless it is
    // destroyed from inside its own callback, which then is the last).
    ~CHookDrv() override;

    // Opens the hook for `devClass` (DEV_CLASS); the DevInf is copied. cb2 may be null.
    // Nonzero when opened.
    int Open(int32_t devClass, const DevInf* devInf, TimeInf timeInf, uint32_t devInfo,
             HookCallback cb1, void* ctx1, HookCallback cb2, void* ctx2);
    // Keylock, before Open: the codes of the positions whose keys type the numbers 1..n
    // (codes[i] for i + 1); without it the number typed is the code. The simulated hub
    // injects codes and does not use it.
    void SetKeySequence(const uint8_t* codes, size_t n);
    int Start();     // begins delivery; nonzero on success, also when already started
    int Stop();      // ends delivery (see above); nonzero on success, also when stopped
    int Close();     // ends the open; nonzero on success
    int ClearBuf();  // drops partly collected input
    // The keylock's last position code, or -1 when no key change has been seen.
    int32_t GetKeyPosition();
    // Open hooks on this machine for this user, this one included.
    uint32_t GetHookCnt();
    // The last error (wedge::hook::HookError), 0 when none.
    int32_t GetErr();

  private:
    std::string keySequence_;
};
