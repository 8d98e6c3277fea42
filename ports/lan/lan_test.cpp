// The network driver against the simulated printer on its own loopback address: the
// conformance suite, then what is the driver's own (port text, address table, status
// exchange, pieces and stalls, connection loss, the failed-open list).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "ports/lan/address_table.h"
#include "ports/lan/lan_test_peer.h"
#include "ports/lan/status_hub.h"

namespace {

using lantest::Entry;
using lantest::kProductKey;
using lantest::kRegHeader;
using portconf::Eventually;
using portconf::FakeSvc;
using portconf::Svc;

// Connects the network driver to the shared conformance suite. Its entries point at this adapter's
// own simulated printer, and each created driver is handed to the peer so the peer can read the
// driver's Stats.
class LanAdapter : public portconf::PortAdapter {
  public:
    std::string Entries() override {
        // The product key sets StatusLocalPort to 0, so each test process binds a free status
        // port. Entry's default values give OutputBuf 512.
        return std::string(kRegHeader) + kProductKey + Entry("Lan", peer_.Port());
    }
    std::string DeviceName() override { return "Lan"; }
    std::unique_ptr<CPortDriver> CreateDriver() override {
        auto d = std::make_unique<CLanPort>();
        // The peer keeps only a raw pointer. Writes uses it to wait until the peer has received as
        // many bytes as the driver's Stats().bytes counts.
        peer_.driver = d.get();
        return d;
    }
    portconf::PeerDevice& Peer() override { return peer_; }
    // Offline is absent: for this driver it is a status bit that holds output back, not a reported
    // power state.
    std::vector<LONG> PowerStates() override { return {PD_PS_OFF, PD_PS_ONLINE}; }
    bool ReportsPowerAtOpen() override { return true; }
    // Output waits for the printer instead (its own test below).
    DWORD NoPowerAfterMs() override { return 0; }

  private:
    // Constructed with the adapter, so the simulator is already listening when Entries reads its
    // address.
    lantest::Peer peer_;
};

}  // namespace

namespace portconf {
KAVRO_PORT_CONFORMANCE(Lan, (DriverParam{"Lan", [] { return std::make_unique<LanAdapter>(); }}));
}  // namespace portconf

namespace {

// Each test gets one driver object, one simulated printer, and a registry holding a "Ptr" entry
// that points at it. Service objects made by NewSvc are kept so the destructor can close any still
// open.
class LanPort : public ::testing::Test {
  protected:
    LanPort() {
        reg.Import(std::string(kRegHeader) + kProductKey + Entry("Ptr", peer.Port()));
        peer.driver = &port;
    }
    ~LanPort() override {
        for (auto& s : svcs) {
            // Marked closed only when the close succeeds. These closes run in the destructor body,
            // before port and peer are destroyed.
            if (!s->Closed() && port.PortClose(s.get()) == PD_OK) s->MarkClosed();
        }
    }
    Svc NewSvc() {
        svcs.push_back(Svc::Adopt(new FakeSvc("POSPrinter")));
        return svcs.back();
    }
    LONG Open(CPortDriver& driver, FakeSvc* svc, const char* name = "Ptr") {
        PortOpenOptions o;
        o.readSize = 64;
        return driver.PortOpen(name, svc, o);
    }
    // EXPECT rather than ASSERT, so a failed open still hands back the service object and the test
    // goes on.
    Svc Opened(const char* name = "Ptr") {
        Svc s = NewSvc();
        EXPECT_EQ(Open(port, s.get(), name), PD_OK);
        return s;
    }
    // The error and completion tags come back through the service object's Errors() and
    // Completions(), which the tests compare against.
    LONG Write(FakeSvc* svc, const std::string& bytes, LONG errorTag, LONG completionTag) {
        return port.PortOutputData(bytes.data(), bytes.size(), errorTag, svc, 0, 0, completionTag,
                                   0);
    }
    // peer.Writes() first waits until the peer has read everything the driver counts as sent, so
    // this sum is not taken early.
    size_t ReceivedBytes() {
        size_t n = 0;
        for (const auto& w : peer.Writes()) n += w.bytes.size();
        return n;
    }
    // The peer's address with another letter case in the prefix, or another text form.
    std::string Import(const std::string& lines) {
        // The header is prepended to each batch. The entries add to those imported by the
        // constructor, so "Ptr" stays available.
        reg.Import(std::string(kRegHeader) + lines);
        return {};
    }

