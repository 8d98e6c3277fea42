// The USB driver against scripted devices (fake_pipe.h): the conformance suite, then what
// is the driver's own: the open table, pieces and time-outs, input splitting, power,
// stuck writes with and without flow-control switching, close and clear in flight, and
// many threads writing at once.
#include "ports/usb/usb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/clock/clock.h"
#include "ports/conformance/conformance.h"
#include "ports/usb/dle_scan.h"
#include "ports/usb/fake_pipe.h"
#include "ports/usb/linux_pipe_internal.h"
#include "ports/usb/settings.h"
#include "ports/usb/slot_table.h"

namespace {

using portconf::Eventually;
using portconf::FakeSvc;
using portconf::Svc;
using usbtest::FakeOpener;
using usbtest::FakePipeState;

// Header that starts every text handed to Registry::Import in these tests; each caller appends its
// own key sections after it.
constexpr char kRegHeader[] = "Windows Registry Editor Version 5.00\n\n";

// Device numbers of this process, away from other test processes' (the slot table is
// machine-wide).
int Device(int n) {
    // Result is always in 1..990, inside the 1..1000 that ParsePort accepts. For example, pid 1000
    // with n 0 gives (7000 + 0) % 990 = 70, so device 71. Different n of one process give
    // different devices unless they differ by a multiple of 990. Unsigned arithmetic keeps a large
    // pid from going negative.
    return 1 + static_cast<int>((static_cast<unsigned>(getpid()) * 7u + static_cast<unsigned>(n)) %
                                990u);
}

// A device entry `name` for device number `device`, short time-outs; and the device
// table's entry for it, naming the fake device `device` (by default `name`).
std::string Entry(const std::string& name, int device, const std::string& cls = "POSPrinter",
                  bool tableEntry = true, std::string fake = {}) {
    // With no fake name given, the device table entry names a fake device with the same name as
    // the registry entry.
    if (fake.empty()) fake = name;
    char key[32];
    // The table key is zero-based and three digits wide, so device 71 gets the key QXUSB070. The
    // 32-byte buffer is ample, since Device never returns more than 990.
    std::snprintf(key, sizeof key, "QXUSB%03d", device - 1);
    // ReadTimeout and WriteTimeout are dword 0x14 (20) and Timeout is 0x0a (10). These are short
    // values, so retries and pauses stay brief. Timeout is in milliseconds, as the 0xea60 "minute"
    // in AClearOrACloseEndsThePauseOfAStuckBlock shows.
    std::string s = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + cls + "\\" +
                    name + "]\n\"Port\"=\"USB" + std::to_string(device) +
                    "\"\n\"ReadTimeout\"=dword:00000014\n\"WriteTimeout\"=dword:00000014\n"
                    "\"Timeout\"=dword:0000000a\n\n";
    // When tableEntry is false, the device number has no device table entry of its own, as for
    // NoTable and the Disp entry of the fixture.
    if (tableEntry)
        s += std::string("[") + usb::kDeviceTableKey + "\\" + key + "]\n\"PortName\"=\"" + fake +
             "\"\n\n";
    return s;
}

// The fake opener installed for a test's lifetime.
struct Fakes {
    // SetOpener is process-wide, so the opener is installed for exactly this object's lifetime.
    // Holders must destroy any driver before this object, or the driver would keep using a cleared
    // opener.
    Fakes() { usb::SetOpener(&opener); }
    ~Fakes() { usb::SetOpener(nullptr); }
    FakeOpener opener;
};

// Lets the shared conformance suite drive CUsb against one scripted printer pipe, and read back
// what reached that pipe.
class UsbAdapter : public portconf::PortAdapter, public portconf::PeerDevice {
  public:
    // Members are initialised in declaration order, fakes_, device_, then state_. The opener is
    // therefore installed before State asks it for the pipe state. Device 500 keeps this adapter
    // away from the fixture's Device(0).
    UsbAdapter() : device_(Device(500)), state_(fakes_.opener.State("Conf", usb::kPrinterPipe)) {}
    std::string Entries() override { return std::string(kRegHeader) + Entry("Conf", device_); }
    std::string DeviceName() override { return "Conf"; }
    std::unique_ptr<CPortDriver> CreateDriver() override { return std::make_unique<CUsb>(); }
    portconf::PeerDevice& Peer() override { return *this; }
    // The status thread reports the first status even when nothing changed, as
    // PowerFollowsTheDevice checks, so power is reported right after open.
    bool ReportsPowerAtOpen() override { return true; }
    // Output waits for the device instead (PowerFollowsTheDevice below).
    DWORD NoPowerAfterMs() override { return 0; }

