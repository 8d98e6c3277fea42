// The client of the simulated USB device: one connection per opened pipe, a reader thread
// that takes the device's frames apart (input into a bounded buffer, answers to the request
// waiting for them), and requests sent one at a time.
#include "ports/usb/sim_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/sync/mutex.h"
#include "platform/thread_annotations.h"
#include "ports/usb/sim_wire.h"

namespace usb {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kOpenWaitMs = 3000;      // for the device's greeting
constexpr int kAnswerMarginMs = 3000;  // beyond the device's own time-out
constexpr int kCancelGraceMs = 1000;   // for the answer of a cancelled write
constexpr int kSendTimeoutMs = 5000;   // a device that takes no frames is gone
constexpr size_t kReadChunk = 64 * 1024;

class SimPipe : public PipeDevice {
  public:
    SimPipe(int fd, wire::FrameReader reader) : fd_(fd), reader_(std::move(reader)) {
        thread_ = std::thread([this] { ReaderLoop(); });
    }

    ~SimPipe() override {
        ::shutdown(fd_, SHUT_RDWR);  // ends the reader's recv
        thread_.join();
        ::close(fd_);
    }

    bool SetTimeouts(DWORD readMs, DWORD writeMs) override {
        std::string in;
        wire::PutU32(&in, readMs);
        wire::PutU32(&in, writeMs);
        std::string out;
        if (!Control(kCtlSetTimeouts, in, &out, 0)) return false;
        plat::MutexLock g(lock_);
        readMs_ = readMs;
        writeMs_ = writeMs;
        return true;
    }

    bool DeviceInfo(uint16_t* word) override { return Word(kCtlDeviceInfo, word); }
    bool Status(uint16_t* word) override { return Word(kCtlStatus, word); }

    bool SetFlow(bool off) override {
        std::string out;
        return Control(kCtlSetFlow, std::string(1, off ? '\1' : '\0'), &out, 0);
    }

    bool Transferred(uint32_t* count) override {
        std::string out;
        if (!count || !Control(kCtlTransferred, {}, &out, 4)) return false;
        plat::MutexLock g(lock_);
        *count = transferredBase_ + wire::GetU32(out, 0);
        return true;
    }

    IoError Write(const char* data, size_t length) override {
        if (!data && length > 0) return IoError::kFailed;
        uint32_t writeMs;
        {
            plat::MutexLock g(lock_);
            writeMs = std::min<uint32_t>(writeMs_, wire::kMaxWaitMs);
        }
        // A write longer than a frame goes as several requests; the count Transferred
        // reports then includes the parts that went before the one that stopped.
        size_t done = 0;
        for (;;) {
            const size_t part = std::min(wire::kMaxPayload, length - done);
            std::string answer;
            const bool answered =
                Request(wire::kWrite, std::string_view(data ? data + done : "", part),
                        static_cast<int>(writeMs) + kAnswerMarginMs, wire::kWriteDone, &answer);
            {
                plat::MutexLock g(lock_);
                transferredBase_ = static_cast<uint32_t>(done);
            }
            if (!answered) return IoError::kFailed;
            const IoError result = wire::ResultError(static_cast<uint8_t>(answer[0]));
            const uint32_t taken = wire::GetU32(answer, 1);
            if (taken > part || (result == IoError::kNone && taken != part)) {
                return IoError::kFailed;  // the device's count cannot be right
            }
            done += part;
            if (result != IoError::kNone || done == length) return result;
        }
    }

    IoError Read(char* buffer, size_t capacity, size_t* got) override {
        if (got) *got = 0;
        if (!buffer || !got || capacity == 0) return IoError::kNone;
        size_t n = 0;
        {
            plat::UniqueLock lk(lock_);
            const uint64_t cancels = cancels_;
            const auto deadline =
                Clock::now() + milliseconds(std::min<uint32_t>(readMs_, wire::kMaxWaitMs));
            cv_.wait_until(lk, deadline, [&]() REQUIRES(lock_) {
                return !input_.empty() || broken_ || cancels_ != cancels;
            });
            if (input_.empty()) return broken_ ? IoError::kFailed : IoError::kTimeout;
            n = std::min(capacity, input_.size());
            std::memcpy(buffer, input_.data(), n);
            input_.erase(0, n);
            unacked_ -= n;
        }
        *got = n;
        // The device may send as much again.
        std::string count;
        wire::PutU32(&count, static_cast<uint32_t>(n));
        if (!Send(wire::kAck, 0, count)) Broken();
        return IoError::kNone;
    }