    testenv::Registry reg;
    lantest::Peer peer;
    std::vector<Svc> svcs;
    // Declared after peer, so the driver is destroyed before the simulated printer it may still be
    // connected to.
    CLanPort port;
};

TEST_F(LanPort, PortTextsAndSettings) {
    const std::string addr = peer.front.Address();
    // "Three" has no host after NET, and "Lpt" has the wrong prefix. "Zero" and "Huge" have an
    // OutputBuf of 0 or above 1<<24, and "NoBuf" has none at all. "Other" asks for 1024 bytes
    // instead of 512.
    Import(Entry("Lower", "net" + addr) + Entry("Three", "NET") + Entry("Lpt", "LPT1.2.3.4") +
           Entry("Zero", "NET" + addr, "\"OutputBuf\"=dword:00000000\n") +
           Entry("NoBuf", "NET" + addr, "") +
           Entry("Huge", "NET" + addr, "\"OutputBuf\"=dword:7fffffff\n") +
           Entry("Other", "NET" + addr, "\"OutputBuf\"=dword:00000400\n") +
           Entry("Elsewhere", "NET192.0.2.77"));
    struct Case {
        const char* name;
        LONG rc;
    } closed[] = {{"Three", PD_E_NOPORT}, {"Lpt", PD_E_NOPORT},  {"Zero", PD_E_NOPORT},
                  {"NoBuf", PD_E_NOPORT}, {"Huge", PD_E_NOPORT}, {"Missing", PD_E_OPEN}};
    for (const Case& c : closed) {
        Svc s = NewSvc();
        EXPECT_EQ(Open(port, s.get(), c.name), c.rc) << c.name;
        // None of these opened, so the fixture's destructor must not try to close them.
        s->MarkClosed();
    }
    EXPECT_EQ(port.ClearCommInputBuffer(), PD_E_NOTOPEN);
    Svc lower = Opened("Lower");
    EXPECT_FALSE(port.Failed(lower.get())) << "the prefix is compared ignoring case";
    EXPECT_EQ(port.ClearCommInputBuffer(), PD_OK);
    EXPECT_EQ(port.Stats().connection, 0);
    Svc other = NewSvc();
    // The open driver keeps its settings. A second open on it fails when OutputBuf differs
    // (PD_E_NOPORT) or the host differs (PD_E_OPEN).
    EXPECT_EQ(Open(port, other.get(), "Other"), PD_E_NOPORT) << "another OutputBuf while open";
    EXPECT_EQ(Open(port, other.get(), "Elsewhere"), PD_E_OPEN) << "another printer while open";
    other->MarkClosed();
    // Neither refused open made a new connection.
    EXPECT_EQ(port.Stats().connects, 1u);
}

TEST_F(LanPort, TheFirstPowerReportReachesTheFirstServiceObject) {
    Svc a = Opened();
    // The power report arrives from the driver's own threads, so it is polled for.
    ASSERT_TRUE(Eventually([&] { return !a->Powers().empty(); }));
    EXPECT_EQ(a->Powers(), std::vector<LONG>{PD_PS_ONLINE});
}

TEST_F(LanPort, AnAddressIsDrivenByOneDriverObjectOnTheMachine) {
    const std::string addr = peer.front.Address();
    Import(Entry("Upper", "NET" + addr) + Entry("Mixed", "nEt" + addr));
    Svc a = Opened();
    CLanPort second;
    Svc b = NewSvc(), c = NewSvc();
    // Upper-case and mixed-case prefixes both reach the same address text, so both are refused
    // while the first driver holds it.
    EXPECT_EQ(Open(second, b.get(), "Upper"), PD_E_INUSE);
    EXPECT_EQ(Open(second, c.get(), "Mixed"), PD_E_INUSE);
    EXPECT_TRUE(lan::AddressTable::Held(addr));
    ASSERT_EQ(port.PortClose(a.get()), PD_OK);
    a->MarkClosed();
    EXPECT_FALSE(lan::AddressTable::Held(addr)) << "freed at close";
    // After the first driver's close frees the address, the second driver object opens it.
    ASSERT_EQ(Open(second, b.get(), "Upper"), PD_OK);
    EXPECT_EQ(second.PortClose(b.get()), PD_OK);
    for (auto* s : {b.get(), c.get()}) s->MarkClosed();
}

TEST_F(LanPort, AnAddressHeldByAnotherProcessIsFreeOnceItDies) {
    const std::string addr = peer.front.Address();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    // The child only reserves, reports through the pipe and sleeps, then leaves with _exit without
    // returning into the test framework.
    if (child == 0) {
        const char ok = lan::AddressTable::Reserve(addr) == PD_OK ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    Svc s = NewSvc();
    EXPECT_EQ(Open(port, s.get()), PD_E_INUSE);
    // SIGKILL gives the holder no chance to free its entry, so the table itself has to notice that
    // the holder is dead.
    kill(child, SIGKILL);
    // Reaped, so the holder process no longer exists when the open is retried.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Open(port, s.get()), PD_OK) << "the dead holder's entry counts as free";
}

TEST_F(LanPort, AddressTextsAreKeptWhole) {
    // Two 201-character texts that differ only in their last character.
    const std::string base(200, 'h');
    ASSERT_EQ(lan::AddressTable::Reserve(base + "1"), PD_OK);
    EXPECT_EQ(lan::AddressTable::Reserve(base + "2"), PD_OK)
        << "a shared prefix is another address";
    EXPECT_EQ(lan::AddressTable::Reserve(base + "1"), PD_E_INUSE);
    // Texts of 300 characters, and the empty text, are refused rather than cut short.
    EXPECT_EQ(lan::AddressTable::Reserve(std::string(300, 'h')), PD_E_NOPORT);
    EXPECT_EQ(lan::AddressTable::Reserve(""), PD_E_NOPORT);
    for (const char* end : {"1", "2"}) EXPECT_TRUE(lan::AddressTable::Free(base + end));
    // Each Free reports true once; freeing the same text again reports false.
    EXPECT_FALSE(lan::AddressTable::Free(base + "1"));
}

TEST_F(LanPort, AnUnreachablePrinterOpensAsFailedUntilAReopenReachesIt) {
    const std::string addr = peer.front.Address();
    // The printer is stopped before the open, so the connection cannot be made.
    peer.front.Stop();
    Svc s = Opened();
    EXPECT_TRUE(port.Failed(s.get()));
    // On a failed port, output is accepted but answered at once with the error tag; no completion
    // follows.
    EXPECT_EQ(Write(s.get(), "x", 5, 6), PD_OK);
    EXPECT_EQ(s->Errors(), std::vector<LONG>{5}) << "answered at once";
    EXPECT_EQ(port.ClearOutputBuffer(s.get(), 1), PD_OK);
    EXPECT_FALSE(lan::AddressTable::Held(addr)) << "a failed open holds no address";

    std::string error;
    ASSERT_TRUE(peer.front.Start(sim::NetOptions{addr}, &error)) << error;
    // The same service object reopens the same entry; this time the printer is reached.
    ASSERT_EQ(Open(port, s.get()), PD_OK);
    EXPECT_FALSE(port.Failed(s.get())) << "a successful reopen leaves the failed list";
    ASSERT_EQ(Write(s.get(), "y", 5, 7), PD_OK);
    ASSERT_TRUE(Eventually([&] { return !s->Completions().empty(); }));
    EXPECT_EQ(s->Completions(), std::vector<LONG>{7});

    Svc never = NewSvc();
    peer.front.Stop();
    CLanPort other;
    Import(Entry("Gone", "NET" + addr));
    ASSERT_EQ(port.PortClose(s.get()), PD_OK);
    s->MarkClosed();
    // The printer is stopped again, so this second driver object also opens as failed.
    ASSERT_EQ(Open(other, never.get(), "Gone"), PD_OK);
    EXPECT_TRUE(other.Failed(never.get()));
    EXPECT_EQ(other.PortClose(never.get()), PD_OK);
    EXPECT_EQ(other.PortClose(never.get()), PD_E_NOTOPEN) << "its close took it off the list";
    never->MarkClosed();
}

TEST_F(LanPort, TheStatusRequestIsTheProtocolsAndAnswersAreCheckedBySizeAndSource) {
    Svc s = Opened();
    // Two requests show that rounds repeat, not just that a first request went out.
    ASSERT_TRUE(Eventually([&] { return peer.front.StatusRequests() >= 2; }));
    EXPECT_EQ(peer.front.LastStatusRequest(), lan::StatusHub::Request());
    EXPECT_EQ(lan::StatusHub::Request(), std::string("KAVROQ\x03\x00\x00\x10\x00\x00\x00\x00", 14));
    // Offline holds output back; it is no power state.
    ASSERT_EQ(peer.Control("status offline on"), "ok");
    ASSERT_TRUE(Eventually([&] { return port.Stats().status == lan::kStatusOffline; }));
    ASSERT_EQ(Write(s.get(), "held", 1, 1), PD_OK);
    ASSERT_TRUE(Eventually([&] { return port.Stats().holding; }));
    // Offline holds the block back, so no completion arrives while it lasts.
    EXPECT_TRUE(s->Completions().empty());
    ASSERT_EQ(peer.Control("status offline off"), "ok");
    ASSERT_TRUE(Eventually([&] { return s->Completions().size() == 1; }));
    // Offline and back never changed the reported power.
    EXPECT_EQ(s->Powers(), std::vector<LONG>{PD_PS_ONLINE});

    // Answers that do not count: each makes the printer silent, and a good one brings it
    // back.
    const char* silences[][2] = {{"status size 26", "status size 27"},
                                 {"status size 28", "status size 27"},
                                 {"status foreign on", "status foreign off"},
                                 {"status silent on", "status silent off"}};
    // Counts the single online report made at open.
    size_t reports = 1;
    for (const auto& c : silences) {
        SCOPED_TRACE(c[0]);
        ASSERT_EQ(peer.Control(c[0]), "ok");
        ASSERT_TRUE(Eventually([&] { return s->Powers().size() >= reports + 1; }));
        EXPECT_EQ(s->Powers().back(), PD_PS_OFF);
        // A silent printer also loses its TCP connection.
        ASSERT_TRUE(Eventually([&] { return !peer.front.Connected(); })) << "dropped";
        ASSERT_EQ(peer.Control(c[1]), "ok");
        ASSERT_TRUE(Eventually([&] { return s->Powers().size() >= reports + 2; }));
        EXPECT_EQ(s->Powers().back(), PD_PS_ONLINE);
        reports += 2;
        EXPECT_EQ(s->Powers().size(), reports) << "one report each way";
        ASSERT_TRUE(Eventually([&] { return peer.front.Connected(); }));
    }
}

TEST_F(LanPort, ABlockGoesInPiecesOfOutputBuf) {
    Svc s = Opened();
    const uint64_t before = port.Stats().pieces;
    // 1280 bytes in 512-byte pieces are sent as 512 + 512 + 256, which makes three pieces.
    ASSERT_EQ(Write(s.get(), std::string(1280, 'p'), 1, 1), PD_OK);  // 2.5 x 512
    ASSERT_TRUE(Eventually([&] { return s->Completions().size() == 1; }));
    EXPECT_EQ(port.Stats().pieces - before, 3u);
    ASSERT_TRUE(Eventually([&] { return ReceivedBytes() == 1280; }));
}

TEST_F(LanPort, AStalledSendReportsOneErrorAndTheRestGoesOnce) {
    Svc s = Opened();
    ASSERT_EQ(peer.Control("net stall on"), "ok");
    std::string block(1 << 20, '\0');
    // The pattern changes every 4096 bytes, so a duplicated, lost or reordered piece would make
    // the received bytes differ.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 4096);
    ASSERT_EQ(Write(s.get(), block, 5, 9), PD_OK);
    ASSERT_TRUE(Eventually([&] { return !s->Errors().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(s->Errors(), std::vector<LONG>{5});
    // Several sends that moved nothing come before the single error report.
    EXPECT_GE(port.Stats().stalled, 4u) << "four attempts that moved nothing";
    EXPECT_TRUE(s->Completions().empty());
    ASSERT_EQ(peer.Control("net stall off"), "ok");
    ASSERT_TRUE(Eventually([&] { return !s->Completions().empty(); }, std::chrono::seconds(60)));
    // The block still completes, but with tag 0, because its error tag was already delivered.
    EXPECT_EQ(s->Completions(), std::vector<LONG>{0}) << "the error was reported already";
    EXPECT_EQ(s->Errors(), std::vector<LONG>{5});
    ASSERT_TRUE(Eventually([&] { return ReceivedBytes() >= block.size(); }));
    std::string got;
    for (const auto& w : peer.Writes()) got += w.bytes;
    // The whole megabyte arrived exactly once and in order.
    EXPECT_TRUE(got == block) << "received " << got.size() << " of " << block.size() << " bytes";
}

TEST_F(LanPort, ALostConnectionIsReportedAndMadeAgain) {
    Svc s = Opened();
    ASSERT_TRUE(Eventually([&] { return peer.front.Connected(); }));
    ASSERT_EQ(peer.Control("net drop"), "ok");
    ASSERT_TRUE(Eventually([&] { return s->Powers().size() >= 3; }));
    // The drop is reported as off, then online again once the driver reconnects.
    EXPECT_EQ(s->Powers(), (std::vector<LONG>{PD_PS_ONLINE, PD_PS_OFF, PD_PS_ONLINE}));
    // The reconnect is the printer's second connection.
    ASSERT_TRUE(Eventually([&] { return peer.front.Connections() == 2; }));
    ASSERT_EQ(Write(s.get(), "after", 1, 3), PD_OK);
    ASSERT_TRUE(Eventually([&] { return s->Completions().size() == 1; }));
    // Bytes the printer has not read yet are lost with the connection, as on a real one.
    ASSERT_EQ(ReceivedBytes(), 5u);

    // Down and refusing: output waits for the printer, then is refused.
    ASSERT_EQ(peer.Control("net refuse on"), "ok");
    // Waits until the driver sees the refusals.
    ASSERT_TRUE(Eventually([&] { return port.Stats().connection == 2; }));
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(Write(s.get(), "lost", 1, 4), PD_E_NOPOWER);
    // The write blocks for at least kNoPowerWaitMs before giving up.
    EXPECT_GE(GetTickCount64() - start, CLanPort::kNoPowerWaitMs);
    ASSERT_EQ(peer.Control("net refuse off"), "ok");
    ASSERT_TRUE(Eventually([&] { return port.Stats().connection == 0; }));
    EXPECT_EQ(Write(s.get(), "back", 1, 5), PD_OK);
    ASSERT_TRUE(Eventually([&] { return s->Completions().size() == 2; }));
    std::string got;
    for (const auto& w : peer.Writes()) got += w.bytes;
    // "lost" was refused and never reached the printer.
    EXPECT_EQ(got, "afterback");
}

TEST_F(LanPort, NoCallbackAfterCloseWhileABlockIsInFlight) {
    // Rounds 0 and 2 hold the block through offline status, and round 1 holds it through a stalled
    // socket. Injected printer bytes arrive while it is held.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Svc s = Opened();
        ASSERT_EQ(peer.Control(round % 2 ? "net stall on" : "status offline on"), "ok");
        ASSERT_EQ(Write(s.get(), std::string(1 << 18, 'c'), 1, 1), PD_OK);
        ASSERT_EQ(peer.Control("inject 41 42 43"), "ok");
        ASSERT_EQ(port.PortClose(s.get()), PD_OK);
        s->MarkClosed();  // any callback from now on fails the test
        ASSERT_EQ(peer.Control(round % 2 ? "net stall off" : "status offline off"), "ok");
        // Closing the port drops its connection once the printer is released.
        ASSERT_TRUE(Eventually([&] { return !peer.front.Connected(); }));
    }
}

// While another socket owns the local status port there is no status information: the
// connection alone decides, and no power change is reported.
TEST_F(LanPort, WithoutTheStatusPortThePrinterIsJudgedByItsConnection) {
    // Binding to port 0 takes any free UDP port. That port is then configured as the status port,
    // so the hub cannot bind it.
    plat::UniqueFd taken(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(taken.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::getsockname(taken.Get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
    char value[16];
    // Written as eight hex digits, the form a dword value takes in the imported text.
    std::snprintf(value, sizeof value, "%08x", ntohs(sa.sin_port));
    Import(
        std::string(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
            "\"StatusLocalPort\"=dword:") +
        value + "\n");
    Svc s = Opened();
    // Without a socket, the channel has no status information.
    ASSERT_TRUE(Eventually([&] { return port.Stats().status == lan::kStatusNone; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Write(s.get(), "ok", 1, i), PD_OK);
        ASSERT_TRUE(
            Eventually([&] { return s->Completions().size() == static_cast<size_t>(i + 1); }));
    }
    EXPECT_EQ(s->Powers(), std::vector<LONG>{PD_PS_ONLINE}) << "no power flaps";
    // Three writes reuse the single connection.
    EXPECT_EQ(peer.front.Connections(), 1);
    // No socket means no requests at all.
    EXPECT_EQ(peer.front.StatusRequests(), 0);
    // A peer close is still seen.
    ASSERT_EQ(peer.Control("net drop"), "ok");
    ASSERT_TRUE(Eventually([&] { return s->Powers().size() >= 3; }));
    EXPECT_EQ(s->Powers(), (std::vector<LONG>{PD_PS_ONLINE, PD_PS_OFF, PD_PS_ONLINE}));
}

}  // namespace
