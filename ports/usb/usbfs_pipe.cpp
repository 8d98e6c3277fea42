// Either pipe through usbfs (/dev/bus/usb/BBB/DDD): the interface the descriptor walk
// chose is taken from its kernel driver and claimed; the port status comes by the printer
// class's control request.
//
// Writes are submitted transfers: the output thread waits for the completion up to the
// write time-out (or Cancel), then discards the transfer and reaps it, so the kernel tells
// exactly how many bytes the device took and a retry goes on right after them. Reads are
// synchronous bulk calls of one packet each (a call that times out has taken nothing) in
// slices of kReadSliceMs, Cancel being seen between them. usbfs has no purge of the
// device's output (CLEAR_HALT resets an endpoint, it does not drop data), so Purge only
// drops pending input.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/thread_annotations.h"
#include "ports/usb/linux_pipe.h"
#include "ports/usb/linux_pipe_internal.h"

namespace usb {

namespace lx {

namespace {

// Purge reads at most this many packets: a device that keeps sending cannot hold it.
constexpr int kPurgeReads = 64;
// Descriptor sets larger than this are not read (a real one is a few hundred bytes).
constexpr size_t kMaxDescriptorBytes = 1 << 20;
constexpr uint8_t kRequestTypeStandardDeviceIn = 0x80;
constexpr uint8_t kRequestGetConfiguration = 8;
// A discarded transfer completes at once; the reap after the discard waits this long.
constexpr uint64_t kDiscardReapMs = 1000;

// A usbfs time-out of 0 waits forever: every call gets at least 1 ms.
uint32_t CallTimeout(uint64_t deadlineMs, uint32_t longest) {
    const uint64_t now = plat::SteadyNowMs();
    const uint64_t left = deadlineMs > now ? deadlineMs - now : 0;
    return static_cast<uint32_t>(std::clamp<uint64_t>(left, 1, longest));
}

class UsbfsPipe : public KernelPipe {
  public:
    UsbfsPipe(std::unique_ptr<UsbfsTransport> transport, const PipeEndpoints& endpoints, Pipe pipe)
        : transport_(std::move(transport)),
          ep_(endpoints),
          pipe_(pipe),
          packet_(std::max<uint16_t>(endpoints.inMaxPacket, 1)) {}

    bool Status(uint16_t* word) override {
        // The display has no port status of its own; it is ready while it is there.
        if (pipe_ != kPrinterPipe) {
            *word = 0;
            return true;
        }
        // wIndex names the interface in its low byte (the request's recipient); usbfs
        // checks that this descriptor has claimed it.
        uint8_t status = 0;
        const int rc = transport_->ControlIn(kRequestTypeClassInterfaceIn, kRequestGetPortStatus, 0,
                                             ep_.interfaceNumber, &status, 1, kControlTimeoutMs);
        if (rc != 1) return false;
        *word = StatusWordFrom1284(status);
        return true;
    }

    IoError Write(const char* data, size_t length) override {
        if (length == 0) return IoError::kNone;
        const uint64_t deadline = DeadlineAfter(writeMs_);
        size_t done = 0;
        while (done < length) {
            if (cancel_.Raised() || (done > 0 && plat::SteadyNowMs() >= deadline))
                return TimedOut(done);
            const size_t n = std::min<size_t>(kMaxWriteCall, length - done);
            uint32_t moved = 0;
            const int rc =
                transport_->BulkOut(ep_.outAddress, data + done, static_cast<uint32_t>(n),
                                    CallTimeout(deadline, UINT32_MAX), cancel_, &moved);
            done += std::min<size_t>(moved, n);
            if (rc == 0 && moved > 0) continue;
            if (rc == 0 || rc == -ETIMEDOUT) return TimedOut(done);
            if (rc == -EPIPE) {
                // The printer stalled the endpoint: reset it so the rest can follow.
                transport_->ClearHalt(ep_.outAddress);
                return TimedOut(done);
            }
            transferred_ = static_cast<uint32_t>(done);
            return IoError::kFailed;
        }
        return IoError::kNone;
    }