    // Copies the write log under the fake's lock, so the suite never iterates it while the
    // driver's thread appends.
    std::vector<WriteRecord> Writes() override {
        std::lock_guard<std::mutex> g(state_->lock);
        std::vector<WriteRecord> out;
        for (const auto& w : state_->writes) out.push_back({w.bytes, w.injected});
        return out;
    }
    int Connections() override {
        std::lock_guard<std::mutex> g(state_->lock);
        return state_->opens;
    }
    bool Connected() override {
        std::lock_guard<std::mutex> g(state_->lock);
        // openNow counts opens not yet closed, while opens (Connections) counts every open ever
        // made.
        return state_->openNow > 0;
    }
    // Queues the bytes as device input and counts the injection, all inside one Set call.
    void Inject(const std::string& bytes) override {
        state_->Set([&](FakePipeState& s) {
            s.input += bytes;
            ++s.injections;
        });
    }
    void SetPower(LONG raw) override {
        // PD_PS_OFF unplugs the fake. Any other value plugs it back in, with busy set only for
        // PD_PS_OFFLINE, so every other value means online.
        if (raw == PD_PS_OFF) return state_->Unplug();
        state_->Set([&](FakePipeState& s) {
            s.plugged = true;
            s.busy = raw == PD_PS_OFFLINE;
        });
    }
    void StallWrites(bool on) override {
        state_->Set([&](FakePipeState& s) { s.stall = on; });
    }
    // Reads the fake's own record of whether a write is being held, not the requested stall flag.
    bool WriteStalled() override {
        std::lock_guard<std::mutex> g(state_->lock);
        return state_->stalled;
    }
    // Each write then fails with kNotReady until turned off again. The function always returns
    // true.
    bool FailWrites(bool on) override {
        state_->Set([&](FakePipeState& s) {
            s.writeError = on ? usb::IoError::kNotReady : usb::IoError::kNone;
        });
        return true;
    }

  private:
    // Declared first so it is built first and destroyed last, after state_.
    Fakes fakes_;
    const int device_;
    std::shared_ptr<FakePipeState> state_;
};

}  // namespace

namespace portconf {
// Registers the conformance suite under the name Usb, with a factory that makes a new UsbAdapter
// on each call.
KAVRO_PORT_CONFORMANCE(Usb, (DriverParam{"Usb", [] { return std::make_unique<UsbAdapter>(); }}));
}  // namespace portconf

namespace {

// Per the cases, a request is found only as the three bytes 10 05 n with n from 1 to 3, anywhere
// in the data. A 10 in front does not hide it. In 10 05 10 05 03 the first 10 05 is followed by
// 10, and the request at offset 2 is still found. Two bytes, a reversed order or a byte in between
// is no request.
TEST(UsbScan, RealtimeRequestsAreFound) {
    struct Case {
        const char* bytes;
        // Lengths are explicit because some cases hold a NUL byte, where a C-string length would
        // stop early.
        size_t length;
        bool found;
    } cases[] = {
        {"\x10\x05\x01", 3, true},     {"\x10\x05\x02", 3, true},
        {"\x10\x05\x03", 3, true},     {"\x10\x05\x00", 3, false},
        {"\x10\x05\x04", 3, false},    {"ab\x10\x05\x02xy", 7, true},
        {"\x10\x10\x05\x01", 4, true}, {"\x10\x05\x10\x05\x03", 5, true},
        {"\x10\x05", 2, false},        {"\x05\x10\x01", 3, false},
        {"\x10x\x05\x01", 4, false},
    };
    for (const Case& c : cases) {
        // Prints the case's bytes with any failure, since the cases are not otherwise named.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.length)));
        EXPECT_EQ(usb::HoldsRealtimeRequest(c.bytes, c.length), c.found);
    }
}

// Per the cases, the port text is "USB" in either case followed by decimal digits for 1..1000.
// Zero, 1001, no digits, a non-digit, a sign or another prefix all parse to 0.
TEST(UsbSettings, PortTextsAndTimeouts) {
    struct Case {
        const char* port;
        int device;
    } ports[] = {{"USB1", 1}, {"usb1000", 1000}, {"USB0", 0}, {"USB1001", 0},
                 {"USB", 0},  {"USBx", 0},       {"COM1", 0}, {"USB-1", 0}};
    for (const Case& c : ports) EXPECT_EQ(usb::ParsePort(c.port), c.device) << c.port;

    // The entry has PortIndex 7 and no Port text, and the device comes from PortIndex. A
    // ReadTimeout of 0 rises to 1 ms. A WriteTimeout of 0xffffffff falls to 60000. The missing
    // Timeout reads as 1000.
    testenv::Registry reg;
    reg.Import(std::string(kRegHeader) +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\T]\n"
               "\"PortIndex\"=dword:00000007\n\"ReadTimeout\"=dword:00000000\n"
               "\"WriteTimeout\"=dword:ffffffff\n\n");
    Svc svc = Svc::Adopt(new FakeSvc());
    usb::Settings s;
    ASSERT_EQ(usb::ReadSettings("T", svc.get(), &s), PD_OK);
    EXPECT_EQ(s.device, 7);
    EXPECT_EQ(s.readTimeout, 1u) << "time-outs are at least 1 ms";
    EXPECT_EQ(s.writeTimeout, 60000u);
    EXPECT_EQ(s.timeout, 1000u);
}

// Each test gets one CUsb, the printer and display pipes of the fake device Dev, and registry
// entries for Dev and Disp on the same device number.
class Usb : public ::testing::Test {
  protected:
    // The driver's fixed waits (400 ms per attempt, 1000 ms for power) at a tenth.
    plat::ScaledClock clock{0.1};
    // Installed before every other member and removed after all of them, so the driver runs on the
    // scaled clock for its whole life.
    plat::ScopedClock scoped{clock};

    // Dev and Disp share one device number, and only Dev has a device table entry. The display
    // pipe still finds the fake device Dev, whose display pipe state is `display`.
    Usb()
        : printer(fakes.opener.State("Dev", usb::kPrinterPipe)),
          display(fakes.opener.State("Dev", usb::kDisplayPipe)) {
        reg.Import(std::string(kRegHeader) + Entry("Dev", device) +
                   Entry("Disp", device, "LineDisplay", false));
    }
    // Closes every service object first, since Close skips ones already closed. The driver is then
    // destroyed while the fakes, registry and clock still exist.
    ~Usb() override {
        for (Svc& s : svcs) Close(s.get());
        driver.reset();
    }

