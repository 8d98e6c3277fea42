// The in-process loop port: a port driver whose device (the printer simulator or a
// test's fake, see loopdev.h) lives in the same process. A device entry selects it with
// "Port"="LOOP:<name>".
//
// The first registration connects to the device and starts two threads: the output
// thread writes the queued blocks to the device; the input thread delivers what the
// device sent (queued on the device's thread) and its power changes to every
// registration.
#pragma once

#include <memory>
#include <string>

#include "ports/session_port.h"

class CLoopPort : public ports::SessionPort {
  public:
    // Output is refused (PD_E_NOPOWER) once the device has been off longer than this.
    static constexpr DWORD kNoPowerAfterMs = 1000;
    // Input from the device waiting for delivery beyond this is dropped.
    static constexpr size_t kMaxPendingInput = 1 << 20;

    CLoopPort() = default;
    ~CLoopPort() override;

    // The loop device name of a "Port" value "LOOP:<name>" (prefix in any case); false
    // for any other value.
    static bool ParsePort(const std::string& port, std::string* name);

  protected:
    // The device entry is looked up under the class key of svc->m_strDevClass (every
    // class key under ServiceOPOS when that is empty). PD_E_OPEN when there is no such
    // entry or no such loop device; PD_E_NOPORT when its "Port" is not "LOOP:<name>";
    // PD_E_INUSE when the device is connected to another driver object.
    LONG OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options,
                     std::shared_ptr<ports::PortSession>* session) override;

  private:
    class Session;
};