    IoError Read(char* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (capacity == 0) return IoError::kNone;
        plat::MutexLock lock(readLock_);
        if (TakePending(buffer, capacity, got)) return IoError::kNone;
        const uint64_t deadline = DeadlineAfter(readMs_);
        if (ep_.inAddress == 0) {
            cancel_.PauseUntil(deadline);
            return IoError::kTimeout;
        }
        bool first = true;
        for (;;) {
            if (cancel_.Raised() || (!first && plat::SteadyNowMs() >= deadline))
                return IoError::kTimeout;
            first = false;
            const int rc = transport_->BulkIn(ep_.inAddress, packet_.data(),
                                              static_cast<uint32_t>(packet_.size()),
                                              CallTimeout(deadline, kReadSliceMs));
            if (rc > 0) {
                pendingBegin_ = 0;
                pendingEnd_ = std::min(static_cast<size_t>(rc), packet_.size());
                TakePending(buffer, capacity, got);
                return IoError::kNone;
            }
            if (rc == 0 || rc == -ETIMEDOUT) continue;
            if (rc == -EPIPE) {
                transport_->ClearHalt(ep_.inAddress);
                return IoError::kTimeout;
            }
            return IoError::kFailed;
        }
    }

    void Purge() override {
        plat::MutexLock lock(readLock_);
        pendingBegin_ = pendingEnd_ = 0;
        if (ep_.inAddress == 0) return;
        for (int i = 0; i < kPurgeReads; ++i) {
            if (transport_->BulkIn(ep_.inAddress, packet_.data(),
                                   static_cast<uint32_t>(packet_.size()), 1) <= 0) {
                break;
            }
        }
    }

  private:
    // Hands out what the last packet left.
    bool TakePending(char* buffer, size_t capacity, size_t* got) REQUIRES(readLock_) {
        if (pendingBegin_ == pendingEnd_) return false;
        const size_t n = std::min(capacity, pendingEnd_ - pendingBegin_);
        std::memcpy(buffer, packet_.data() + pendingBegin_, n);
        pendingBegin_ += n;
        *got = n;
        return true;
    }

    const std::unique_ptr<UsbfsTransport> transport_;
    const PipeEndpoints ep_;
    const Pipe pipe_;

    plat::Mutex readLock_;
    // One IN packet; a Read smaller than it leaves the rest here.
    std::vector<char> packet_ GUARDED_BY(readLock_);
    size_t pendingBegin_ GUARDED_BY(readLock_) = 0;
    size_t pendingEnd_ GUARDED_BY(readLock_) = 0;
};

// The claimed interface of an open usbfs node. Its end releases the interface and hands
// it back to the kernel driver it was taken from.
class UsbfsDevice : public UsbfsTransport {
  public:
    UsbfsDevice(int fd, unsigned interfaceNumber, bool reconnect)
        : fd_(fd), interface_(interfaceNumber), reconnect_(reconnect) {}

    ~UsbfsDevice() override {
        unsigned n = interface_;
        ::ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &n);
        if (reconnect_) {
            usbdevfs_ioctl command{static_cast<int>(interface_), USBDEVFS_CONNECT, nullptr};
            ::ioctl(fd_, USBDEVFS_IOCTL, &command);
        }
        ::close(fd_);
    }

    int BulkOut(uint8_t endpoint, const void* data, uint32_t length, uint32_t timeoutMs,
                const CancelSignal& cancel, uint32_t* moved) override {
        *moved = 0;
        plat::MutexLock g(outLock_);
        if (broken_) return -ENODEV;
        usbdevfs_urb& urb = *urb_;
        urb = usbdevfs_urb{};
        urb.type = USBDEVFS_URB_TYPE_BULK;
        urb.endpoint = endpoint;
        // usbfs copies an OUT transfer's data when it is submitted, and only reads it.
        urb.buffer = const_cast<void*>(data);
        urb.buffer_length = static_cast<int>(length);
        urb.usercontext = &urb;
        if (::ioctl(fd_, USBDEVFS_SUBMITURB, &urb) < 0) return -errno;
        const uint64_t deadline = plat::SteadyNowMs() + timeoutMs;
        Reaped r = ReapUntil(deadline, &cancel);
        bool ended = false;
        if (r == Reaped::kWaitEnded) {
            // DISCARDURB fails when the transfer completed meanwhile; the reap tells which.
            ::ioctl(fd_, USBDEVFS_DISCARDURB, &urb);
            ended = true;
            r = ReapUntil(plat::SteadyNowMs() + kDiscardReapMs, nullptr);
        }
        if (r != Reaped::kOurs) {
            // The transfer cannot be accounted for: this handle writes no more (its status
            // fails too, so the driver opens the device again).
            broken_ = true;
            return -ENODEV;
        }
        *moved =
            static_cast<uint32_t>(std::clamp<int>(urb.actual_length, 0, static_cast<int>(length)));
        switch (urb.status) {
            case 0:
                return 0;
            case -ENOENT:      // discarded
            case -ECONNRESET:  // discarded while running
                return ended ? -ETIMEDOUT : urb.status;
            default:
                return urb.status;
        }
    }