    Svc NewSvc(const std::string& cls = "POSPrinter") {
        svcs.push_back(Svc::Adopt(new FakeSvc(cls)));
        return svcs.back();
    }
    LONG Open(FakeSvc* svc, const std::string& name = "Dev", usb::Pipe pipe = usb::kPrinterPipe,
              LONG readSize = 31) {
        PortOpenOptions o;
        o.pipe = pipe;
        o.readSize = readSize;
        return driver->PortOpen(name.c_str(), svc, o);
    }
    Svc Opened(LONG readSize = 31) {
        Svc s = NewSvc();
        EXPECT_EQ(Open(s.get(), "Dev", usb::kPrinterPipe, readSize), PD_OK);
        return s;
    }
    Svc DisplayOpened() {
        Svc s = NewSvc("LineDisplay");
        EXPECT_EQ(Open(s.get(), "Disp", usb::kDisplayPipe), PD_OK);
        return s;
    }
    // PD_E_BUSY is retried every 10 ms, up to 500 tries (about 5 s of real time), to wait for the
    // driver's close rule to release queued output. Marking the object closed on PD_OK or
    // PD_E_NOTOPEN keeps the destructor from closing it again.
    LONG Close(FakeSvc* svc) {
        if (svc->Closed()) return PD_OK;
        LONG rc = PD_E_BUSY;
        for (int i = 0; i < 500 && rc == PD_E_BUSY; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rc = driver->PortClose(svc);
        }
        if (rc == PD_OK || rc == PD_E_NOTOPEN) svc->MarkClosed();
        return rc;
    }
    // The 77 is the value the PortError of a stuck block carries, as
    // AStuckBlockReportsOneErrorAndARefusedCloseLetsItGo expects. `tag` is what the completion
    // reports. flowMode 1 asks for flow control and 0 for bypass.
    LONG Write(FakeSvc* svc, const std::string& bytes, LONG tag, int flowMode = 1) {
        return driver->PortOutputData(bytes, 77, svc, 0, flowMode, tag, 0);
    }
    // At least n completions, because later ones may already have arrived.
    static bool Completed(const Svc& s, size_t n) {
        return Eventually([&] { return s->Completions().size() >= n; });
    }

    Fakes fakes;
    const int device = Device(0);
    std::shared_ptr<FakePipeState> printer, display;
    testenv::Registry reg;
    // Built after the fakes and registry entries exist, so its first open sees both.
    std::unique_ptr<CUsb> driver = std::make_unique<CUsb>();
    std::vector<Svc> svcs;
};

TEST_F(Usb, TheOpenTable) {
    reg.Import(std::string(kRegHeader) + Entry("Other", Device(1)) +
               Entry("NoTable", Device(2), "POSPrinter", false) +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Zero]"
               "\n\"Port\"=\"USB0\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Big]"
               "\n\"PortIndex\"=dword:000003e9\n\n");
    Svc s = NewSvc();
    // Zero has device number 0 and Big has PortIndex 0x3e9, which is 1001. Both fall outside
    // 1..1000 and fail to open.
    EXPECT_EQ(Open(s.get(), "Zero"), PD_E_OPEN) << "device number 0";
    EXPECT_EQ(Open(s.get(), "Big"), PD_E_OPEN) << "device number 1001";
    EXPECT_EQ(Open(s.get(), "Missing"), PD_E_OPEN) << "no device entry";
    // A negative read size is a parameter error, checked before the device is touched.
    EXPECT_EQ(Open(s.get(), "Dev", usb::kPrinterPipe, -1), PD_E_PARAM);
    EXPECT_EQ(driver->ClearOutputBuffer(nullptr, 1), PD_E_NOTOPEN) << "no registration to clear";
    ASSERT_EQ(Open(s.get()), PD_OK);
    Svc other = NewSvc();
    // Other is a different device number, refused because this driver object is already bound to
    // Dev's device.
    EXPECT_EQ(Open(other.get(), "Other"), PD_E_OPEN) << "one driver object serves one device";
    // Another device number naming the same device, in another driver object: the device
    // is open, so that pipe is in use.
    reg.Import(std::string(kRegHeader) + Entry("Alias", Device(3), "POSPrinter", true, "Dev"));
    CUsb second;
    PortOpenOptions o;
    EXPECT_EQ(second.PortOpen("Alias", other.get(), o), PD_E_INUSE);
    // An open refused with PD_E_INUSE registers nothing, so no power status is sent to that
    // object.
    EXPECT_TRUE(other->Powers().empty()) << "no callback to an object that did not open";
    EXPECT_EQ(Close(s.get()), PD_OK);
    EXPECT_EQ(Open(other.get(), "Other"), PD_OK) << "free again once closed";
    EXPECT_EQ(Close(other.get()), PD_OK);

    // No device table entry: the printer pipe opens and waits for its device; the display
    // pipe does not open.
    Svc waiting = NewSvc();
    ASSERT_EQ(Open(waiting.get(), "NoTable"), PD_OK);
    ASSERT_TRUE(Eventually([&] { return waiting->Powers() == std::vector<LONG>{PD_PS_OFF}; }));
    // The wait for the absent device ends in PD_E_NOPOWER.
    EXPECT_EQ(Write(waiting.get(), "x", 1), PD_E_NOPOWER);
    EXPECT_EQ(Close(waiting.get()), PD_OK);
    Svc disp = NewSvc("LineDisplay");
    // The same device Device(2) without a table entry, now for the display pipe, which needs its
    // device at open.
    reg.Import(std::string(kRegHeader) + Entry("NoDisp", Device(2), "LineDisplay", false));
    EXPECT_EQ(Open(disp.get(), "NoDisp", usb::kDisplayPipe), PD_E_OPEN);
}

