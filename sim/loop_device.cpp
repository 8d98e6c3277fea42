/*
 * Binds named simulated printers to loop port devices. A process-wide registry maps each name to
 * one Printer and one LoopDevice; both are created on first request and kept afterwards. A
 * LoopDevice serves one connected host at a time by attaching a HostSink to its printer. It passes
 * writes to the printer and answers Admit from a per-device refusal rule that tests can set
 * through RefuseLoopOutput.
 */
#include "sim/loop_device.h"

#include <map>
#include <string_view>

#include "include/portdrv_codes.h"
#include "platform/sync/mutex.h"

namespace sim {

namespace {

// Forwards the printer's output to one connected host.
class HostSink : public Sink {
  public:
    explicit HostSink(loop::ILoopHost* host) : host_(host) {}
    // Printer output goes to the host's Input, and power changes go as PD_PS_ONLINE or PD_PS_OFF.
    void Send(const uint8_t* data, size_t length) override { host_->Input(data, length); }
    void PowerChanged(bool on) override { host_->Power(on ? PD_PS_ONLINE : PD_PS_OFF); }
    loop::ILoopHost* Host() const { return host_; }

  private:
    loop::ILoopHost* host_;
};

class LoopDevice : public loop::ILoopDevice {
  public:
    explicit LoopDevice(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {}
    ~LoopDevice() override {
        // A host still connected at destruction is detached from the printer.
        if (sink_) printer_->Detach(sink_.get());
    }

    bool Connect(loop::ILoopHost* host) override {
        if (!host) return false;
        plat::MutexLock g(lock_);
        // Only one host at a time: while sink_ is set, a second Connect fails.
        if (sink_) return false;
        auto sink = std::make_unique<HostSink>(host);
        // The sink is stored only after Attach succeeds, so a failed attach leaves the device
        // unconnected.
        if (!printer_->Attach(sink.get())) return false;  // another front has the printer
        sink_ = std::move(sink);
        return true;
    }

    void Disconnect(loop::ILoopHost* host) override {
        std::unique_ptr<HostSink> sink;
        {
            plat::MutexLock g(lock_);
            // A Disconnect by a host that is not the connected one changes nothing.
            if (!sink_ || sink_->Host() != host) return;
            // The sink is moved out under the lock and kept alive in this local until Detach
            // returns, and only then destroyed.
            sink = std::move(sink_);
        }
        // Waits (without our lock) until no call into the host runs any more.
        printer_->Detach(sink.get());
    }

    // Write takes no lock of the device.
    void Write(const BYTE* data, size_t length) override { printer_->Receive(data, length); }

    LONG PowerState() override { return printer_->Powered() ? PD_PS_ONLINE : PD_PS_OFF; }

    LONG Admit(const BYTE* data, size_t length) override {
        plat::MutexLock g(lock_);
        // With no refusals left, every block passes. Otherwise a block containing refused_
        // anywhere uses up one refusal. Example: times 2 refuses the first two matching blocks and
        // passes the third.
        if (refusals_ == 0) return PD_OK;
        const std::string_view block(reinterpret_cast<const char*>(data), length);
        if (block.find(refused_) == std::string_view::npos) return PD_OK;
        --refusals_;
        return refusalCode_;
    }

    // Replaces any earlier rule for this device.
    void Refuse(const std::string& containing, int times, LONG code) {
        plat::MutexLock g(lock_);
        refused_ = containing;
        refusals_ = times;
        refusalCode_ = code;
    }

  private:
    std::shared_ptr<Printer> printer_;
    plat::Mutex lock_;
    std::unique_ptr<HostSink> sink_ GUARDED_BY(lock_);
    std::string refused_ GUARDED_BY(lock_);
    int refusals_ GUARDED_BY(lock_) = 0;
    LONG refusalCode_ GUARDED_BY(lock_) = PD_OK;
};

struct Registry {
    plat::Mutex lock;
    std::map<std::string, std::shared_ptr<Printer>> printers GUARDED_BY(lock);
    std::map<std::string, std::shared_ptr<LoopDevice>> devices GUARDED_BY(lock);
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: drivers may outlive statics
    return *registry;
}

// operator[] adds an empty entry for a new name, which is then filled. The same name therefore
// always yields the same printer, whether asked for by LoopPrinter or by the factory.
std::shared_ptr<Printer> PrinterLocked(Registry& r, const std::string& name) REQUIRES(r.lock) {
    auto& p = r.printers[name];
    if (!p) p = std::make_shared<Printer>();
    return p;
}

}  // namespace

std::shared_ptr<loop::ILoopDevice> MakeLoopDevice(std::shared_ptr<Printer> printer) {
    return std::make_shared<LoopDevice>(std::move(printer));
}

std::shared_ptr<Printer> LoopPrinter(const std::string& name) {
    Registry& r = TheRegistry();
    plat::MutexLock g(r.lock);
    return PrinterLocked(r, name);
}

void InstallLoopDevices() {
    loop::SetDeviceFactory([](const std::string& name) -> std::shared_ptr<loop::ILoopDevice> {
        // An empty name gets no device.
        if (name.empty()) return nullptr;
        Registry& r = TheRegistry();
        plat::MutexLock g(r.lock);
        auto& device = r.devices[name];
        // The device is kept in the registry, so later requests for the same name return the same
        // object.
        if (!device) device = std::make_shared<LoopDevice>(PrinterLocked(r, name));
        return device;
    });
}

bool RefuseLoopOutput(const std::string& name, const std::string& containing, int times,
                      LONG code) {
    std::shared_ptr<loop::ILoopDevice> device = loop::GetDevice(name);
    // Devices made by another factory fail this cast, so the call returns false.
    auto* ours = dynamic_cast<LoopDevice*>(device.get());
    if (!ours) return false;
    ours->Refuse(containing, times, code);
    return true;
}

}  // namespace sim
