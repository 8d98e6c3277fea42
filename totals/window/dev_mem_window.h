// The real terminal's window and control port, x86 only; never the default.
//
// UioMapMemory maps kWindowSize bytes of /dev/mem (opened O_RDWR | O_SYNC, so uncached)
// MAP_SHARED at the window's physical address; peeks and pokes are single volatile 8- or
// 32-bit loads and stores, never a memcpy, which may use wider or unaligned accesses the
// memory does not take. The control port is one byte of /dev/port at kControlPort, read
// and written with pread/pwrite: unlike ioperm, whose permission belongs to one thread,
// it works from whichever thread opens or closes the service.
//
// Needs CAP_SYS_RAWIO (root). The window addresses lie below 1 MB, which stays reachable
// under STRICT_DEVMEM and IO_STRICT_DEVMEM. Addresses and sizes are checked before any
// device is opened: only the five window addresses and kWindowSize are accepted, and
// only the control port, so a wrong argument never reaches other memory or ports.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <map>
#include <string>

#include "platform/sync/mutex.h"
#include "totals/window/window.h"

namespace totals::window {

class DevMemWindow final : public WindowAccess {
  public:
    // The devices' paths; tests may point them elsewhere.
    explicit DevMemWindow(std::string memPath = "/dev/mem", std::string portPath = "/dev/port");
    ~DevMemWindow() override;
    DevMemWindow(const DevMemWindow&) = delete;
    DevMemWindow& operator=(const DevMemWindow&) = delete;

    int UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) override;
    int UioUnMapMemory(Handle window) override;
    int UioPeekByte(Handle window, uint32_t offset, uint8_t* value) override;
    int UioPokeByte(Handle window, uint32_t offset, uint8_t value) override;
    int UioPeekDword(Handle window, uint32_t index, uint32_t* value) override;
    int UioPokeDword(Handle window, uint32_t index, uint32_t value) override;
    int UioInpByte(uint16_t port, uint8_t* value) override;
    int UioOutpByte(uint16_t port, uint8_t value) override;

  private:
    // The mapping of a handle when width bytes at offset lie inside it, else nullptr.
    volatile uint8_t* Find(Handle window, uint64_t offset, uint64_t width, int* error)
        REQUIRES(mu_);
    // /dev/port, opened on first use; -1 when it cannot be.
    int PortFd() REQUIRES(mu_);

    const std::string memPath_;
    const std::string portPath_;
    plat::Mutex mu_;
    int portFd_ GUARDED_BY(mu_) = -1;
    Handle nextHandle_ GUARDED_BY(mu_) = 1;
    std::map<Handle, volatile uint8_t*> maps_ GUARDED_BY(mu_);
};

}  // namespace totals::window

#endif