// A forked child takes the printer pipe's slot for this device, reports 'y' through the pipe and
// then sleeps until killed. The parent's open must be refused without opening the device. Once the
// child is killed and reaped, the same open succeeds, so a dead holder's slot is found free.
TEST_F(Usb, APipeHeldByAnotherProcessIsInUseUntilItDies) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        const bool taken =
            usb::SlotTable::Reserve(usb::kPrinterPipe, device) == usb::SlotTable::Result::kTaken;
        const char c = taken ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    Svc s = NewSvc();
    EXPECT_EQ(Open(s.get()), PD_E_INUSE);
    EXPECT_EQ(printer->opens, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Open(s.get()), PD_OK) << "a dead holder's slot is free";
}

TEST_F(Usb, AFullTableKeepsThePrinterPipeWaiting) {
    std::vector<int> taken;
    // Reserves slots for other device numbers until the table reports kFull. The 2 * kSlots bound
    // ends the loop even if slots of other processes are free. The test's own device is skipped,
    // so it stays unreserved.
    for (int n = 0; n < 2 * usb::SlotTable::kSlots; ++n) {
        const int d = Device(10 + n);
        if (d == device) continue;
        const auto r = usb::SlotTable::Reserve(usb::kPrinterPipe, d);
        if (r == usb::SlotTable::Result::kTaken) taken.push_back(d);
        if (r == usb::SlotTable::Result::kFull) break;
    }
    Svc s = NewSvc();
    ASSERT_EQ(Open(s.get()), PD_OK);
    ASSERT_TRUE(Eventually([&] { return s->Powers() == std::vector<LONG>{PD_PS_OFF}; }));
    EXPECT_EQ(printer->opens, 0) << "no slot, no device";
    // Frees exactly one slot. The status thread, which keeps asking for a slot, must then open the
    // device and report ONLINE.
    usb::SlotTable::Free(usb::kPrinterPipe, taken.back());
    taken.pop_back();
    ASSERT_TRUE(Eventually([&] {
        return s->Powers() == std::vector<LONG>{PD_PS_OFF, PD_PS_ONLINE};
    })) << "a slot came free: the device is opened";
    // The table is machine-wide, so the other reservations are handed back before the test ends.
    for (int d : taken) usb::SlotTable::Free(usb::kPrinterPipe, d);
}

TEST_F(Usb, ABlockGoesInPiecesAndATimeOutResumesWhereTheDeviceStopped) {
    Svc s = Opened();
    std::string block(3000, '\0');
    // A repeating a..z pattern, so a lost or duplicated range shows in the comparison below.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(Write(s.get(), block, 1), PD_OK);
    ASSERT_TRUE(Completed(s, 1));
    {
        std::lock_guard<std::mutex> g(printer->lock);
        // 3000 bytes go as pieces of 1024, 1024 and 1024 + 1024 + 952 = 3000.
        ASSERT_EQ(printer->writes.size(), 3u);
        EXPECT_EQ(printer->writes[0].bytes.size(), 1024u);
        EXPECT_EQ(printer->writes[1].bytes.size(), 1024u);
        EXPECT_EQ(printer->writes[2].bytes.size(), 952u);
        printer->writes.clear();
    }
    // The device takes 500 bytes of each write and times out.
    printer->Set([](FakePipeState& p) { p.accept = 500; });
    ASSERT_EQ(Write(s.get(), block, 2), PD_OK);
    ASSERT_TRUE(Completed(s, 2));
    EXPECT_EQ(printer->Written(), block) << "nothing lost or sent twice";
    EXPECT_TRUE(s->Errors().empty());
}

// The usbfs backend under the driver, over a transfer layer whose every other bulk OUT call
// times out after `k` packets went: each byte of the block reaches the device once.
class NakingTransport : public usb::lx::UsbfsTransport {
  public:
    static constexpr uint32_t kPacket = 64;
    struct Device {
        std::mutex lock;
        std::string received;
        uint32_t packetsBeforeTimeOut = 0;
        int calls = 0;
        // Read by ControlIn at every status request. Tests may change it while the pipe runs,
        // hence atomic.
        std::atomic<uint8_t> portStatus{0x18};  // selected, no error, paper present
    };
    explicit NakingTransport(std::shared_ptr<Device> d) : d_(std::move(d)) {}

    int BulkOut(uint8_t, const void* data, uint32_t length, uint32_t, const usb::lx::CancelSignal&,
                uint32_t* moved) override {
        std::lock_guard<std::mutex> g(d_->lock);
        // Calls 1, 3, 5 and so on time out after packetsBeforeTimeOut packets, and the calls
        // between take everything. With k 3 and a 1024-byte piece, call 1 moves 192 bytes and
        // fails, and call 2 takes what the driver sends next in full.
        const bool timesOut = ++d_->calls % 2 == 1;
        const uint32_t n = timesOut ? std::min(length, d_->packetsBeforeTimeOut * kPacket) : length;
        d_->received.append(static_cast<const char*>(data), n);
        *moved = n;
        // A short transfer reports -ETIMEDOUT while *moved says how much went. The backend must
        // resume after that count.
        return n < length ? -ETIMEDOUT : 0;
    }
    // There is no IN endpoint, so reads always time out and no input ever arrives.
    int BulkIn(uint8_t, void*, uint32_t, uint32_t) override { return -ETIMEDOUT; }
    // Every control-in request answers with the one status byte, whatever the request is.
    int ControlIn(uint8_t, uint8_t, uint16_t, uint16_t, void* data, uint16_t, uint32_t) override {
        *static_cast<uint8_t*>(data) = d_->portStatus;
        return 1;
    }
    int ClearHalt(uint8_t) override { return 0; }

