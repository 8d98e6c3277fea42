// The network front with real sockets on a free loopback address: print data both ways,
// drops, refusals, a stalled reader, the status exchange and the printer's power.
#include "sim/net_front.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "sim/net_test_util.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using test::Bytes;
using test::Eventually;
using test::StreamClient;
using test::UdpClient;

const std::string kRequest = Bytes("4B 41 56 52 4F 51 03 00 00 10 00 00 00 00");  // "KAVROQ"...

class NetFrontTest : public ::testing::Test {
  protected:
    // The fixture's front starts with default options, so each test gets a loopback address of its
    // own and the default ports; onReceive is set first because the header requires it before
    // Start.
    NetFrontTest() {
        // onReceive runs on the front's thread while the test body reads on its own, so every
        // access to chunks goes through lock.
        front->onReceive = [this](const uint8_t* data, size_t length) {
            std::lock_guard<std::mutex> g(lock);
            chunks.emplace_back(reinterpret_cast<const char*>(data), length);
        };
        std::string error;
        EXPECT_TRUE(front->Start({}, &error)) << error;
    }

    // A client connected and taken by the front (the count of connections is `count`).
    std::unique_ptr<StreamClient> Connect(int count, int sendBuffer = 0) {
        // A successful connect only means the system took the connection; the wait on Connections
        // and Connected covers the front's thread accepting it. Counts are cumulative, so a second
        // connection in a test passes 2.
        auto c = std::make_unique<StreamClient>();
        EXPECT_TRUE(c->ConnectTcp(front->Address(), front->DataPort(), sendBuffer));
        EXPECT_TRUE(
            Eventually([&] { return front->Connections() == count && front->Connected(); }));
        return c;
    }
    // A connect the system refuses (the front does not listen), not counted.
    void ExpectRefused() {
        // The count is taken first so that a refused connect is shown not to raise it; a
        // connection the front accepted and then closed would raise it.
        const int before = front->Connections();
        StreamClient c;
        EXPECT_FALSE(c.ConnectTcp(front->Address(), front->DataPort()));
        EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
        EXPECT_EQ(front->Connections(), before);
        EXPECT_FALSE(front->Connected());
    }
    // The printer answers a real-time status request over the connection.
    void ExpectAnswers(StreamClient& c) {
        // Read waits until exactly one byte came, so a stray earlier byte (such as an injected
        // 'A') would show up as a wrong answer here.
        ASSERT_TRUE(c.Send(Bytes("10 04 01")));
        EXPECT_EQ(ToHex(c.Read(1)), "12");
    }
    // The front may split the stream into chunks of any size, so only the concatenation is
    // compared with what was sent.
    std::string Recorded() {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const auto& c : chunks) all += c;
        return all;
    }

    // front is declared last so it is destroyed first: its thread, which calls onReceive, ends
    // before lock and chunks are destroyed.
    std::shared_ptr<Printer> printer = std::make_shared<Printer>();
    std::mutex lock;
    std::vector<std::string> chunks;  // what onReceive saw
    std::unique_ptr<NetFront> front = std::make_unique<NetFront>(printer);
};

TEST_F(NetFrontTest, PicksAFreeLoopbackAddressOfItsOwn) {
    const std::string a = front->Address();
    EXPECT_EQ(a.rfind("127.", 0), 0u) << a;
    EXPECT_NE(a, "127.0.0.1");
    const std::string last = a.substr(a.rfind('.') + 1);
    EXPECT_NE(last, "0");
    EXPECT_NE(last, "255");
    EXPECT_EQ(front->DataPort(), 9100);
    EXPECT_EQ(front->StatusPort(), 3289);

    // Another front in the same process gets another address.
    NetFront other(std::make_shared<Printer>());
    std::string error;
    ASSERT_TRUE(other.Start({}, &error)) << error;
    EXPECT_NE(other.Address(), a);
    EXPECT_NE(other.Address(), "127.0.0.1");
}