    void Purge() override {
        std::string answer;
        Request(wire::kPurge, {}, kAnswerMarginMs, wire::kPurgeDone, &answer);
    }

    void Cancel() override {
        uint32_t seq = 0;
        {
            plat::MutexLock g(lock_);
            ++cancels_;
            seq = waiting_;
            cv_.notify_all();
        }
        // The device ends the write it holds at once and answers it.
        if (seq != 0 && !Send(wire::kCancel, seq, {})) Broken();
    }

  private:
    bool Word(DWORD code, uint16_t* word) {
        std::string out;
        if (!word || !Control(code, {}, &out, 2)) return false;
        *word = wire::GetU16(out, 0);
        return true;
    }

    // One control request; true when the device did it and its output has `outSize` bytes.
    bool Control(DWORD code, std::string_view in, std::string* out, size_t outSize) {
        std::string payload;
        wire::PutU32(&payload, code);
        payload.append(in);
        std::string answer;
        if (!Request(wire::kControl, payload, kAnswerMarginMs, wire::kControlDone, &answer)) {
            return false;
        }
        if (answer[0] != 1 || answer.size() != 1 + outSize) return false;
        *out = answer.substr(1);
        return true;
    }

    // Sends one request and waits for its answer (of type `answerType`, payload length
    // checked by the reader); false when the connection is lost or no answer came in time.
    bool Request(uint8_t type, std::string_view payload, int waitMs, uint8_t answerType,
                 std::string* answer) {
        plat::MutexLock one(requestLock_);
        uint32_t seq = 0;
        uint64_t cancels = 0;
        {
            plat::MutexLock g(lock_);
            if (broken_) return false;
            if (++seq_ == 0) ++seq_;  // 0 means "no request"
            seq = seq_;
            waiting_ = seq;
            answered_ = false;
            cancels = cancels_;
        }
        const bool sent = Send(type, seq, payload);
        plat::UniqueLock lk(lock_);
        if (!sent) {
            waiting_ = 0;
            lk.unlock();
            Broken();
            return false;
        }
        auto deadline = Clock::now() + milliseconds(waitMs);
        bool cancelled = false;
        while (!answered_ && !broken_) {
            if (!cancelled && cancels_ != cancels) {
                cancelled = true;
                deadline = std::min(deadline, Clock::now() + milliseconds(kCancelGraceMs));
            }
            if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) break;
        }
        waiting_ = 0;
        if (!answered_ || answerType_ != answerType) return false;
        *answer = std::move(answer_);
        return true;
    }