  private:
    std::shared_ptr<Device> d_;
};

class NakingOpener : public usb::PipeOpener {
  public:
    // Shared with every transport this opener makes, so the received bytes outlive the pipe that
    // wrote them.
    std::shared_ptr<NakingTransport::Device> device = std::make_shared<NakingTransport::Device>();
    std::unique_ptr<usb::PipeDevice> Open(const std::string&, usb::Pipe pipe,
                                          usb::OpenError* error) override {
        usb::PipeEndpoints ep;
        ep.outAddress = 0x01;
        ep.outMaxPacket = NakingTransport::kPacket;  // no IN endpoint: reads only wait
        return usb::lx::MakeUsbfsPipe(std::make_unique<NakingTransport>(device), ep, pipe, error);
    }
};

TEST_F(Usb, AUsbfsWriteThatTimesOutResumesAfterTheLastByteTheDeviceTook) {
    std::string block(3000, '\0');
    // A byte pattern that varies across the block, so a piece sent twice or skipped changes the
    // result.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    // k = 1, 3, 7 or 12 stops the odd calls after 64, 192, 448 or 768 bytes.
    for (uint32_t k : {1u, 3u, 7u, 12u}) {
        SCOPED_TRACE(::testing::Message() << k << " packets before the time-out");
        NakingOpener opener;
        opener.device->packetsBeforeTimeOut = k;
        // The opener lives only for one round. The registration is closed and the fixture's opener
        // is restored before the round's opener is destroyed.
        usb::SetOpener(&opener);
        Svc s = Opened();
        ASSERT_EQ(Write(s.get(), block, 1), PD_OK);
        ASSERT_TRUE(Completed(s, 1));
        EXPECT_EQ(Close(s.get()), PD_OK);
        usb::SetOpener(&fakes.opener);
        std::lock_guard<std::mutex> g(opener.device->lock);
        EXPECT_EQ(opener.device->received.size(), block.size());
        EXPECT_TRUE(opener.device->received == block) << "nothing sent twice or lost";
    }
}

// A printer out of paper (port status 0x38: offline) behind a kernel backend is written
// without waiting for the ready state: status requests, recovery and ordinary data reach
// it while the status stays offline.
TEST_F(Usb, AnOfflinePrinterOnAKernelBackendIsWrittenWithoutWaitingForReady) {
    NakingOpener opener;
    // 1000 packets is 64000 bytes, more than any write here, so no call is cut short. Only the
    // offline status is under test.
    opener.device->packetsBeforeTimeOut = 1000;
    opener.device->portStatus = 0x38;
    usb::SetOpener(&opener);
    Svc s = Opened();
    ASSERT_TRUE(Eventually([&] { return s->Powers() == std::vector<LONG>{PD_PS_OFFLINE}; }));
    // Sent with no service object and with bypass, so no completion is counted for it. The
    // completions below list only tags 1 and 2.
    ASSERT_EQ(driver->PortOutputData(std::string("\x10\x04\x01", 3), -1, nullptr, 1, 0, -1, 0),
              PD_OK);
    ASSERT_EQ(Write(s.get(), std::string("\x10\x05\x02", 3), 1, 0), PD_OK);
    ASSERT_EQ(Write(s.get(), "\x1b@", 2), PD_OK);
    ASSERT_TRUE(Completed(s, 2));
    EXPECT_EQ(s->Completions(), (std::vector<LONG>{1, 2}));
    EXPECT_TRUE(s->Errors().empty());
    EXPECT_EQ(s->Powers(), std::vector<LONG>{PD_PS_OFFLINE}) << "still offline";
    EXPECT_EQ(Close(s.get()), PD_OK);
    usb::SetOpener(&fakes.opener);
    std::lock_guard<std::mutex> g(opener.device->lock);
    // All three blocks reached the device in queue order, though the status stayed offline
    // throughout.
    EXPECT_EQ(opener.device->received, std::string("\x10\x04\x01\x10\x05\x02\x1b@", 8));
}

