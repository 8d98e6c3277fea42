// The printer pipe through the kernel's usblp driver (/dev/usb/lpN): non-blocking reads
// and writes bounded by poll deadlines, the port status through LPGETSTATUS.
//
// usblp takes at most one buffer (8 KiB) per write() and sends it on its own; a bytes
// count therefore tells what usblp accepted, and the next write() waits (EAGAIN) until
// the previous buffer went. Accepted bytes cannot be taken back: usblp has no purge of
// its output, so Purge only drops pending input.
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ports/usb/linux_pipe.h"
#include "ports/usb/linux_pipe_internal.h"

namespace usb {

namespace lx {

namespace {

// A write that poll() called ready but that still took nothing waits this long before
// the next try, so a device that keeps signalling ready without taking data (usblp marks
// a paper-out printer writable) costs no busy loop.
constexpr uint64_t kRetryPauseMs = 10;
// Purge reads at most this many pieces: a device that keeps sending cannot hold it.
constexpr int kPurgeReads = 64;

class UsblpPipe : public KernelPipe {
  public:
    explicit UsblpPipe(int fd) : fd_(fd) {}
    ~UsblpPipe() override { ::close(fd_); }

    bool Status(uint16_t* word) override {
        int status = 0;
        if (::ioctl(fd_, LPGETSTATUS, &status) != 0) return false;
        *word = StatusWordFrom1284(static_cast<uint8_t>(status));
        return true;
    }

    IoError Write(const char* data, size_t length) override {
        if (length == 0) return IoError::kNone;
        const uint64_t deadline = DeadlineAfter(writeMs_);
        size_t done = 0;
        bool readyButRefused = false;
        for (;;) {
            if (cancel_.Raised()) return TimedOut(done);
            const ssize_t n = ::write(fd_, data + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                if (done == length) return IoError::kNone;
                readyButRefused = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                transferred_ = static_cast<uint32_t>(done);
                return IoError::kFailed;
            }
            if (readyButRefused) {
                if (cancel_.PauseUntil(std::min(plat::SteadyNowMs() + kRetryPauseMs, deadline)) ||
                    plat::SteadyNowMs() >= deadline) {
                    return TimedOut(done);
                }
            }
            const Wait w = WaitFd(fd_, POLLOUT, cancel_, deadline);
            if (w != Wait::kReady) return TimedOut(done);
            readyButRefused = true;
        }
    }

    IoError Read(char* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (capacity == 0) return IoError::kNone;
        const uint64_t deadline = DeadlineAfter(readMs_);
        bool readyButEmpty = false;
        for (;;) {
            if (cancel_.Raised()) return IoError::kTimeout;
            const ssize_t n = ::read(fd_, buffer, capacity);
            if (n > 0) {
                *got = static_cast<size_t>(n);
                return IoError::kNone;
            }
            if (n < 0 && errno == EINTR) continue;
            // End of data (a zero-length packet; a stand-in whose other end closed), or a
            // printer without a back channel (usblp answers EINVAL): nothing came, and
            // nothing will before the time-out.
            if (n == 0 || errno == EINVAL) {
                cancel_.PauseUntil(deadline);
                return IoError::kTimeout;
            }
            if (errno != EAGAIN) return IoError::kFailed;
            if (readyButEmpty) {
                if (cancel_.PauseUntil(std::min(plat::SteadyNowMs() + kRetryPauseMs, deadline)) ||
                    plat::SteadyNowMs() >= deadline) {
                    return IoError::kTimeout;
                }
            }
            if (WaitFd(fd_, POLLIN, cancel_, deadline) != Wait::kReady) return IoError::kTimeout;
            readyButEmpty = true;
        }
    }

    void Purge() override {
        char scrap[4096];
        for (int i = 0; i < kPurgeReads; ++i) {
            const ssize_t n = ::read(fd_, scrap, sizeof scrap);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
    }

  private:
    const int fd_;
};

}  // namespace

std::unique_ptr<PipeDevice> MakeUsblpPipe(int fd, OpenError* error) {
    auto pipe = std::make_unique<UsblpPipe>(fd);
    if (!pipe->Valid()) {
        *error = OpenError::kFailed;
        return nullptr;
    }
    *error = OpenError::kNone;
    return pipe;
}

}  // namespace lx

std::unique_ptr<PipeDevice> OpenUsblpPipe(const std::string& path, Pipe pipe, OpenError* error) {
    // usblp serves the printer interface alone.
    if (pipe != kPrinterPipe || path.empty()) {
        *error = OpenError::kMissing;
        return nullptr;
    }
    // usblp allows one open at a time and answers a second with EBUSY.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = lx::OpenErrorFromErrno(errno);
        return nullptr;
    }
    // Only a character device is a device: a regular file would swallow the print data.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        *error = OpenError::kFailed;
        return nullptr;
    }
    return lx::MakeUsblpPipe(fd, error);
}

}  // namespace usb
