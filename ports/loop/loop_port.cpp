/*
 * Connects a driver object to an in-process loop device and moves data both ways. The Session
 * registers itself as the device's host and starts two threads. The shared output loop writes
 * queued blocks through WritePiece. InputLoop drains the input and power items that the device's
 * Input and Power calls queued under lock_, and hands them to the callback gate. Stop must set
 * stop_ and wake every waiter before it disconnects and joins. OpenSession turns the device
 * entry's "Port" value into a device name and maps each way of failing to its own code.
 */
#include "ports/loop/loop_port.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/thread_annotations.h"
#include "platform/trace/trace.h"
#include "ports/loop/loopdev.h"
#include "ports/output_pump.h"
#include "ports/output_queue.h"
#include "posframe/reginfo.h"
#include "posframe/svcbase.h"

// One connection to a loop device, from the first registration to the last close.
class CLoopPort::Session : public ports::PortSession,
                           public loop::ILoopHost,
                           public ports::OutputTransport {
  public:
    // The gate is held by reference, so it must outlive the session.
    Session(std::shared_ptr<loop::ILoopDevice> device, ports::CallbackGate& gate)
        : device_(std::move(device)), gate_(gate) {}
    ~Session() override { JoinThreads(); }

    // Connects and starts the threads; false when the device has another host.
    bool Start() {
        // Connect comes before the power read, so a Power call can already arrive while Start is
        // still running.
        if (!device_->Connect(this)) return false;
        LONG state = device_->PowerState();
        {
            plat::MutexLock g(lock_);
            // A Power call made after Connect carries a newer state than the one just read, so the
            // read value is applied only when no such call came. A device found off here queues a
            // power item, which the input thread reports.
            if (!powerSeen_) ApplyPowerLocked(state);
        }
        // The output thread uses this session as its transport; Policy waits up to 1000 ms for a
        // reply after a block that asks for one.
        StartThread([this] { ports::RunOutputLoop(queue, gate_, *this, Policy()); });
        StartThread([this] { InputLoop(); });
        return true;
    }

    // Stops the threads, disconnects and joins them (except the calling thread, which is
    // then inside a callback and ends when it returns).
    void Stop() override {
        {
            plat::MutexLock g(lock_);
            // stop_ is set first, so Input and Power queue nothing more. The waiters are woken
            // next: the input thread, the queue's Take and AwaitInput. Only then is the device
            // disconnected and the threads joined.
            stop_ = true;
        }
        wake_.notify_all();
        queue.Stop();
        NotifyClockWaiters(true);
        device_->Disconnect(this);
        JoinThreads();
    }

    // Refused once the device has been off for longer than the bound, or when the device
    // refuses the block.
    LONG OutputAllowed(const char* data, size_t length) override {
        {
            plat::MutexLock g(lock_);
            // The comparison is strict. Off at tick 5000 with a 1000 ms bound, output is still
            // allowed at 6000 and refused from 6001.
            if (power_ == PD_PS_OFF && GetTickCount64() - offSince_ > kNoPowerAfterMs)
                return PD_E_NOPOWER;
        }
        return device_->Admit(reinterpret_cast<const BYTE*>(data), length);
    }

    // --- ILoopHost (the device's threads) ---
    void Input(const BYTE* data, size_t length) override {
        if (!data || length == 0) return;
        {
            plat::MutexLock g(lock_);
            // A chunk that would overflow the bound is dropped whole. With 1048000 bytes pending,
            // a 1000-byte chunk exceeds 1048576 and is lost entirely.
            if (stop_ || pendingInput_ + length > kMaxPendingInput) return;
            pendingInput_ += length;
            items_.push_back(
                Item{false, 0, std::string(reinterpret_cast<const char*>(data), length)});
            // Counts chunks, not bytes; AwaitInput compares it with the mark taken before the
            // block was written.
            ++inputCount_;
        }
        wake_.notify_one();
        NotifyClockWaiters();
    }
    void Power(LONG rawState) override {
        {
            plat::MutexLock g(lock_);
            powerSeen_ = true;
            // powerSeen_ is set even while stopping, so Start's earlier read never overrides a
            // reported state.
            if (!stop_) ApplyPowerLocked(rawState);
        }
        wake_.notify_one();
    }

    // --- OutputTransport (the output thread) ---
    long WritePiece(const ports::OutputBlock&, const char* data, size_t length) override {
        // No lock is held here, so the device may call Input from inside Write. The whole length
        // is reported as written, so the pump never retries part of a piece.
        device_->Write(reinterpret_cast<const BYTE*>(data), length);
        return static_cast<long>(length);
    }
    uint64_t InputCount() override {
        plat::MutexLock g(lock_);
        return inputCount_;
    }
    void AwaitInput(uint64_t since, DWORD ms) override {
        // Returns once the session stops, a chunk arrives after the mark, or ms elapses on the
        // platform clock.
        WaitOnClock(lock_, ms, [&]() REQUIRES(lock_) { return stop_ || inputCount_ > since; });
    }

  private:
    // power selects the kind; state is used only by power items and data only by input items.
    struct Item {
        bool power;
        LONG state;
        std::string data;
    };

    static ports::OutputPolicy Policy() {
        ports::OutputPolicy p;
        p.awaitReplyMs = 1000;
        return p;
    }

    void ApplyPowerLocked(LONG state) REQUIRES(lock_) {
        // Repeated states are ignored, so only changes reach the gate. offSince_ is taken when the
        // device turns off.
        if (state == power_) return;
        KAVRO_TRACE_LINE(kLoop, "power %ld", static_cast<long>(state));
        if (state == PD_PS_OFF) offSince_ = GetTickCount64();
        power_ = state;
        // Power changes share the queue with input, so both are reported in the order they
        // arrived.
        items_.push_back(Item{true, state, {}});
    }

    void InputLoop() {
        for (;;) {
            Item item;
            {
                plat::UniqueLock lk(lock_);
                wake_.wait(lk, [this]() REQUIRES(lock_) { return stop_ || !items_.empty(); });
                // Stopping ends the loop even when items remain; those items are never delivered.
                if (stop_) return;
                item = std::move(items_.front());
                items_.pop_front();
                // Room is freed on take, before delivery. Power items have empty data and subtract
                // nothing.
                pendingInput_ -= item.data.size();
            }
            // Delivery runs outside lock_ because the gate calls service objects.
            if (item.power) {
                ports::ReportPower(gate_, item.state);
            } else {
                ports::DeliverInput(gate_, reinterpret_cast<const BYTE*>(item.data.data()),
                                    item.data.size());
            }
        }
    }

    std::shared_ptr<loop::ILoopDevice> device_;
    ports::CallbackGate& gate_;

    // Taken after the wait hub (WaitOnClock); never held while calling the device or
    // a service object.
    plat::Mutex lock_ ACQUIRED_AFTER(plat::g_waitHub);
    plat::CondVar wake_;
    bool stop_ GUARDED_BY(lock_) = false;
    std::deque<Item> items_ GUARDED_BY(lock_);
    size_t pendingInput_ GUARDED_BY(lock_) = 0;
    uint64_t inputCount_ GUARDED_BY(lock_) = 0;
    // Set by the first Power call; from then on the state read in Start is stale.
    bool powerSeen_ GUARDED_BY(lock_) = false;
    // A device found off at connect is reported.
    LONG power_ GUARDED_BY(lock_) = PD_PS_ONLINE;
    // The tick when power_ last became off; read only while power_ is off.
    uint64_t offSince_ GUARDED_BY(lock_) = 0;
};

