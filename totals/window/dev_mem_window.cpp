/*
 * Maps a fixed-size window of physical memory from the device file memPath_ and reads and writes
 * its bytes and dwords; it also reads and writes the single control port through the file
 * portPath_. The code is built only on x86. UioMapMemory hands out one handle per mapping. The
 * peeks and pokes look that handle up in maps_ and check the range through Find, and
 * UioUnMapMemory or the destructor removes the mapping. mu_ guards maps_, the handle counter and
 * the lazily opened port descriptor, and every method that touches them takes it first.
 */
#include "totals/window/dev_mem_window.h"

#if defined(__x86_64__) || defined(__i386__)

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace totals::window {

DevMemWindow::DevMemWindow(std::string memPath, std::string portPath)
    : memPath_(std::move(memPath)), portPath_(std::move(portPath)) {}

DevMemWindow::~DevMemWindow() {
    // Unmaps every mapping still held and closes the port descriptor if it was opened.
    plat::MutexLock lk(mu_);
    for (auto& [handle, base] : maps_) ::munmap(const_cast<uint8_t*>(base), kWindowSize);
    if (portFd_ >= 0) ::close(portFd_);
}

int DevMemWindow::UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) {
    if (window == nullptr) return kBadHandle;
    *window = 0;
    // The address and size are checked before the device is opened: only a known slot and exactly
    // kWindowSize are accepted.
    if (SlotOf(physAddress) < 0) return kBadAddress;
    if (size != kWindowSize) return kBadSize;
    plat::MutexLock lk(mu_);
    int fd;
    // The open is retried while a signal interrupts it.
    do {
        fd = ::open(memPath_.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kIoError;
    void* p = ::mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(physAddress));
    ::close(fd);  // the mapping holds the device
    if (p == MAP_FAILED) return kIoError;
    // Handles come from a counter and are not reused within this object.
    Handle h = nextHandle_++;
    maps_[h] = static_cast<volatile uint8_t*>(p);
    *window = h;
    return kOk;
}

int DevMemWindow::UioUnMapMemory(Handle window) {
    plat::MutexLock lk(mu_);
    auto it = maps_.find(window);
    if (it == maps_.end()) return kBadHandle;
    ::munmap(const_cast<uint8_t*>(it->second), kWindowSize);
    maps_.erase(it);
    return kOk;
}

// Called with mu_ held. It returns the mapping's base rather than base plus offset, so callers
// index it themselves.
volatile uint8_t* DevMemWindow::Find(Handle window, uint64_t offset, uint64_t width, int* error) {
    auto it = maps_.find(window);
    if (it == maps_.end()) {
        *error = kBadHandle;
        return nullptr;
    }
    if (!InWindow(offset, width)) {
        *error = kOutOfRange;
        return nullptr;
    }
    return it->second;
}

int DevMemWindow::UioPeekByte(Handle window, uint32_t offset, uint8_t* value) {
    plat::MutexLock lk(mu_);
    int error = kOk;
    volatile uint8_t* base = Find(window, offset, 1, &error);
    if (base == nullptr) return error;
    *value = base[offset];
    return kOk;
}

int DevMemWindow::UioPokeByte(Handle window, uint32_t offset, uint8_t value) {
    plat::MutexLock lk(mu_);
    int error = kOk;
    volatile uint8_t* base = Find(window, offset, 1, &error);
    if (base == nullptr) return error;
    base[offset] = value;
    return kOk;
}

// x86 is little-endian, as the window's dwords are; the mapping is page-aligned, so
// index * 4 is an aligned 32-bit access.
int DevMemWindow::UioPeekDword(Handle window, uint32_t index, uint32_t* value) {
    plat::MutexLock lk(mu_);
    int error = kOk;
    // The offset is computed in 64 bits so that a large index cannot wrap: index 0x40000000 gives
    // 0x100000000, which InWindow refuses instead of reading offset 0.
    uint64_t offset = uint64_t{index} * 4;
    volatile uint8_t* base = Find(window, offset, 4, &error);
    if (base == nullptr) return error;
    *value = *reinterpret_cast<volatile uint32_t*>(base + offset);
    return kOk;
}

int DevMemWindow::UioPokeDword(Handle window, uint32_t index, uint32_t value) {
    plat::MutexLock lk(mu_);
    int error = kOk;
    uint64_t offset = uint64_t{index} * 4;
    volatile uint8_t* base = Find(window, offset, 4, &error);
    if (base == nullptr) return error;
    *reinterpret_cast<volatile uint32_t*>(base + offset) = value;
    return kOk;
}

// Called with mu_ held. The port is opened on first use and kept open; a failed open leaves -1, so
// the next call tries again.
int DevMemWindow::PortFd() {
    if (portFd_ < 0) {
        do {
            portFd_ = ::open(portPath_.c_str(), O_RDWR | O_CLOEXEC);
        } while (portFd_ < 0 && errno == EINTR);
    }
    return portFd_;
}

int DevMemWindow::UioInpByte(uint16_t port, uint8_t* value) {
    // Only kControlPort is served, and that is checked before the lock is taken.
    if (port != kControlPort) return kBadPort;
    plat::MutexLock lk(mu_);
    int fd = PortFd();
    if (fd < 0) return kIoError;
    ssize_t n;
    do {
        // The port number is used as the file offset of its byte.
        n = ::pread(fd, value, 1, port);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? kOk : kIoError;
}

int DevMemWindow::UioOutpByte(uint16_t port, uint8_t value) {
    if (port != kControlPort) return kBadPort;
    plat::MutexLock lk(mu_);
    int fd = PortFd();
    if (fd < 0) return kIoError;
    ssize_t n;
    do {
        n = ::pwrite(fd, &value, 1, port);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? kOk : kIoError;
}

}  // namespace totals::window

#endif