// The same bytes must reach both onReceive and the printer, showing that every chunk is passed on
// unchanged.
TEST_F(NetFrontTest, PrintDataReachesThePrinterAndItsAnswersTheClient) {
    auto c = Connect(1);
    const std::string data = Bytes("1B 40") + "hello" + Bytes("0A");
    ASSERT_TRUE(c->Send(data));
    EXPECT_TRUE(Eventually([&] { return printer->Received() == data; }));
    EXPECT_TRUE(Eventually([&] { return Recorded() == data; }));

    // Answers made inside Receive (on the front's thread) and from a control line.
    ExpectAnswers(*c);
    // inject puts bytes out from the control thread, not from inside Receive on the front's
    // thread.
    EXPECT_EQ(front->Control("inject 41 42"), "ok");
    EXPECT_EQ(c->Read(2), "AB");
    // The printer's answer to this sequence is four bytes; Read(4) fails the comparison if it
    // comes short or split across other answers.
    ASSERT_TRUE(c->Send(Bytes("1B 3D 01 1D 61 FF")));
    EXPECT_EQ(ToHex(c->Read(4)), "10 00 60 6F");
}

TEST_F(NetFrontTest, DropClosesTheConnectionAndTheClientReconnects) {
    auto c1 = Connect(1);
    // Connected is already false when Control returns, because changes of the connection are in
    // effect when the answer comes back.
    EXPECT_EQ(front->Control("net drop"), "ok");
    EXPECT_FALSE(front->Connected());
    EXPECT_TRUE(c1->WaitClosed());
    EXPECT_TRUE(printer->Powered());
    // Answers while no connection is open are dropped, not kept for the next one.
    EXPECT_EQ(front->Control("inject 41"), "ok");

    // If the 'A' injected above had been kept, ExpectAnswers would read "41" instead of "12" on
    // this connection.
    auto c2 = Connect(2);
    ExpectAnswers(*c2);
    EXPECT_EQ(front->Control("net drop"), "ok");
    // A drop with nothing open still answers "ok".
    EXPECT_EQ(front->Control("net drop"), "ok");  // nothing open: nothing to do
    EXPECT_TRUE(c2->WaitClosed());
}

TEST_F(NetFrontTest, ANewConnectionReplacesTheOpenOne) {
    // Connect(2) only returns once the second connection is the front's current one, and by then
    // the first must have been closed by the front.
    auto c1 = Connect(1);
    auto c2 = Connect(2);
    EXPECT_TRUE(c1->WaitClosed());
    ExpectAnswers(*c2);
}

TEST_F(NetFrontTest, RefuseClosesNewConnectionsAndTheOpenOne) {
    auto c1 = Connect(1);
    // Refusing closes both the open connection and the listening socket, so later connects fail
    // with ECONNREFUSED instead of being accepted and closed.
    EXPECT_EQ(front->Control("net refuse on"), "ok");
    EXPECT_FALSE(front->Connected());
    EXPECT_TRUE(c1->WaitClosed());
    ExpectRefused();
    ExpectRefused();

    // The printer's power cycle does not end a refusal of the front's own.
    EXPECT_EQ(front->Control("power off"), "ok");
    EXPECT_EQ(front->Control("power on"), "ok");
    ExpectRefused();

    EXPECT_EQ(front->Control("net refuse off"), "ok");
    auto c2 = Connect(2);
    ExpectAnswers(*c2);
}

