/*
 * Backs each handle with a MAP_SHARED view of one kWindowSize slice of the window file, and keeps
 * the port byte in a one-byte shared mapping of the port file. Every public call takes mu_;
 * OpenFiles runs lazily from the first map or port call and keeps both descriptors and the port
 * mapping until the destructor. Peeks and pokes go through Prepare, which checks the handle, then
 * the bounds, then reads the port byte to decide whether the access touches the slot or answers as
 * disabled hardware. Dword accesses are relaxed 32-bit atomics on the mapping, so each is a single
 * aligned load or store.
 */
#include "totals/window/simulated_window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <utility>

namespace totals::window {
namespace {

// Five slots of 0x8000 bytes: 0x28000 (163840) bytes, the least size OpenFiles lets the window
// file have.
constexpr uint64_t kFileSize = uint64_t{kWindowSize} * kSlots;

// Retries open while a signal interrupts it; O_CLOEXEC keeps the descriptors out of any program
// this process execs.
int OpenRetry(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Always reads offset 0; an empty file gives 0 bytes read, which counts as failure here and makes
// OpenFiles store the initial byte.
bool PreadByte(int fd, uint8_t* value) {
    ssize_t n;
    do {
        n = ::pread(fd, value, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool PwriteByte(int fd, uint8_t value) {
    ssize_t n;
    do {
        n = ::pwrite(fd, &value, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// The window's dwords are little-endian whatever the host.
uint32_t FromLittle(uint32_t v) {
    // if constexpr drops the swap on little-endian hosts; the same function serves both directions
    // because a byte swap undoes itself.
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}

}  // namespace

SimulatedWindow::SimulatedWindow(std::string windowPath, std::string portPath, uint8_t initialPort)
    : windowPath_(std::move(windowPath)),
      portPath_(std::move(portPath)),
      initialPort_(initialPort) {}

SimulatedWindow::~SimulatedWindow() {
    plat::MutexLock lk(mu_);
    // Views still mapped at destruction are unmapped here, so a handle from this object is useless
    // afterwards.
    for (auto& [handle, base] : maps_) ::munmap(base, kWindowSize);
    if (windowFd_ >= 0) ::close(windowFd_);
    if (port_ != nullptr) ::munmap(port_, 1);
    if (portFd_ >= 0) ::close(portFd_);
}

int SimulatedWindow::OpenFiles() {
    // Each file is opened at most once; a failed open leaves its descriptor at -1, so the next
    // call retries it while a file already opened stays open.
    if (windowFd_ < 0) {
        int fd = OpenRetry(windowPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd < 0) return kIoError;
        struct stat st {};
        // Grown, never cut: a longer file may be another tool's, and a shorter one is
        // padded with zeros as fresh memory would read.
        if (::fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < kFileSize &&
                                      ::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0)) {
            ::close(fd);
            return kIoError;
        }
        windowFd_ = fd;
    }
    if (portFd_ < 0) {
        int fd = OpenRetry(portPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd < 0) return kIoError;
        uint8_t b = 0;
        // An empty (new) port file gets the initial byte; an existing one keeps its value.
        if (!PreadByte(fd, &b) && !PwriteByte(fd, initialPort_)) {
            ::close(fd);
            return kIoError;
        }
        // Mapped shared, so every access sees the byte as any process last wrote it for the
        // price of a load.
        void* p = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return kIoError;
        }
        portFd_ = fd;
        // port_ is set together with portFd_, and only after the window file is open, so a
        // non-null port_ means both files are ready.
        port_ = static_cast<uint8_t*>(p);
    }
    return kOk;
}

int SimulatedWindow::ReadPort(uint8_t* value) {
    if (int rc = OpenFiles(); rc != kOk) return rc;
    *value = __atomic_load_n(port_, __ATOMIC_RELAXED);
    return kOk;
}

int SimulatedWindow::UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) {
    if (window == nullptr) return kBadHandle;
    *window = 0;
    // Address and size are checked before the lock and before OpenFiles, so a bad argument never
    // creates or grows a file.
    int slot = SlotOf(physAddress);
    if (slot < 0) return kBadAddress;
    if (size != kWindowSize) return kBadSize;
    plat::MutexLock lk(mu_);
    if (int rc = OpenFiles(); rc != kOk) return rc;
    void* p = ::mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, windowFd_,
                     static_cast<off_t>(slot) * kWindowSize);
    if (p == MAP_FAILED) return kIoError;
    // Handles come from a counter that starts at 1 and only grows, so 0 is never issued and an
    // unmapped handle is never reused.
    Handle h = nextHandle_++;
    maps_[h] = static_cast<uint8_t*>(p);
    *window = h;
    return kOk;
}

int SimulatedWindow::UioUnMapMemory(Handle window) {
    plat::MutexLock lk(mu_);
    auto it = maps_.find(window);
    if (it == maps_.end()) return kBadHandle;
    ::munmap(it->second, kWindowSize);
    maps_.erase(it);
    return kOk;
}

int SimulatedWindow::Prepare(Handle window, uint64_t offset, uint64_t width, uint8_t** base,
                             bool* enabled) {
    // Checked in the order handle, bounds, port, so an unknown handle answers kBadHandle even with
    // an out-of-range offset.
    auto it = maps_.find(window);
    if (it == maps_.end()) return kBadHandle;
    if (!InWindow(offset, width)) return kOutOfRange;
    uint8_t port = 0;
    // A handle exists only after OpenFiles succeeded, so this only loads the byte; it is read on
    // every access, so another object's port store takes effect on the next peek or poke.
    if (int rc = ReadPort(&port); rc != kOk) return rc;
    *base = it->second;
    *enabled = (port & kPortEnable) != 0;
    return kOk;
}

int SimulatedWindow::UioPeekByte(Handle window, uint32_t offset, uint8_t* value) {
    plat::MutexLock lk(mu_);
    uint8_t* base = nullptr;
    bool enabled = false;
    if (int rc = Prepare(window, offset, 1, &base, &enabled); rc != kOk) return rc;
    *value = enabled ? base[offset] : 0xFF;
    return kOk;
}

int SimulatedWindow::UioPokeByte(Handle window, uint32_t offset, uint8_t value) {
    plat::MutexLock lk(mu_);
    uint8_t* base = nullptr;
    bool enabled = false;
    if (int rc = Prepare(window, offset, 1, &base, &enabled); rc != kOk) return rc;
    // A disabled poke is dropped but still reports kOk, as disabled hardware gives no error.
    if (enabled) base[offset] = value;
    return kOk;
}

int SimulatedWindow::UioPeekDword(Handle window, uint32_t index, uint32_t* value) {
    plat::MutexLock lk(mu_);
    uint8_t* base = nullptr;
    bool enabled = false;
    // Widened before multiplying: index 0x40000000 gives offset 0x100000000, which InWindow
    // refuses, where 32-bit arithmetic would wrap to 0.
    uint64_t offset = uint64_t{index} * 4;
    if (int rc = Prepare(window, offset, 4, &base, &enabled); rc != kOk) return rc;
    // The mapping is page-aligned and the offset a multiple of 4: one aligned load.
    *value = enabled ? FromLittle(__atomic_load_n(reinterpret_cast<uint32_t*>(base + offset),
                                                  __ATOMIC_RELAXED))
                     : 0xFFFFFFFFu;
    return kOk;
}

int SimulatedWindow::UioPokeDword(Handle window, uint32_t index, uint32_t value) {
    plat::MutexLock lk(mu_);
    uint8_t* base = nullptr;
    bool enabled = false;
    uint64_t offset = uint64_t{index} * 4;
    if (int rc = Prepare(window, offset, 4, &base, &enabled); rc != kOk) return rc;
    // One aligned store, so another process never sees half a dword.
    if (enabled) {
        __atomic_store_n(reinterpret_cast<uint32_t*>(base + offset), FromLittle(value),
                         __ATOMIC_RELAXED);
    }
    return kOk;
}

int SimulatedWindow::UioInpByte(uint16_t port, uint8_t* value) {
    // The port number is checked before the lock and before any file is opened, so a wrong port
    // creates nothing.
    if (port != kControlPort) return kBadPort;
    plat::MutexLock lk(mu_);
    // Reading the port opens both files, so it also creates and grows the window file.
    return ReadPort(value);
}

int SimulatedWindow::UioOutpByte(uint16_t port, uint8_t value) {
    if (port != kControlPort) return kBadPort;
    plat::MutexLock lk(mu_);
    if (int rc = OpenFiles(); rc != kOk) return rc;
    // The store is made even with no window mapped, and every object or process sharing the port
    // file sees it on its next access.
    __atomic_store_n(port_, value, __ATOMIC_RELAXED);
    return kOk;
}

}  // namespace totals::window