    int BulkIn(uint8_t endpoint, void* data, uint32_t length, uint32_t timeoutMs) override {
        return Bulk(endpoint, data, length, timeoutMs);
    }

    int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void* data,
                  uint16_t length, uint32_t timeoutMs) override {
        if (broken_) return -ENODEV;
        usbdevfs_ctrltransfer t{};
        t.bRequestType = requestType;
        t.bRequest = request;
        t.wValue = value;
        t.wIndex = index;
        t.wLength = length;
        t.timeout = timeoutMs;
        t.data = data;
        const int rc = ::ioctl(fd_, USBDEVFS_CONTROL, &t);
        return rc < 0 ? -errno : rc;
    }

    int ClearHalt(uint8_t endpoint) override {
        unsigned ep = endpoint;
        return ::ioctl(fd_, USBDEVFS_CLEAR_HALT, &ep) < 0 ? -errno : 0;
    }

  private:
    enum class Reaped { kOurs, kWaitEnded, kFailed };

    // Waits for the submitted transfer to complete and reaps it: until `deadlineMs`, or
    // `cancel` when given. usbfs marks the node writable while a completed transfer waits.
    Reaped ReapUntil(uint64_t deadlineMs, const CancelSignal* cancel) {
        for (;;) {
            void* done = nullptr;
            if (::ioctl(fd_, USBDEVFS_REAPURBNDELAY, &done) == 0) {
                if (done == urb_.get()) return Reaped::kOurs;
                continue;  // not ours (never submitted here): skip it
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return Reaped::kFailed;  // the device is gone
            if (cancel) {
                if (WaitFd(fd_, POLLOUT, *cancel, deadlineMs) != Wait::kReady)
                    return Reaped::kWaitEnded;
                continue;
            }
            if (plat::SteadyNowMs() >= deadlineMs) return Reaped::kWaitEnded;
            if (plat::WaitFd(fd_, POLLOUT, -1, deadlineMs) == plat::WaitResult::kError)
                return Reaped::kFailed;
        }
    }

    int Bulk(uint8_t endpoint, void* data, uint32_t length, uint32_t timeoutMs) {
        usbdevfs_bulktransfer t{};
        t.ep = endpoint;
        t.len = length;
        t.timeout = timeoutMs;
        t.data = data;
        const int rc = ::ioctl(fd_, USBDEVFS_BULK, &t);
        return rc < 0 ? -errno : rc;
    }

    const int fd_;
    const unsigned interface_;
    const bool reconnect_;
    plat::Mutex outLock_;  // one submitted transfer at a time
    // The transfer in flight (its own allocation: the struct ends in a flexible array).
    const std::unique_ptr<usbdevfs_urb> urb_ PT_GUARDED_BY(outLock_) =
        std::make_unique<usbdevfs_urb>();
    std::atomic<bool> broken_{false};
};

// The device and configuration descriptors from the node. The buffer starts zeroed:
// the kernel skips, without writing, the part of a configuration the device announced
// but never sent. 0, or the errno of the failed read.
int ReadDescriptors(int fd, std::vector<uint8_t>* bytes) {
    bytes->assign(4096, 0);
    size_t got = 0;
    for (;;) {
        if (got == bytes->size()) {
            if (bytes->size() >= kMaxDescriptorBytes) return EFBIG;
            bytes->resize(bytes->size() * 2, 0);
        }
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    return 0;
}

// bConfigurationValue of the active configuration, 0 when the device does not say.
uint8_t ActiveConfiguration(int fd) {
    uint8_t value = 0;
    usbdevfs_ctrltransfer t{};
    t.bRequestType = kRequestTypeStandardDeviceIn;
    t.bRequest = kRequestGetConfiguration;
    t.wLength = 1;
    t.timeout = kControlTimeoutMs;
    t.data = &value;
    return ::ioctl(fd, USBDEVFS_CONTROL, &t) == 1 ? value : 0;
}

// Takes interface `number` from its kernel driver (unless another usbfs user holds it) and
// claims it, with alternate setting `alternate`. Null with *error on failure; `fd` is
// closed then.
std::unique_ptr<UsbfsTransport> Claim(int fd, uint8_t number, uint8_t alternate, OpenError* error) {
    auto fail = [&](OpenError e) -> std::unique_ptr<UsbfsTransport> {
        ::close(fd);
        *error = e;
        return nullptr;
    };
    bool disconnected = false;
    usbdevfs_getdriver driver{};
    driver.interface = number;
    if (::ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0) {
        driver.driver[sizeof driver.driver - 1] = '\0';
        // "usbfs" is another program that claimed the interface through its own node.
        if (std::strcmp(driver.driver, "usbfs") == 0) return fail(OpenError::kBusy);
        usbdevfs_ioctl command{number, USBDEVFS_DISCONNECT, nullptr};
        if (::ioctl(fd, USBDEVFS_IOCTL, &command) < 0)
            return fail(errno == ENODEV ? OpenError::kMissing : OpenError::kFailed);
        disconnected = true;
    } else if (errno != ENODATA) {
        return fail(errno == ENODEV ? OpenError::kMissing : OpenError::kFailed);
    }
    // From here the device owns the descriptor: its end releases and reconnects.
    auto device = std::make_unique<UsbfsDevice>(fd, number, disconnected);
    unsigned n = number;
    if (::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &n) < 0) {
        *error = errno == EBUSY    ? OpenError::kBusy
                 : errno == ENODEV ? OpenError::kMissing
                                   : OpenError::kFailed;
        return nullptr;
    }
    if (alternate != 0) {
        usbdevfs_setinterface setting{number, alternate};
        if (::ioctl(fd, USBDEVFS_SETINTERFACE, &setting) < 0) {
            *error = errno == ENODEV ? OpenError::kMissing : OpenError::kFailed;
            return nullptr;
        }
    }
    *error = OpenError::kNone;
    return device;
}

}  // namespace

std::unique_ptr<PipeDevice> MakeUsbfsPipe(std::unique_ptr<UsbfsTransport> transport,
                                          const PipeEndpoints& endpoints, Pipe pipe,
                                          OpenError* error) {
    if (!transport || endpoints.outAddress == 0 || endpoints.outMaxPacket == 0) {
        *error = OpenError::kFailed;
        return nullptr;
    }
    auto device = std::make_unique<UsbfsPipe>(std::move(transport), endpoints, pipe);
    if (!device->Valid()) {
        *error = OpenError::kFailed;
        return nullptr;
    }
    *error = OpenError::kNone;
    return device;
}

}  // namespace lx