TEST_F(NetFrontTest, AStalledFrontStopsTheSenderAndResumeDeliversEverything) {
    // Stall is switched on before connecting, so the front never reads from this connection until
    // it is switched off.
    EXPECT_EQ(front->Control("net stall on"), "ok");
    // The 4096-byte send buffer keeps the bytes the system can hold small, so the sender stops
    // long before the 1 MiB is taken.
    auto c = Connect(1, 4096);
    // A repeating a..z pattern makes a reordered, lost or doubled chunk show in the final
    // comparison.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);

    // The sender fills what the buffers take, then makes no progress.
    size_t sent = 0;
    for (;;) {
        ssize_t n = c->TrySend(std::string_view(data).substr(sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
        break;
    }
    // With 1 MiB of data, under 256 KiB accepted shows that the sender was held back by the stall
    // and not by a slow loop.
    EXPECT_LT(sent, data.size() / 4);
    EXPECT_EQ(printer->Received(), "");
    EXPECT_EQ(Recorded(), "");

    EXPECT_EQ(front->Control("net stall off"), "ok");
    ASSERT_TRUE(c->Send(std::string_view(data).substr(sent)));
    EXPECT_TRUE(Eventually([&] { return printer->Received().size() == data.size(); }));
    EXPECT_TRUE(printer->Received() == data);
    std::lock_guard<std::mutex> g(lock);
    // Each read hands at most kReadChunk (64 KiB) to onReceive, however much the client had
    // queued.
    for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), NetFront::kReadChunk);
}

TEST_F(NetFrontTest, PowerOffActsAsASwitchedOffPrinter) {
    auto c1 = Connect(1);
    UdpClient udp;
    std::string answer;
    // One exchange before power off shows the status port answers, so the silence later comes from
    // the power state.
    ASSERT_TRUE(udp.Send(front->Address(), front->StatusPort(), kRequest));
    ASSERT_TRUE(udp.Receive(&answer));

    EXPECT_EQ(front->Control("power off"), "ok");
    EXPECT_FALSE(front->Connected());
    std::string before;
    EXPECT_TRUE(c1->WaitClosed(&before));
    EXPECT_EQ(ToHex(before), "3B 30 00");  // the power-off notice went out first
    ExpectRefused();

    // No status answer while off: the next answer is the one sent after power on, told
    // apart by its size.
    ASSERT_TRUE(udp.Send(front->Address(), front->StatusPort(), kRequest));
    // StatusRequests counts a datagram only after any answer went, so reaching 2 means the front
    // has already handled the request made while off.
    EXPECT_TRUE(Eventually([&] { return front->StatusRequests() == 2; }));
    EXPECT_EQ(front->Control("power on"), "ok");
    // Size 28 marks the answer to the request after power on, so an answer left over from the
    // earlier request would fail the size check.
    EXPECT_EQ(front->Control("status size 28"), "ok");
    ASSERT_TRUE(udp.Send(front->Address(), front->StatusPort(), kRequest));
    ASSERT_TRUE(udp.Receive(&answer));
    EXPECT_EQ(answer.size(), 28u);

    auto c2 = Connect(2);
    ExpectAnswers(*c2);
}

// A front whose printer was off before it started starts as a switched-off printer.
TEST(NetFrontStart, TakesThePrintersPowerAtStart) {
    auto printer = std::make_shared<Printer>();
    // The power is switched off through the printer alone, before any front exists, so the front
    // must read it in Start.
    ASSERT_EQ(printer->Control("power off"), "ok");
    NetFront front(printer);
    std::string error;
    ASSERT_TRUE(front.Start({}, &error)) << error;
    StreamClient c;
    EXPECT_FALSE(c.ConnectTcp(front.Address(), front.DataPort())) << "refused from the start";
    EXPECT_EQ(front.Connections(), 0);
}

// One status exchange case: the control lines set up the front, then the request is sent and the
// answer, if any, is checked.
struct ExchangeCase {
    const char* name;
    std::vector<std::string> setup;  // control lines before the request
    std::string request;
    bool answered;
    size_t size;   // of the answer
    bool offline;  // byte 14 = 0x10
};