// A block that nothing moves pauses "Timeout" between rounds of attempts; a clear with
// purge or a close of its owner ends the pause at once, so the pipe goes on (here with a
// pause of a minute on the real clock, longer than any wait of the test).
TEST_F(Usb, AClearOrACloseEndsThePauseOfAStuckBlock) {
    // Timeout 0xea60 is 60000 ms. With the real-time clock installed below, each pause between
    // rounds outlasts every Eventually wait of the test.
    reg.Import(std::string(kRegHeader) +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Dev]\n"
               "\"Timeout\"=dword:0000ea60\n\n");
    // Replaces the fixture's tenth-speed clock for this test only.
    plat::ScaledClock realTime{1.0};
    plat::ScopedClock scopedRealTime{realTime};
    enum class Ending { kClearWithPurge, kCloseBeforeACompletion, kRefusedClose };
    for (Ending ending :
         {Ending::kClearWithPurge, Ending::kCloseBeforeACompletion, Ending::kRefusedClose}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // Clears the write log, so each ending is checked only against its own writes.
        printer->Set([](FakePipeState& p) { p.writes.clear(); });
        Svc stuck = Opened(), other = Opened();
        // A close is refused only for a registration that has had a completion, so this ending
        // first gets one.
        if (ending == Ending::kRefusedClose) {
            ASSERT_EQ(Write(stuck.get(), "done", 1), PD_OK);
            ASSERT_TRUE(Completed(stuck, 1));
        }
        // Pieces counted so far, so the four attempts of this round can be told apart from earlier
        // writes.
        const uint64_t before = driver->Stats(usb::kPrinterPipe).pieces;
        printer->Set([](FakePipeState& p) { p.writeError = usb::IoError::kNotReady; });
        ASSERT_EQ(Write(stuck.get(), "stuck", 2), PD_OK);
        // Four attempts: the round is over and the pause begins.
        ASSERT_TRUE(
            Eventually([&] { return driver->Stats(usb::kPrinterPipe).pieces >= before + 4; }));
        switch (ending) {
            case Ending::kClearWithPurge:
                EXPECT_EQ(driver->ClearOutputBuffer(stuck.get(), 1), PD_OK);
                break;
            case Ending::kCloseBeforeACompletion:
                EXPECT_EQ(driver->PortClose(stuck.get()), PD_OK);
                stuck->MarkClosed();
                break;
            case Ending::kRefusedClose:
                // The close is refused, but it still ends the pause and lets stuck's output go.
                EXPECT_EQ(driver->PortClose(stuck.get()), PD_E_BUSY);
                break;
        }
        printer->Set([](FakePipeState& p) { p.writeError = usb::IoError::kNone; });
        // Writes work again. "next" can complete only if the pause ended.
        ASSERT_EQ(Write(other.get(), "next", 3), PD_OK);
        ASSERT_TRUE(Completed(other, 1)) << "the pause went on";
        EXPECT_EQ(Close(stuck.get()), PD_OK);
        EXPECT_EQ(Close(other.get()), PD_OK);
        // In no ending does "stuck" reach the device. With a refused close only the earlier "done"
        // precedes "next".
        EXPECT_EQ(printer->Written(), ending == Ending::kRefusedClose ? "donenext" : "next");
    }
}

TEST_F(Usb, InputIsSplitByReadSizeAndOnlyThePrinterPipeGetsIt) {
    // Read sizes 31, 0 and 62, plus a display registration, all see the same 70 bytes of input.
    Svc a = Opened(31), b = Opened(0), c = Opened(62);
    Svc d = DisplayOpened();
    const std::string seventy(70, 'i');
    printer->Set([&](FakePipeState& p) { p.input = seventy; });
    ASSERT_TRUE(Eventually([&] { return a->Data().size() == 70 && c->Data().size() == 70; }));
    // 70 bytes split into pieces of at most 31 give 31 + 31 + 8. With 62 they give 62 + 8.
    EXPECT_EQ(a->Pieces(), (std::vector<LONG>{31, 31, 8}));
    EXPECT_EQ(c->Pieces(), (std::vector<LONG>{62, 8}));
    EXPECT_TRUE(b->Pieces().empty()) << "read size 0: no input";
    // Even with reading on, what the display sends goes to no service object.
    ASSERT_EQ(driver->PortEnabled(d.get(), TRUE), PD_OK);
    display->Set([](FakePipeState& p) { p.input = "display"; });
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(display->lock);
        // The display input is read off the device, so it was consumed rather than left waiting,
        // yet it is delivered to no one.
        return display->input.empty();
    }));
    EXPECT_TRUE(d->Pieces().empty());
    EXPECT_TRUE(d->Powers().empty()) << "display pipe power never reaches a service object";
}

// The status thread's rounds are the device's polling cadence, in real time: input is
// read while the platform clock stands still (a test's manual clock).
TEST_F(Usb, InputIsReadWhileThePlatformClockStandsStill) {
    plat::ManualClock still;
    plat::ScopedClock scopedStill{still};
    Svc s = Opened();
    const auto statusReads = [&] {
        std::lock_guard<std::mutex> g(printer->lock);
        return std::count(printer->requests.begin(), printer->requests.end(), usb::kCtlStatus);
    };
    const auto before = statusReads();
    // Three more status requests while the manual clock stands still, so the rounds are paced by
    // real time.
    ASSERT_TRUE(Eventually([&] { return statusReads() >= before + 3; }))
        << "the status rounds wait for the clock";
    printer->Set([](FakePipeState& p) { p.input = "late"; });
    ASSERT_TRUE(Eventually([&] { return s->Data() == "late"; }));
}

TEST_F(Usb, PowerFollowsTheDevice) {
    Svc s = Opened();
    ASSERT_TRUE(Eventually([&] { return s->Powers() == std::vector<LONG>{PD_PS_ONLINE}; }))
        << "the first status is reported though nothing changed";
    // A busy device reports OFFLINE and an unplugged one OFF, one report for each change.
    printer->Set([](FakePipeState& p) { p.busy = true; });
    ASSERT_TRUE(Eventually([&] { return s->Powers().size() == 2; }));
    EXPECT_EQ(s->Powers()[1], PD_PS_OFFLINE);
    printer->Unplug();
    ASSERT_TRUE(Eventually([&] { return s->Powers().size() == 3; }));
    EXPECT_EQ(s->Powers()[2], PD_PS_OFF);
    // The write waits for the lost device for kNoPowerWaitMs, scaled to a tenth, before it is
    // refused.
    EXPECT_EQ(Write(s.get(), "x", 1), PD_E_NOPOWER) << "refused after the wait";
    printer->Set([](FakePipeState& p) {
        p.plugged = true;
        p.busy = false;
    });
    ASSERT_TRUE(Eventually([&] { return s->Powers().size() == 4; }));
    EXPECT_EQ(s->Powers()[3], PD_PS_ONLINE) << "found again";
    // Plugging back in opens the device a second time.
    EXPECT_EQ(printer->opens, 2);
    ASSERT_EQ(Write(s.get(), "after", 2), PD_OK);
    ASSERT_TRUE(Completed(s, 1));
    EXPECT_EQ(s->Powers().size(), 4u) << "one report per change";
}