CLoopPort::~CLoopPort() {
    Shutdown();
}

bool CLoopPort::ParsePort(const std::string& port, std::string* name) {
    static constexpr char kPrefix[] = "LOOP:";
    constexpr size_t kLen = sizeof(kPrefix) - 1;
    // The name must not be empty, so "LOOP:" alone is rejected.
    if (port.size() <= kLen) return false;
    for (size_t i = 0; i < kLen; ++i) {
        char c = port[i];
        // Only the prefix is upper-cased for the comparison; the name keeps its case. "loop:Peer"
        // gives "Peer", and " LOOP:x" fails on its leading space.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kPrefix[i]) return false;
    }
    if (name) *name = port.substr(kLen);
    return true;
}

LONG CLoopPort::OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions&,
                            std::shared_ptr<ports::PortSession>* session) {
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!ports::FindDeviceEntry(deviceName, svc, &reg)) return PD_E_OPEN;
    std::string port, name;
    // A missing "Port" value and any value that ParsePort rejects both give PD_E_NOPORT.
    if (!reg.GetString("Port", &port) || !ParsePort(port, &name)) return PD_E_NOPORT;
    std::shared_ptr<loop::ILoopDevice> device = loop::GetDevice(name);
    if (!device) {
        KAVRO_TRACE_LINE(kLoop, "%s: no loop device of that name", name.c_str());
        return PD_E_OPEN;
    }
    auto s = std::make_shared<Session>(std::move(device), gate_);
    // Start fails only when Connect refuses. No thread has started at that point, and the session
    // is dropped.
    if (!s->Start()) {
        KAVRO_TRACE_LINE(kLoop, "%s: the device has another host", name.c_str());
        return PD_E_INUSE;
    }
    KAVRO_TRACE_LINE(kLoop, "%s: connected", name.c_str());
    *session = std::move(s);
    return PD_OK;
}