std::unique_ptr<PipeDevice> OpenUsbfsPipe(const std::string& path, Pipe pipe, OpenError* error) {
    if (path.empty()) {
        *error = OpenError::kMissing;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = lx::OpenErrorFromErrno(errno);
        return nullptr;
    }
    auto fail = [&](OpenError e) -> std::unique_ptr<PipeDevice> {
        ::close(fd);
        *error = e;
        return nullptr;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return fail(OpenError::kFailed);

    std::vector<uint8_t> descriptors;
    if (const int err = lx::ReadDescriptors(fd, &descriptors); err != 0)
        return fail(err == ENODEV ? OpenError::kMissing : OpenError::kFailed);
    PipeEndpoints endpoints;
    switch (FindPipeEndpoints(descriptors.data(), descriptors.size(), pipe,
                              lx::ActiveConfiguration(fd), &endpoints)) {
        case DescriptorWalk::kFound:
            break;
        case DescriptorWalk::kMissing:
            return fail(OpenError::kMissing);
        case DescriptorWalk::kMalformed:
            return fail(OpenError::kFailed);
    }
    auto transport = lx::Claim(fd, endpoints.interfaceNumber, endpoints.alternateSetting, error);
    if (!transport) return nullptr;
    return lx::MakeUsbfsPipe(std::move(transport), endpoints, pipe, error);
}

}  // namespace usb