TEST(NetFrontStatus, AnswersValidRequestsOnly) {
    const std::string request = kRequest;
    std::string changed = request;
    // Byte 6 of the request is changed to 0x04, leaving the length unchanged, so this request can
    // only be told apart by its content.
    changed[6] = 0x04;
    const ExchangeCase cases[] = {
        {"valid", {}, request, true, 27, false},
        {"offline", {"status offline on"}, request, true, 27, true},
        {"offline and back", {"status offline on", "status offline off"}, request, true, 27, false},
        {"size 26", {"status size 26", "status offline on"}, request, true, 26, true},
        {"size 28", {"status size 28"}, request, true, 28, false},
        {"size 15", {"status size 15", "status offline on"}, request, true, 15, true},
        {"size 14 has no byte 14",
         {"status size 14", "status offline on"},
         request,
         true,
         14,
         false},
        {"size 3", {"status size 3"}, request, true, 3, false},
        {"size 0", {"status size 0"}, request, true, 0, false},
        {"short request", {}, request.substr(0, 13), false, 0, false},
        {"long request", {}, request + '\0', false, 0, false},
        {"changed byte", {}, changed, false, 0, false},
        {"empty request", {}, "", false, 0, false},
        {"silent", {"status silent on"}, request, false, 0, false},
        {"printer off", {"power off"}, request, false, 0, false},
    };
    // Each case gets a new front and printer, so the switches of one case never carry into the
    // next.
    for (const ExchangeCase& k : cases) {
        SCOPED_TRACE(k.name);
        NetFront front(std::make_shared<Printer>());
        std::string error;
        ASSERT_TRUE(front.Start({}, &error)) << error;
        for (const std::string& line : k.setup) ASSERT_EQ(front.Control(line), "ok") << line;
        UdpClient udp;
        ASSERT_TRUE(udp.Send(front.Address(), front.StatusPort(), k.request));
        EXPECT_TRUE(Eventually([&] { return front.StatusRequests() == 1; }));
        EXPECT_EQ(front.LastStatusRequest(), k.request);
        // For a case that must not be answered, the switches are undone and the size set to 29;
        // the first datagram received must then be 29 bytes, which proves the earlier request got
        // none.
        if (!k.answered) {
            // The next datagram must be the answer to a later request, marked by its size.
            for (const char* line : {"status silent off", "power on", "status size 29"}) {
                ASSERT_EQ(front.Control(line), "ok");
            }
            ASSERT_TRUE(udp.Send(front.Address(), front.StatusPort(), request));
        }
        std::string answer, from;
        ASSERT_TRUE(udp.Receive(&answer, &from));
        // Answers come from the front's own address and status port unless foreign is on.
        EXPECT_EQ(from, front.Address() + ":3289");
        if (!k.answered) {
            EXPECT_EQ(answer.size(), 29u) << "a request that must not be answered was";
            continue;
        }
        ASSERT_EQ(answer.size(), k.size);
        // The expected answer is the first k.size bytes of "KAVROA" padded with zeros: size 3
        // gives "KAV", size 0 an empty datagram. With offline on, byte 14 is 0x10, which needs at
        // least 15 bytes.
        std::string expected = std::string("KAVROA").substr(0, k.size);
        expected.resize(k.size, '\0');
        if (k.offline) expected[14] = 0x10;
        EXPECT_EQ(ToHex(answer), ToHex(expected));
    }
}