// A real-time block for a flow-capable device that went away counts as sent (nothing is
// written); the ordinary block the driver switched to bypass ahead of it does not.
TEST_F(Usb, ARealtimeBlockToAnAbsentFlowCapableDeviceCountsAsSent) {
    // Gives the fake the device info this test treats as a device that can switch flow control.
    printer->Set([](FakePipeState& p) { p.info = 0x0003; });
    Svc a = Opened(), b = Opened();
    ASSERT_TRUE(Eventually([&] { return !a->Powers().empty(); }));
    printer->Set([](FakePipeState& p) { p.stall = true; });
    ASSERT_EQ(Write(a.get(), "ordinary", 1), PD_OK);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(printer->lock);
        return printer->stalled;
    }));
    // b's real-time request, with bypass, is queued behind a's stalled ordinary block.
    ASSERT_EQ(Write(b.get(), std::string("\x10\x05\x02", 3), 2, 0), PD_OK);
    // Bypass data that holds no real-time request is not dropped.
    ASSERT_EQ(Write(b.get(), std::string("\x10\x04\x01", 3), 3, 0), PD_OK);
    printer->Unplug();
    ASSERT_TRUE(Eventually([&] { return a->Powers().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // a's ordinary block, switched to bypass ahead of the request, gets no completion once the
    // device is gone.
    EXPECT_TRUE(a->Completions().empty()) << "unsent data reported as written";
    // Clearing a's output removes the stuck ordinary block, so b's bypass blocks can come up.
    EXPECT_EQ(driver->ClearOutputBuffer(a.get(), 1), PD_OK);
    ASSERT_TRUE(Completed(b, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the real-time block (tag 2) counts as sent. Tag 3 holds no request and gets no
    // completion.
    EXPECT_EQ(b->Completions(), std::vector<LONG>{2}) << "unsent data reported as written";
    EXPECT_TRUE(a->Completions().empty());
    EXPECT_EQ(printer->Written(), "");
    EXPECT_EQ(driver->ClearOutputBuffer(b.get(), 1), PD_OK);
}

// A printer that stays busy on a device that cannot switch flow control: sixteen attempts
// in four rounds, then one PortError; a close refused meanwhile lets the output go.
TEST_F(Usb, AStuckBlockReportsOneErrorAndARefusedCloseLetsItGo) {
    // No flow-capable info is set here, so the exhaustion step is what ends a stuck block.
    Svc s = Opened();
    ASSERT_EQ(Write(s.get(), "first", 1), PD_OK);
    ASSERT_TRUE(Completed(s, 1));
    printer->Set([](FakePipeState& p) { p.busy = true; });
    ASSERT_EQ(Write(s.get(), "stuck", 2), PD_OK);
    ASSERT_EQ(Write(s.get(), "behind", 3), PD_OK);
    // After sixteen failed attempts, one PortError carries the 77 from Write.
    ASSERT_TRUE(Eventually([&] { return s->Errors().size() == 1; }));
    EXPECT_EQ(s->Errors()[0], 77);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s->Errors().size(), 1u) << "reported once";
    // The registration has had a completion and "stuck" and "behind" are still queued, so the
    // close rule refuses.
    EXPECT_EQ(driver->PortClose(s.get()), PD_E_BUSY) << "its output still waits";
    // Close keeps retrying. At the next exhaustion the refused close's output is dropped and the
    // close succeeds.
    EXPECT_EQ(Close(s.get()), PD_OK) << "the next exhaustion drops it";
    EXPECT_EQ(printer->Written(), "first");

    // With two registrations, output of an object whose close was refused goes as well
    // when it waits behind the other's stuck block.
    Svc stuck = Opened(), closing = Opened();
    printer->Set([](FakePipeState& p) { p.busy = false; });
    ASSERT_EQ(Write(closing.get(), "done", 4), PD_OK);
    ASSERT_TRUE(Completed(closing, 1));
    printer->Set([](FakePipeState& p) { p.busy = true; });
    ASSERT_EQ(Write(stuck.get(), "stuck", 5), PD_OK);
    ASSERT_EQ(Write(closing.get(), "behind", 6), PD_OK);
    EXPECT_EQ(driver->PortClose(closing.get()), PD_E_BUSY);
    // "behind" waits behind stuck's block and goes at the next exhaustion, so this retried close
    // ends with PD_OK.
    EXPECT_EQ(Close(closing.get()), PD_OK);
    EXPECT_TRUE(stuck->Completions().empty()) << "the other's block still waits";
    printer->Set([](FakePipeState& p) { p.busy = false; });
    ASSERT_TRUE(Completed(stuck, 1));
    // Only stuck's own block follows "first" and "done". closing's "behind" was dropped, never
    // written.
    EXPECT_EQ(printer->Written(), "firstdonestuck");
}

// On a device that can switch flow control, a real-time request queued behind a stuck
// block takes it and the blocks before it past the busy printer.
TEST_F(Usb, ARealtimeRequestBypassesAStuckBlock) {
    // Gives the fake the device info that ARealtimeRequestBypassesAStuckBlock treats as
    // flow-capable.
    printer->Set([](FakePipeState& p) { p.info = 0x0003; });
    Svc s = Opened();
    ASSERT_TRUE(Eventually([&] { return !s->Powers().empty(); }));
    printer->Set([](FakePipeState& p) { p.busy = true; });
    ASSERT_EQ(Write(s.get(), "stuck", 1), PD_OK);
    ASSERT_EQ(Write(s.get(), "before", 2), PD_OK);
    ASSERT_EQ(Write(s.get(), std::string("\x10\x05\x02", 3), 3, 0), PD_OK);
    ASSERT_EQ(Write(s.get(), "after", 4), PD_OK);
    // The first three blocks complete while the printer is still busy: stuck, before and the
    // request.
    ASSERT_TRUE(Completed(s, 3));
    {
        std::lock_guard<std::mutex> g(printer->lock);
        ASSERT_GE(printer->writes.size(), 3u);
        // The blocks before the request were written with flow control off, and the fake saw the
        // request to switch it.
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(printer->writes[i].flowOff) << i;
        EXPECT_NE(std::find(printer->requests.begin(), printer->requests.end(), usb::kCtlSetFlow),
                  printer->requests.end());
    }
    // "stuck" (5) + "before" (6) + the 3-byte request make 14 bytes. "after" is not yet written.
    EXPECT_EQ(printer->Written(), std::string("stuckbefore\x10\x05\x02", 14));
    printer->Set([](FakePipeState& p) { p.busy = false; });
    ASSERT_TRUE(Completed(s, 4));
    std::lock_guard<std::mutex> g(printer->lock);
    EXPECT_FALSE(printer->writes.back().flowOff) << "flow control on again for ordinary data";
}

TEST_F(Usb, CloseAndClearWhileABlockIsInFlight) {
    // Closed before any completion: its block is abandoned and no callback follows.
    Svc quiet = Opened();
    printer->Set([](FakePipeState& p) { p.stall = true; });
    ASSERT_EQ(Write(quiet.get(), "in flight", 1), PD_OK);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(printer->lock);
        return printer->stalled;
    }));
    // The close succeeds at once because quiet never had a completion. Its stalled block is
    // abandoned.
    EXPECT_EQ(driver->PortClose(quiet.get()), PD_OK);
    quiet->MarkClosed();
    printer->Set([](FakePipeState& p) { p.stall = false; });

    // A clear with purge in the middle of a block: the device is purged, no completion.
    Svc s = Opened();
    ASSERT_EQ(Write(s.get(), "done", 1), PD_OK);
    ASSERT_TRUE(Completed(s, 1));
    printer->Set([](FakePipeState& p) {
        // The device now takes nothing. Purges and requests start from zero, so the checks below
        // see only this block.
        p.accept = 0;
        p.purges = 0;
        p.requests.clear();
    });
    ASSERT_EQ(Write(s.get(), std::string(3000, 'p'), 2), PD_OK);
    // In flight: a write of it timed out and the driver asked what went.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(printer->lock);
        return std::count(printer->requests.begin(), printer->requests.end(),
                          usb::kCtlTransferred) > 0;
    }));
    // The clear with purge comes while the block is partly through its attempts.
    EXPECT_EQ(driver->ClearOutputBuffer(s.get(), 1), PD_OK);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(printer->lock);
        return printer->purges > 0;
    }));
    // Lets writes through again, so "next" can complete.
    printer->Set([](FakePipeState& p) { p.accept = -1; });
    ASSERT_EQ(Write(s.get(), "next", 3), PD_OK);
    ASSERT_TRUE(Completed(s, 2));
    // The purged block, tag 2, never completes. None of its bytes were written.
    EXPECT_EQ(s->Completions(), (std::vector<LONG>{1, 3}));
    EXPECT_EQ(printer->Written().find('p'), std::string::npos);
}

