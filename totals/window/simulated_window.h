// The terminal's window and control port simulated in two files, the default away from
// the terminal and the window of every test.
//
// The window file holds the five slots of kWindowSize bytes, one for each window
// address, in address order; UioMapMemory maps the addressed slot MAP_SHARED, so every
// store is in the file's page cache at once and survives a killed process as the
// battery-backed memory survives a crash. Two objects (or processes) on one file share
// the bytes.
//
// The port file holds the control port byte, mapped shared like the window, and read on
// every access. While its enable bit (kPortEnable) is clear the window behaves as
// disabled hardware does: peeks give 0xFF bytes and pokes are dropped, both reporting
// success. The files must not be cut shorter while mapped (an access would fault).
//
// The files are created when missing: the window file grown to five slots of zeros (a
// longer file is left as it is), the port file with the given initial byte. Opening them
// is deferred to the first call, so a missing folder is an error of that call (kIoError).
// One lock guards the mappings; objects may be shared by threads.
#pragma once

#include <map>
#include <string>

#include "platform/sync/mutex.h"
#include "totals/window/window.h"

namespace totals::window {

class SimulatedWindow final : public WindowAccess {
  public:
    // Fitted, selector 1, disabled.
    static constexpr uint8_t kDefaultPort = kPortFitted | 1;

    SimulatedWindow(std::string windowPath, std::string portPath,
                    uint8_t initialPort = kDefaultPort);
    ~SimulatedWindow() override;
    SimulatedWindow(const SimulatedWindow&) = delete;
    SimulatedWindow& operator=(const SimulatedWindow&) = delete;

    int UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) override;
    int UioUnMapMemory(Handle window) override;
    int UioPeekByte(Handle window, uint32_t offset, uint8_t* value) override;
    int UioPokeByte(Handle window, uint32_t offset, uint8_t value) override;
    int UioPeekDword(Handle window, uint32_t index, uint32_t* value) override;
    int UioPokeDword(Handle window, uint32_t index, uint32_t value) override;
    int UioInpByte(uint16_t port, uint8_t* value) override;
    int UioOutpByte(uint16_t port, uint8_t value) override;

  private:
    // Opens (creating) both files once; kOk or kIoError.
    int OpenFiles() REQUIRES(mu_);
    // The mapping of a handle with width bytes at offset checked against it, and whether
    // the port enables the window; kOk or the error to answer.
    int Prepare(Handle window, uint64_t offset, uint64_t width, uint8_t** base, bool* enabled)
        REQUIRES(mu_);
    int ReadPort(uint8_t* value) REQUIRES(mu_);

    const std::string windowPath_;
    const std::string portPath_;
    const uint8_t initialPort_;
    plat::Mutex mu_;
    int windowFd_ GUARDED_BY(mu_) = -1;
    int portFd_ GUARDED_BY(mu_) = -1;
    uint8_t* port_ GUARDED_BY(mu_) = nullptr;  // the port file's byte, mapped
    Handle nextHandle_ GUARDED_BY(mu_) = 1;
    std::map<Handle, uint8_t*> maps_ GUARDED_BY(mu_);
};

}  // namespace totals::window
