// A scripted USB device for the driver's tests: each pipe of each device name is one
// FakePipeState that the test sets (plugged, busy, flow-capable, how writes end, which
// control requests fail, input to send) and reads (the writes with the flow state they
// went under, the control requests asked, opens, purges). FakeOpener serves every name
// that was given a state; install it with usb::SetOpener.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ports/usb/pipe_device.h"

namespace usbtest {

struct FakePipeState {
    struct Write {
        std::string bytes;
        bool flowOff;  // flow control was off (bypass) for this write
        int injected;  // input injections made before it
    };

    std::mutex lock;
    std::condition_variable changed;
    // Set by the test.
    bool plugged = true;
    bool busy = false;       // status bit 0: a busy printer takes nothing under flow control
    uint16_t info = 0x0001;  // 0x0003: can switch flow control
    long accept = -1;        // bytes a write takes before it times out; -1 all
    bool stall = false;      // a write blocks until the stall ends (or Cancel)
    usb::IoError writeError = usb::IoError::kNone;  // forced end of every write
    std::set<DWORD> failing;                        // control requests that fail
    std::string input;                              // bytes for Read
    int injections = 0;                             // times the test added input
    // Seen by the test.
    bool flowOff = false;
    std::vector<Write> writes;
    std::vector<DWORD> requests;
    int opens = 0;
    int openNow = 0;
    int purges = 0;
    bool stalled = false;  // a write is blocked now
    uint32_t lastTransferred = 0;
    DWORD readTimeout = 500;
    int generation = 0;  // raised by an unplug: handles of before fail

    std::string Written() {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const Write& w : writes) all += w.bytes;
        return all;
    }
    template <class F>
    void Set(F&& change) {
        {
            std::lock_guard<std::mutex> g(lock);
            change(*this);
        }
        changed.notify_all();
    }
    void Unplug() {
        Set([](FakePipeState& s) {
            s.plugged = false;
            s.openNow = 0;
            ++s.generation;
        });
    }
};

class FakePipe : public usb::PipeDevice {
  public:
    explicit FakePipe(std::shared_ptr<FakePipeState> s)
        : s_(std::move(s)), generation_(s_->generation) {}
    ~FakePipe() override {
        std::lock_guard<std::mutex> g(s_->lock);
        if (s_->openNow > 0 && generation_ == s_->generation) --s_->openNow;
    }

    bool SetTimeouts(DWORD readMs, DWORD) override {
        return Request(usb::kCtlSetTimeouts, [&] { s_->readTimeout = readMs; });
    }
    bool DeviceInfo(uint16_t* word) override {
        return Request(usb::kCtlDeviceInfo, [&] { *word = s_->info; });
    }
    bool Status(uint16_t* word) override {
        return Request(usb::kCtlStatus, [&] {
            *word = static_cast<uint16_t>((s_->busy ? usb::kStatusBusy : 0) |
                                          (s_->flowOff ? usb::kStatusFlowOff : 0));
        });
    }
    bool SetFlow(bool off) override {
        return Request(usb::kCtlSetFlow, [&] { s_->flowOff = off; });
    }
    bool Transferred(uint32_t* count) override {
        return Request(usb::kCtlTransferred, [&] { *count = s_->lastTransferred; });
    }

    usb::IoError Write(const char* data, size_t length) override {
        std::unique_lock<std::mutex> g(s_->lock);
        if (s_->stall) {
            s_->stalled = true;
            s_->changed.notify_all();
            s_->changed.wait(g, [&] { return !s_->stall || cancelled_ || !Alive(); });
            s_->stalled = false;
        }
        if (!Alive() || cancelled_) return usb::IoError::kFailed;
        if (s_->writeError != usb::IoError::kNone) {
            s_->lastTransferred = 0;
            return s_->writeError;
        }
        size_t n = length;
        // A busy printer under flow control takes nothing.
        if (s_->busy && !s_->flowOff) n = 0;
        if (s_->accept >= 0) n = std::min(n, static_cast<size_t>(s_->accept));
        if (n > 0) s_->writes.push_back({std::string(data, n), s_->flowOff, s_->injections});
        s_->changed.notify_all();
        if (n == length) return usb::IoError::kNone;
        s_->lastTransferred = static_cast<uint32_t>(n);
        return usb::IoError::kTimeout;
    }
    usb::IoError Read(char* buffer, size_t capacity, size_t* got) override {
        std::unique_lock<std::mutex> g(s_->lock);
        *got = 0;
        s_->changed.wait_for(g, std::chrono::milliseconds(s_->readTimeout),
                             [&] { return !s_->input.empty() || cancelled_ || !Alive(); });
        if (!Alive()) return usb::IoError::kFailed;
        if (s_->input.empty()) return usb::IoError::kTimeout;
        *got = std::min(capacity, s_->input.size());
        s_->input.copy(buffer, *got);
        s_->input.erase(0, *got);
        return usb::IoError::kNone;
    }
    void Purge() override {
        std::lock_guard<std::mutex> g(s_->lock);
        ++s_->purges;
    }
    void Cancel() override {
        {
            std::lock_guard<std::mutex> g(s_->lock);
            cancelled_ = true;
        }
        s_->changed.notify_all();
    }

  private:
    bool Alive() const { return s_->plugged && generation_ == s_->generation; }
    template <class F>
    bool Request(DWORD code, F&& answer) {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->requests.push_back(code);
        if (!Alive() || s_->failing.count(code)) return false;
        answer();
        return true;
    }

    std::shared_ptr<FakePipeState> s_;
    const int generation_;
    bool cancelled_ = false;  // under s_->lock
};

class FakeOpener : public usb::PipeOpener {
  public:
    // The state of pipe `pipe` of the device called `name` (made on first use).
    std::shared_ptr<FakePipeState> State(const std::string& name, usb::Pipe pipe) {
        std::lock_guard<std::mutex> g(lock_);
        auto& s = states_[{name, pipe}];
        if (!s) s = std::make_shared<FakePipeState>();
        return s;
    }
    std::unique_ptr<usb::PipeDevice> Open(const std::string& name, usb::Pipe pipe,
                                          usb::OpenError* error) override {
        std::shared_ptr<FakePipeState> s;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = states_.find({name, pipe});
            if (it != states_.end()) s = it->second;
        }
        std::lock_guard<std::mutex> g(s ? s->lock : lock_);
        if (!s || !s->plugged) {
            *error = usb::OpenError::kMissing;
            return nullptr;
        }
        if (s->openNow > 0) {
            *error = usb::OpenError::kBusy;  // exclusive
            return nullptr;
        }
        ++s->opens;
        ++s->openNow;
        return std::make_unique<FakePipe>(s);
    }

  private:
    std::mutex lock_;
    std::map<std::pair<std::string, usb::Pipe>, std::shared_ptr<FakePipeState>> states_;
};

}  // namespace usbtest