TEST(NetFrontStatus, AnswersEachSenderAndFromAForeignAddressWhenAsked) {
    NetFront front(std::make_shared<Printer>());
    std::string error;
    ASSERT_TRUE(front.Start({}, &error)) << error;
    UdpClient a, b;
    std::string answer, from;
    ASSERT_TRUE(a.Send(front.Address(), front.StatusPort(), kRequest));
    ASSERT_TRUE(b.Send(front.Address(), front.StatusPort(), kRequest));
    // Both clients are answered, each at its own address and port.
    ASSERT_TRUE(a.Receive(&answer, &from));
    EXPECT_EQ(answer.size(), 27u);
    ASSERT_TRUE(b.Receive(&answer, &from));
    EXPECT_EQ(from, front.Address() + ":3289");

    ASSERT_EQ(front.Control("status foreign on"), "ok");
    ASSERT_TRUE(a.Send(front.Address(), front.StatusPort(), kRequest));
    ASSERT_TRUE(a.Receive(&answer, &from));
    EXPECT_EQ(answer.size(), 27u);
    EXPECT_EQ(from.substr(0, from.find(':')), "127.0.0.1");
    EXPECT_NE(from.substr(0, from.find(':')), front.Address());

    ASSERT_EQ(front.Control("status foreign off"), "ok");
    ASSERT_TRUE(a.Send(front.Address(), front.StatusPort(), kRequest));
    ASSERT_TRUE(a.Receive(&answer, &from));
    EXPECT_EQ(from, front.Address() + ":3289");
    // Four requests were sent, two by a and b and two more by a, so the count is 4 once the last
    // is handled.
    EXPECT_TRUE(Eventually([&] { return front.StatusRequests() == 4; }));
}

TEST(NetFrontStart, FailsClearly) {
    auto printer = std::make_shared<Printer>();
    NetFront first(printer);
    std::string error;
    ASSERT_TRUE(first.Start({}, &error)) << error;
    // A second Start on a running front fails with "started already".
    EXPECT_FALSE(first.Start({}, &error));
    EXPECT_NE(error.find("started already"), std::string::npos) << error;

    NetFront sameprinter(printer);
    // Only one front may hold a printer at a time.
    EXPECT_FALSE(sameprinter.Start({}, &error));
    EXPECT_NE(error.find("another front"), std::string::npos) << error;

    NetFront sameAddress(std::make_shared<Printer>());
    NetOptions taken;
    taken.address = first.Address();
    EXPECT_FALSE(sameAddress.Start(taken, &error));
    EXPECT_NE(error.find("another program uses that address"), std::string::npos) << error;

    // Each bad address fails with "bad address": a part over 255, a host name, three parts, and an
    // IPv6 address.
    for (const char* bad : {"999.1.1.1", "localhost", "127.0.0", "::1"}) {
        NetFront f(std::make_shared<Printer>());
        NetOptions o;
        o.address = bad;
        EXPECT_FALSE(f.Start(o, &error)) << bad;
        EXPECT_NE(error.find("bad address"), std::string::npos) << error;
    }

    // A failed start leaves the printer free and the front startable.
    first.Stop();
    EXPECT_FALSE(printer->Attached());
    ASSERT_TRUE(sameprinter.Start({}, &error)) << error;
    EXPECT_TRUE(printer->Attached());
}

TEST_F(NetFrontTest, StopClosesEverythingAndFreesThePrinter) {
    auto c = Connect(1);
    const std::string address = front->Address();
    front->Stop();
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_FALSE(front->Connected());
    EXPECT_FALSE(printer->Attached());
    // A second Stop does nothing more.
    front->Stop();
    // Control lines still reach the printer; the address is free again.
    EXPECT_EQ(front->Control("cover open"), "ok");
    // Net lines still answer "ok" after Stop, with no sockets left to act on.
    EXPECT_EQ(front->Control("net drop"), "ok");
    NetFront next(printer);
    NetOptions o;
    o.address = address;
    std::string error;
    EXPECT_TRUE(next.Start(o, &error)) << error;
}

