// One service object's registration with its port driver, for the services that register
// only while they need the port (cash drawer, MICR): open it when needed, and end it with
// a bounded close loop that purges the output once closing keeps failing.
//
// Used on the service's method thread (the object lock held); `Registered` may be read
// from any thread.
#pragma once

#include <atomic>
#include <string>

#include "platform/wintypes.h"

class CPortDriver;
class CSvcBase;

class PortRegistration {
  public:
    // Pause between two close attempts; from pass kPurgePass on, each attempt first
    // purges the object's output; the loop gives up after kCloseBoundMs.
    static constexpr DWORD kClosePauseMs = 50;
    static constexpr int kPurgePass = 10;
    static constexpr DWORD kCloseBoundMs = 5000;

    PortRegistration() = default;
    // `pipe`: the USB pipe the object registers on (1: the display pipe).
    void Bind(CPortDriver* driver, CSvcBase* svc, std::string deviceName, unsigned long pipe = 0);

    // Registers unless already registered: PD_OK, or the driver's code.
    LONG Open();
    // Ends the registration: ClearOutputBuffer(svc, 0) first when `clearFirst`, then
    // PortClose until the driver lets the object go (PD_OK or PD_E_NOTOPEN): true then,
    // or when it was not registered; false when the driver still refused at the bound
    // (the object stays registered, and the next call tries again).
    bool Close(bool clearFirst);
    bool Registered() const { return registered_.load(); }
    // The driver's code of the last close attempt that failed.
    LONG LastCloseCode() const { return lastCloseCode_; }

  private:
    CPortDriver* driver_ = nullptr;
    CSvcBase* svc_ = nullptr;
    std::string deviceName_;
    unsigned long pipe_ = 0;
    std::atomic<bool> registered_{false};
    LONG lastCloseCode_ = 0;
};