    // One whole frame on the socket.
    bool Send(uint8_t type, uint32_t seq, std::string_view payload) EXCLUDES(lock_) {
        const std::string frame = wire::MakeFrame(type, seq, payload);
        plat::MutexLock g(sendLock_);
        size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;  // gone, or took nothing within the send time-out
            }
        }
        return true;
    }

    void Broken() EXCLUDES(lock_) {
        ::shutdown(fd_, SHUT_RDWR);
        plat::MutexLock g(lock_);
        broken_ = true;
        cv_.notify_all();
    }

    // Handles one frame from the device; false for one that must not come.
    bool Dispatch(const wire::Frame& f) EXCLUDES(lock_) {
        plat::MutexLock g(lock_);
        switch (f.type) {
            case wire::kInput:
                // The device sends no more than the window beyond what was acknowledged;
                // more would mean the two sides lost track of each other.
                if (unacked_ + f.payload.size() > wire::kInputWindow) return false;
                unacked_ += f.payload.size();
                input_.append(f.payload);
                cv_.notify_all();
                return true;
            case wire::kWriteDone:
            case wire::kControlDone:
            case wire::kPurgeDone:
                // An answer nobody waits for any more (its request gave up) is dropped.
                if (f.seq != 0 && f.seq == waiting_ && !answered_) {
                    answered_ = true;
                    answerType_ = f.type;
                    answer_.assign(f.payload);
                    cv_.notify_all();
                }
                return true;
            default:
                return false;
        }
    }

    void ReaderLoop() {
        char chunk[kReadChunk];
        for (;;) {
            wire::Frame f;
            wire::Parse p;
            while ((p = reader_.Next(&f)) == wire::Parse::kFrame) {
                if (!Dispatch(f)) {
                    p = wire::Parse::kBad;
                    break;
                }
            }
            if (p == wire::Parse::kBad) break;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                reader_.Feed(chunk, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // the device is gone (or the pipe is closing)
            }
        }
        Broken();
    }

    const int fd_;
    wire::FrameReader reader_;  // the reader thread's
    std::thread thread_;

    plat::Mutex requestLock_ ACQUIRED_BEFORE(lock_, sendLock_);  // one request at a time
    plat::Mutex sendLock_;                                       // frames go whole

    plat::Mutex lock_;
    plat::CondVar cv_;
    std::string input_ GUARDED_BY(lock_);   // at most kInputWindow bytes
    size_t unacked_ GUARDED_BY(lock_) = 0;  // input received and not acknowledged yet
    bool broken_ GUARDED_BY(lock_) = false;
    uint32_t seq_ GUARDED_BY(lock_) = 0;
    uint32_t waiting_ GUARDED_BY(lock_) = 0;  // the request waiting for its answer
    bool answered_ GUARDED_BY(lock_) = false;
    uint8_t answerType_ GUARDED_BY(lock_) = 0;
    std::string answer_ GUARDED_BY(lock_);
    uint64_t cancels_ GUARDED_BY(lock_) = 0;
    uint32_t readMs_ GUARDED_BY(lock_) = wire::kDefaultReadMs;
    uint32_t writeMs_ GUARDED_BY(lock_) = wire::kDefaultWriteMs;
    uint32_t transferredBase_ GUARDED_BY(lock_) = 0;
};

// Waits for the device's greeting on a fresh connection.
OpenError Greeting(int fd, Pipe pipe, wire::FrameReader* reader) {
    const auto deadline = Clock::now() + milliseconds(kOpenWaitMs);
    char chunk[4096];
    for (;;) {
        wire::Frame f;
        const wire::Parse p = reader->Next(&f);
        if (p == wire::Parse::kBad) return OpenError::kFailed;
        if (p == wire::Parse::kFrame) {
            if (f.type == wire::kBusy) return OpenError::kBusy;
            if (f.type != wire::kHello || static_cast<uint8_t>(f.payload[0]) != wire::kVersion ||
                static_cast<uint8_t>(f.payload[1]) != static_cast<uint8_t>(pipe)) {
                return OpenError::kFailed;
            }
            return OpenError::kNone;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return OpenError::kFailed;
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return OpenError::kFailed;
        if (r <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            reader->Feed(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            return OpenError::kMissing;  // the device went away meanwhile
        } else if (errno != EINTR && errno != EAGAIN) {
            return OpenError::kFailed;
        }
    }
}

}  // namespace

std::unique_ptr<PipeDevice> OpenSimPipe(const std::string& path, Pipe pipe, OpenError* error) {
    OpenError ignored;
    if (!error) error = &ignored;
    *error = OpenError::kMissing;
    if (pipe != kPrinterPipe && pipe != kDisplayPipe) return nullptr;
    const std::string socketPath = wire::SocketPath(path, pipe);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || socketPath.size() >= sizeof a.sun_path) return nullptr;
    std::memcpy(a.sun_path, socketPath.data(), socketPath.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = OpenError::kFailed;
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // No socket, or one nobody serves (an unplugged device, a simulator that died).
        const bool missing = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
        *error = missing ? OpenError::kMissing : OpenError::kFailed;
        ::close(fd);
        return nullptr;
    }
    const timeval sendTimeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    wire::FrameReader reader;
    *error = Greeting(fd, pipe, &reader);
    if (*error != OpenError::kNone) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SimPipe>(fd, std::move(reader));
}

}  // namespace usb