TEST_F(NetFrontTest, ControlLines) {
    struct Case {
        const char* line;
        const char* answer;  // the beginning of the answer
    };
    // The cases run in order on one front, so state accumulates: "cover open" comes before
    // "status", and the prefix check allows answers that carry more text.
    const Case cases[] = {
        {"net drop", "ok"},
        {"NET Stall ON", "ok"},
        {"net stall off", "ok"},
        {"net refuse off", "ok"},
        {"net", "address=127."},
        {"net bogus", "error: usage"},
        {"net drop now", "error: usage"},
        {"net refuse maybe", "error: usage"},
        {"net stall", "error: usage"},
        {"status silent", "error: usage: status silent on|off"},
        {"status offline yes", "error: usage"},
        {"status foreign on off", "error: usage"},
        {"status size", "error: usage"},
        {"status size x", "error: usage"},
        {"status size -1", "error: usage"},
        {"status size 1025", "error: usage"},
        {"status size 99999999999", "error: usage"},
        {"status size 1024", "ok"},
        {"status size 27", "ok"},
        {"cover open", "ok"},
        {"status", "power=on"},
        {"bogus", "error: unknown control"},
        {"", "error: empty control line"},
    };
    // rfind with position 0 only matches at the start, so it checks that the answer begins with
    // the expected text.
    for (const Case& k : cases) {
        const std::string answer = front->Control(k.line);
        EXPECT_EQ(answer.rfind(k.answer, 0), 0u) << k.line << " -> " << answer;
    }
    EXPECT_TRUE(printer->State().coverOpen);
    const std::string help = front->Control("help");
    EXPECT_NE(help.find("cover open"), std::string::npos) << help;
    EXPECT_NE(help.find("net drop"), std::string::npos) << help;
    EXPECT_NE(help.find("status size N"), std::string::npos) << help;
}

// Answers made on the front's thread (inside Receive) and on another thread (inject)
// while the status exchange runs: none is lost or doubled.
TEST_F(NetFrontTest, AnswersFromSeveralThreadsArriveWhole) {
    auto c = Connect(1);
    // 300 real-time requests and 300 injects must produce exactly 300 0x12 bytes and 300 'A's, 600
    // bytes in all, in any order.
    constexpr int kRounds = 300;
    std::atomic<bool> udpDone{false};
    std::thread injector([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(front->Control("inject 41"), "ok");
    });
    std::thread status([&] {
        UdpClient udp;
        std::string answer;
        for (int i = 0; i < kRounds / 10; ++i) {
            // Status switches and datagrams change between rounds, so the status exchange takes
            // the lock alongside the TCP answers and the injects.
            EXPECT_EQ(front->Control(i % 2 ? "status offline on" : "status offline off"), "ok");
            ASSERT_TRUE(udp.Send(front->Address(), front->StatusPort(), kRequest));
            ASSERT_TRUE(udp.Receive(&answer));
        }
        udpDone = true;
    });
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(c->Send(Bytes("10 04 01")));
    const std::string got = c->Read(2 * kRounds);
    injector.join();
    status.join();
    // udpDone is only set after all 30 rounds, so a failed ASSERT inside the status thread shows
    // up here.
    EXPECT_TRUE(udpDone);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\x12'), kRounds);
    EXPECT_EQ(std::count(got.begin(), got.end(), 'A'), kRounds);
}

// Power changes made from inside a printer call on the front's own thread (a received
// command that powers the printer off through a control line) do not wait on themselves.
TEST_F(NetFrontTest, PowerOffFromInsideTheFrontsThread) {
    // The fixture's front is stopped and replaced so that this onReceive can be set before Start.
    front->Stop();
    front = std::make_unique<NetFront>(printer);
    std::atomic<bool> once{false};
    front->onReceive = [&](const uint8_t*, size_t) {
        // exchange lets only the first chunk switch the power off, however the sent byte is
        // chunked.
        if (!once.exchange(true)) {
            // The power-off goes straight to the printer from inside onReceive on the front's
            // thread, so the front's handling of the power change runs on that same thread.
            EXPECT_EQ(printer->Control("power off"), "ok");
        }
    };
    std::string error;
    ASSERT_TRUE(front->Start({}, &error)) << error;
    auto c = Connect(1);
    ASSERT_TRUE(c->Send("x"));
    // The connection closes and connects are refused afterwards, just as with a power-off made
    // from another thread.
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_FALSE(front->Connected());
    ExpectRefused();
}

}  // namespace
}  // namespace sim