TEST_F(Usb, TheDisplayPipeHasItsOwnQueueAndThread) {
    Svc p1 = Opened(), p2 = Opened();
    Svc d = DisplayOpened();
    // The printer pipe stalls, and the display pipe must keep writing through its own queue and
    // thread.
    printer->Set([](FakePipeState& p) { p.stall = true; });
    ASSERT_EQ(Write(p1.get(), "printer", 1), PD_OK);
    ASSERT_EQ(Write(d.get(), "display", 2), PD_OK);
    ASSERT_TRUE(Completed(d, 1)) << "not held up by the printer pipe";
    EXPECT_EQ(display->Written(), "display");
    EXPECT_EQ(driver->PortPowerStatus(d.get()), PD_PS_ONLINE);
    // As asserted, the display registration reports enable status 0 and the printer registration
    // 1.
    EXPECT_EQ(driver->PortEnableStatus(d.get()), 0);
    EXPECT_EQ(driver->PortEnableStatus(p1.get()), 1);
    EXPECT_EQ(Close(d.get()), PD_OK);
    printer->Set([](FakePipeState& p) { p.stall = false; });
    ASSERT_TRUE(Completed(p1, 1)) << "closing the display pipe left the printer pipe alone";
    // p2 on the printer pipe is still open after the display registration closed.
    EXPECT_EQ(driver->PortOpenStatus(p2.get()), 1);
}

}  // namespace
