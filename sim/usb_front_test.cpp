// The simulated USB device through the real client backend (usb::OpenSimPipe): print data
// and answers, the control requests and every switch of the device, exclusivity, unplugging,
// cancelling, the framing (pieces, bad frames on either side) and possim --usb.
#include "sim/usb_front.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "ports/usb/sim_pipe.h"
#include "ports/usb/sim_wire.h"
#include "sim/net_test_util.h"
#include "sim/sim_test_util.h"
#include "tests/support/programs.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
namespace wire = usb::wire;
using test::Bytes;
using test::Eventually;
using test::StreamClient;
using usb::IoError;
using usb::OpenError;

// Every wait on a future is capped by this bound, so a call that never returns fails its test
// instead of hanging the run; the cancel loop below uses it as its deadline too.
constexpr auto kBound = std::chrono::seconds(20);  // how long a call may take to return

// Builds a frame's bytes exactly as they travel on the socket. The tests use it both to script
// what a peer sends and to re-encode parsed frames so they can be compared byte for byte with the
// originals.
std::string Frame(uint8_t type, uint32_t seq, std::string_view payload = {}) {
    return wire::MakeFrame(type, seq, payload);
}

// Encodes a number with the same wire::PutU32 the frames use, so payloads built here match what
// the front and the client read.
std::string U32(uint32_t v) {
    std::string s;
    wire::PutU32(&s, v);
    return s;
}

// A header announcing `length` bytes, without them.
std::string Header(uint8_t type, uint32_t length) {
    // Only these bytes go out: a type byte, sequence number 1 and the length. Whatever ParseFrame
    // decides about them, it must decide without any payload.
    return std::string(1, static_cast<char>(type)) + U32(1) + U32(length);
}

// A folder of the test's own (socket paths must stay short).
struct TempDir {
    // The static counter gives every TempDir in one process its own folder, so the fresh Device
    // built for each case of a table never meets the sockets of the one before it. The pid keeps
    // parallel test processes apart.
    TempDir() {
        static int count = 0;
        path = fs::temp_directory_path() /
               ("usbsim-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        fs::create_directories(path);
    }
    // remove_all takes an error_code here, so a failed cleanup cannot throw out of a destructor.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// One simulated device: a printer and its USB front at DIR/dev.
struct Device {
    // The members are already built at this point, so front exists. A failed Start is only
    // EXPECTed, so the test goes on and its later Open calls fail with their own message.
    Device() {
        std::string error;
        EXPECT_TRUE(front->Start(path, &error)) << error;
    }
    // e starts at kFailed, so an OpenSimPipe that leaves it untouched still fails the check. A
    // failed open returns null, which callers then ASSERT on.
    std::unique_ptr<usb::PipeDevice> Open(usb::Pipe pipe = usb::kPrinterPipe) {
        OpenError e = OpenError::kFailed;
        auto d = usb::OpenSimPipe(path, pipe, &e);
        EXPECT_EQ(e, OpenError::kNone);
        EXPECT_TRUE(d);
        return d;
    }
    // The opposite default: e starts at kNone, so the returned reason is the one OpenSimPipe
    // actually reported.
    OpenError OpenFails(usb::Pipe pipe = usb::kPrinterPipe) {
        OpenError e = OpenError::kNone;
        EXPECT_FALSE(usb::OpenSimPipe(path, pipe, &e));
        return e;
    }
    // Each line must answer "ok". Because a change has taken effect once its answer comes, the
    // next step of a test already meets the new switch state.
    void Lines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) EXPECT_EQ(front->Control(line), "ok") << line;
    }
    // Exact match against the pipe's kept trace, which holds only the newest kMaxTraceKept lines.
    bool Traced(usb::Pipe pipe, const std::string& line) {
        const auto trace = front->PipeTrace(pipe);
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    }
    // Searches from the newest line back. rfind(prefix, 0) == 0 is a starts-with test. With no
    // match the result is "", so a failed comparison shows an empty string.
    std::string LastTrace(usb::Pipe pipe, const std::string& prefix) {
        const auto trace = front->PipeTrace(pipe);
        for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return *it;
        }
        return "";
    }
    // A write of "ABC" on its own thread, once the device holds it.
    std::future<IoError> HeldWrite(usb::PipeDevice& d) {
        // The lambda holds d by reference, so the caller must keep the device alive until the
        // future is done. Waiting for writePending means the next steps act on a write the front
        // actually holds, not on one still in transit.
        auto write = std::async(std::launch::async, [&d] { return d.Write("ABC", 3); });
        EXPECT_TRUE(Eventually([&] { return front->Stats(usb::kPrinterPipe).writePending; }));
        return write;
    }

    // Members are built in this order: path needs dir, and front needs printer, so reordering them
    // would use an unbuilt member.
    TempDir dir;
    const std::string path = (dir.path / "dev").string();
    std::shared_ptr<Printer> printer = std::make_shared<Printer>();
    std::unique_ptr<UsbFront> front = std::make_unique<UsbFront>(printer);
};

// A device of the test's own on the printer pipe's socket: sends `greeting` to the first
// client, then answers each frame it gets with what `respond` returns.
class FakeDevice {
  public:
    using Responder = std::function<std::string(const wire::Frame&)>;

    // Serves the printer pipe's socket path inside its own folder, so OpenSimPipe(fake.path)
    // reaches it instead of a real front. Its thread takes one client, sends the greeting bytes
    // unchanged, and answers each complete frame with respond's string; an empty answer sends
    // nothing.
    FakeDevice(std::string greeting, bool closeAfterGreeting, Responder respond = {}) {
        const std::string socketPath = wire::SocketPath(path, usb::kPrinterPipe);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // a{} zeroed the address, so the copied path ends in a zero byte as long as it is shorter
        // than sun_path; TempDir keeps it short.
        std::memcpy(a.sun_path, socketPath.data(), socketPath.size());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        // The greeting and the responder are captured by value, so the thread does not depend on
        // the constructor's arguments outliving it.
        thread_ = std::thread([this, greeting, closeAfterGreeting, respond] {
            const int conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0) return;
            // conn_ is atomic because the destructor reads it on the test's thread while this
            // thread sets it.
            conn_ = conn;
            ::send(conn, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            // Shutting down both directions lets the client read the greeting and then see the
            // stream end, and it makes the recv below return 0 at once.
            if (closeAfterGreeting) ::shutdown(conn, SHUT_RDWR);
            wire::FrameReader reader;
            char chunk[65536];
            // The loop ends when recv returns 0 (the peer closed, or the destructor shut the
            // socket down) or fails.
            for (ssize_t n; (n = ::recv(conn, chunk, sizeof chunk, 0)) > 0;) {
                reader.Feed(chunk, static_cast<size_t>(n));
                wire::Frame f;
                // Every complete frame buffered so far is answered. Once the reader turns bad it
                // stays bad, so from then on the fake answers nothing more.
                while (reader.Next(&f) == wire::Parse::kFrame) {
                    const std::string answer = respond ? respond(f) : "";
                    ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        });
    }
    // Order matters here. Shutting down the listener ends an accept that still waits, and shutting
    // down the connection ends the thread's recv, so join can return. The descriptors are closed
    // only after join, so the thread never touches a closed one.
    ~FakeDevice() {
        ::shutdown(listener_, SHUT_RDWR);  // ends an accept that still waits
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        thread_.join();
        // The connection is closed here because the thread itself never closes it.
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }

    TempDir dir;
    const std::string path = (dir.path / "fake").string();

  private:
    int listener_ = -1;
    std::atomic<int> conn_{-1};
    std::thread thread_;
};

// The same greeting the real front sends first on the printer pipe (the bad-frames test reads
// exactly these bytes), so a FakeDevice greeting with it passes as a working device.
const std::string kHello = Frame(wire::kHello, 0, std::string("\x01\x00", 2));

// Reads until `count` bytes came or a read fails or comes back empty many times.
std::string ReadBytes(usb::PipeDevice& d, size_t count) {
    // idle counts consecutive empty reads and resets whenever bytes come; after 40 in a row the
    // function gives up. Each empty read ends after the pipe's read timeout. A short result is
    // returned as it is, so the caller's EXPECT shows how much arrived.
    std::string got;
    char buffer[4096];
    for (int idle = 0; got.size() < count && idle < 40;) {
        size_t n = 0;
        const IoError e = d.Read(buffer, sizeof buffer, &n);
        if (e == IoError::kFailed) break;
        got.append(buffer, n);
        idle = n ? 0 : idle + 1;
    }
    return got;
}

// A failed request gives nullopt, so comparing with a word tells a failure apart from a zero
// status.
std::optional<uint16_t> StatusWord(usb::PipeDevice& d) {
    uint16_t w = 0;
    if (!d.Status(&w)) return std::nullopt;
    return w;
}

// --- the framing, as a pure function ---

TEST(UsbWire, FramesCutAtEveryByteGiveTheSameFrames) {
    // i * 7 truncated to char fills the 300-byte payload with varied values, zero among them, so a
    // reader that mishandles any byte value shows up.
    std::string big(300, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // One frame of each kind the reader must pass, plus an empty write, so a zero-length payload
    // is covered as well.
    const std::vector<std::string> frames = {
        Frame(wire::kHello, 0, std::string("\x01\x00", 2)),
        Frame(wire::kInput, 0, Bytes("12")),
        Frame(wire::kWriteDone, 5, std::string("\x02", 1) + U32(3)),
        Frame(wire::kControlDone, 6, std::string("\x01\x01\x00", 3)),
        Frame(wire::kPurgeDone, 7),
        Frame(wire::kInput, 0, big),
        Frame(wire::kControl, 8, U32(usb::kCtlStatus)),
        Frame(wire::kWrite, 9, ""),
    };
    std::string stream;
    for (const auto& f : frames) stream += f;

    // Each parsed frame is re-encoded with Frame and compared with the original bytes. After the
    // last complete frame the reader must ask for more (kMore), never report kBad.
    const auto drain = [](wire::FrameReader& r, std::vector<std::string>* out) {
        wire::Frame f;
        wire::Parse p;
        while ((p = r.Next(&f)) == wire::Parse::kFrame)
            out->push_back(Frame(f.type, f.seq, f.payload));
        EXPECT_EQ(p, wire::Parse::kMore);
    };
    // cut runs from 0 to the full size inclusive, so the stream is split in two at every position,
    // including an empty first part and an empty second part.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        wire::FrameReader r;
        std::vector<std::string> got;
        r.Feed(stream.data(), cut);
        drain(r, &got);
        r.Feed(stream.data() + cut, stream.size() - cut);
        drain(r, &got);
        EXPECT_EQ(got, frames);
        // Nothing may stay buffered after the last frame, which shows the reader consumed each
        // frame exactly.
        EXPECT_EQ(r.Buffered(), 0u);
    }
    // Feeding one byte at a time is the extreme case of cutting: every frame arrives in pieces.
    wire::FrameReader r;
    std::vector<std::string> got;
    for (char c : stream) {
        r.Feed(&c, 1);
        drain(r, &got);
    }
    EXPECT_EQ(got, frames);

    // Every proper prefix of a frame asks for more; the whole frame parses to its size.
    const std::string& one = frames[5];
    // frames[5] is the 300-byte input frame. Each prefix, from zero bytes up to one byte short,
    // must give kMore.
    for (size_t n = 0; n < one.size(); ++n) {
        wire::Frame f;
        size_t size = 0;
        EXPECT_EQ(wire::ParseFrame(std::string_view(one).substr(0, n), &f, &size),
                  wire::Parse::kMore)
            << n;
    }
    wire::Frame f;
    size_t size = 0;
    // The trailing bytes show that ParseFrame reports only the first frame's size, which lets a
    // caller cut the stream at that point.
    const std::string followed = one + "tail";
    ASSERT_EQ(wire::ParseFrame(followed, &f, &size), wire::Parse::kFrame);
    EXPECT_EQ(size, one.size());
    EXPECT_EQ(f.payload, big);
}

// A bad header is known from the header alone: no payload is waited for or allocated.
TEST(UsbWire, BadHeadersAreRefusedWithoutTheirPayload) {
    // None of these cases goes past a header. kBad must come from these bytes alone: the three
    // unknown type bytes, lengths over a limit, and lengths a frame of that type cannot have, such
    // as an empty input or a purge with data.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"type 00", std::string(1, '\0')},
        {"type 7F", std::string(1, '\x7F')},
        {"type FF", std::string(1, '\xFF')},
        {"write above the limit", Header(wire::kWrite, wire::kMaxPayload + 1)},
        {"length FFFFFFFF", Header(wire::kWrite, 0xFFFFFFFFu)},
        {"input above the window", Header(wire::kInput, wire::kInputWindow + 1)},
        {"empty input", Header(wire::kInput, 0)},
        {"control without a code", Header(wire::kControl, 3)},
        {"control input too long", Header(wire::kControl, 4 + wire::kMaxControlData + 1)},
        {"ack of 2 bytes", Header(wire::kAck, 2)},
        {"hello of 3 bytes", Header(wire::kHello, 3)},
        {"write answer of 4 bytes", Header(wire::kWriteDone, 4)},
        {"purge with data", Header(wire::kPurge, 1)},
        {"busy with data", Header(wire::kBusy, 1)},
        {"empty control answer", Header(wire::kControlDone, 0)},
    };
    // ParseFrame and FrameReader must agree on each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Frame f;
        size_t size = 0;
        EXPECT_EQ(wire::ParseFrame(c.bytes, &f, &size), wire::Parse::kBad);
        wire::FrameReader r;
        r.Feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.Next(&f), wire::Parse::kBad);
        // It stays bad, and keeps nothing of what comes after.
        const std::string more = Frame(wire::kPurgeDone, 1);
        // A good frame fed after the bad one is not parsed, and the reader keeps none of its
        // bytes.
        r.Feed(more.data(), more.size());
        EXPECT_EQ(r.Next(&f), wire::Parse::kBad);
        EXPECT_EQ(r.Buffered(), 0u);
    }
}

// --- the device through the client ---

TEST(UsbFront, WrittenBytesReachThePrinterAndItsAnswersComeBackAsInput) {
    // One device with both pipes, used in turn.
    Device dev;
    auto d = dev.Open();
    ASSERT_TRUE(d);
    // The printer answers these bytes with the single byte 12, which comes back on the same pipe
    // as input.
    const std::string data = "Hi\n" + Bytes("10 04 01");
    ASSERT_EQ(d->Write(data.data(), data.size()), IoError::kNone);
    // The printer has the bytes once the write is answered.
    EXPECT_EQ(dev.printer->Received(), data);
    // The printer already has the whole write once Write returns, because the front hands the
    // bytes over before the write's answer. Transferred then reports all 6 bytes.
    uint32_t transferred = 0;
    ASSERT_TRUE(d->Transferred(&transferred));
    EXPECT_EQ(transferred, data.size());
    EXPECT_EQ(ToHex(ReadBytes(*d, 1)), "12");
    EXPECT_EQ(dev.front->Stats(usb::kPrinterPipe).written, data.size());

    // The display pipe keeps what it gets and sends nothing; the printer sees none of it.
    auto display = dev.Open(usb::kDisplayPipe);
    ASSERT_TRUE(display);
    // A 50 ms read timeout keeps the empty read below short.
    ASSERT_TRUE(display->SetTimeouts(50, 500));
    // The literal is split so that the hex escape ends after 0C; written as one literal, the
    // escape would swallow the A, B and C as more hex digits.
    ASSERT_EQ(display->Write("\x0C"
                             "ABC",
                             4),
              IoError::kNone);
    EXPECT_EQ(dev.front->Written(usb::kDisplayPipe),
              "\x0C"
              "ABC");
    // The display's answer gives its byte count and, in hex, the newest bytes it took.
    EXPECT_EQ(dev.front->Control("usb display received"), "4 bytes, last: 0C 41 42 43");
    char buffer[16];
    // got starts at 99 so that a read leaving it untouched on timeout fails the check.
    size_t got = 99;
    EXPECT_EQ(display->Read(buffer, sizeof buffer, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
    // Still only the printer pipe's bytes: the display's write never reaches the printer.
    EXPECT_EQ(dev.printer->Received(), data);
}

TEST(UsbFront, StatusAndInformationFollowTheDeviceAndThePrinter) {
    // Lines are applied before the opens. info comes from the printer pipe; status is asked of
    // each pipe. "usb busy on" and power off raise both pipes' status, while "usb printer busy on"
    // and the printer's own conditions raise only the printer pipe's.
    const struct {
        std::vector<std::string> lines;
        uint16_t info, printerStatus, displayStatus;
    } cases[] = {
        {{}, 0x0001, 0x0000, 0x0000},
        {{"usb flow-capable on"}, 0x0003, 0x0000, 0x0000},
        {{"usb busy on"}, 0x0001, 0x0001, 0x0001},
        {{"usb printer busy on"}, 0x0001, 0x0001, 0x0000},
        {{"cover open"}, 0x0001, 0x0001, 0x0000},
        {{"paper receipt empty"}, 0x0001, 0x0001, 0x0000},
        {{"error mechanical"}, 0x0001, 0x0001, 0x0000},
        {{"power off"}, 0x0001, 0x0001, 0x0001},
        {{"cover open", "cover close"}, 0x0001, 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "healthy" : c.lines.back());
        // A fresh device for each case, so no switch carries over into the next one.
        Device dev;
        dev.Lines(c.lines);
        auto printer = dev.Open(usb::kPrinterPipe);
        auto display = dev.Open(usb::kDisplayPipe);
        ASSERT_TRUE(printer && display);
        uint16_t info = 0;
        ASSERT_TRUE(printer->DeviceInfo(&info));
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(StatusWord(*printer), c.printerStatus);
        EXPECT_EQ(StatusWord(*display), c.displayStatus);
    }
}

TEST(UsbFront, WritesEndAsTheDeviceAndThePrinterLet) {
    // flowOff makes the client call SetFlow(true) before the write; the trace's flow=off shows
    // that this call is what turns flow control off. A held write ends with kTimeout after the 50
    // ms write timeout, with whatever the device took by then.
    const std::string data = "ABCDEFGH";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool flowOff;  // switched off before the write
        IoError result;
        uint32_t transferred;
        std::string printed;  // what reached the printer
    } cases[] = {
        {"healthy", {}, false, IoError::kNone, 8, data},
        {"accept 3", {"usb accept 3"}, false, IoError::kTimeout, 3, "ABC"},
        {"accept more than written", {"usb accept 100"}, false, IoError::kNone, 8, data},
        {"accept 0", {"usb accept 0"}, false, IoError::kTimeout, 0, ""},
        {"stall", {"usb stall on"}, false, IoError::kTimeout, 0, ""},
        {"stall with flow off",
         {"usb flow-capable on", "usb stall on"},
         true,
         IoError::kTimeout,
         0,
         ""},
        {"busy, flow on", {"usb busy on"}, false, IoError::kTimeout, 0, ""},
        {"cover open, flow on",
         {"usb flow-capable on", "cover open"},
         false,
         IoError::kTimeout,
         0,
         ""},
        // Without flow control an offline printer's buffer takes the bytes.
        {"cover open, no flow control", {"cover open"}, false, IoError::kNone, 8, data},
        {"busy, flow off", {"usb flow-capable on", "usb busy on"}, true, IoError::kNone, 8, data},
        {"cover open, flow off",
         {"usb flow-capable on", "cover open"},
         true,
         IoError::kNone,
         8,
         data},
        {"busy display only", {"usb display busy on"}, false, IoError::kNone, 8, data},
        {"not ready", {"usb not-ready on"}, false, IoError::kNotReady, 0, ""},
        {"write fails", {"usb fail write on"}, false, IoError::kFailed, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device dev;
        dev.Lines(c.lines);
        auto d = dev.Open();
        ASSERT_TRUE(d);
        // Read 500 ms, write 50 ms: every held write in the table times out quickly.
        ASSERT_TRUE(d->SetTimeouts(500, 50));
        if (c.flowOff) {
            ASSERT_TRUE(d->SetFlow(true));
        }
        EXPECT_EQ(d->Write(data.data(), data.size()), c.result);
        uint32_t transferred = 99;
        ASSERT_TRUE(d->Transferred(&transferred));
        EXPECT_EQ(transferred, c.transferred);
        // What reached the printer must match the bytes the device reports as transferred, for
        // example exactly "ABC" under "usb accept 3".
        EXPECT_EQ(dev.printer->Received(), c.printed);
        // The trace tells the flow state each write met.
        EXPECT_EQ(dev.LastTrace(usb::kPrinterPipe, "write ")
                      .rfind(std::string("write 8 flow=") + (c.flowOff ? "off" : "on") + ":", 0),
                  0u)
            << dev.LastTrace(usb::kPrinterPipe, "write ");
    }
}

// A write held by the busy printer goes as soon as the printer can take it.
TEST(UsbFront, AHeldWriteGoesWhenThePrinterComesBack) {
    Device dev;
    // With flow control on, a flow-capable device holds writes while the cover is open. The 60 s
    // write timeout means only the cover closing can end this write within kBound.
    dev.Lines({"usb flow-capable on", "cover open"});
    auto d = dev.Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->SetTimeouts(500, 60000));
    auto write = dev.HeldWrite(*d);
    EXPECT_EQ(dev.printer->Received(), "");
    // This line is answered once the cover is closed, and the front then lets the held write go to
    // the printer.
    dev.Lines({"cover close"});
    ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(write.get(), IoError::kNone);
    EXPECT_EQ(dev.printer->Received(), "ABC");
}

TEST(UsbFront, FailSwitchesFailTheirRequestOnly) {
    using Calls = std::map<std::string, bool>;
    // Runs all five requests once and maps each name to whether it succeeded.
    const auto calls = [](usb::PipeDevice& d) {
        uint16_t w = 0;
        uint32_t n = 0;
        return Calls{{"status", d.Status(&w)},
                     {"info", d.DeviceInfo(&w)},
                     {"timeouts", d.SetTimeouts(500, 500)},
                     {"flow", d.SetFlow(false)},
                     {"transferred", d.Transferred(&n)}};
    };
    const struct {
        std::string request;
        const char* code;  // as the trace names it
    } cases[] = {{"status", "2220C4"},
                 {"info", "2220C0"},
                 {"timeouts", "222010"},
                 {"flow", "2220C8"},
                 {"transferred", "222100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Device dev;
        // "usb flow-capable on" is switched on so that SetFlow can succeed whenever its own fail
        // switch is off.
        dev.Lines({"usb flow-capable on", "usb fail " + c.request + " on"});
        auto d = dev.Open();
        ASSERT_TRUE(d);
        // Only the keys of this first run matter: the next line overwrites every value, so exactly
        // the named request is expected to fail.
        Calls expected = calls(*d);
        for (auto& [name, ok] : expected) ok = name != c.request;
        EXPECT_EQ(calls(*d), expected);
        // The failure is traced under the request's code and name.
        EXPECT_TRUE(dev.Traced(usb::kPrinterPipe,
                               "control " + std::string(c.code) + " " + c.request + ": failed"));
        // With the switch off, the very same connection succeeds at every request again.
        dev.Lines({"usb fail " + c.request + " off"});
        for (auto& [name, ok] : expected) ok = true;
        EXPECT_EQ(calls(*d), expected);
    }
}

TEST(UsbFront, TimeoutsThatFailToSetKeepTheOldOnes) {
    Device dev;
    auto d = dev.Open();
    ASSERT_TRUE(d);
    // This 50 ms write timeout must survive the failing call below.
    ASSERT_TRUE(d->SetTimeouts(500, 50));
    dev.Lines({"usb fail timeouts on", "usb stall on"});
    // The failed SetTimeouts leaves 50 ms in force, so the stalled write times out at once instead
    // of after 60 s.
    EXPECT_FALSE(d->SetTimeouts(500, 60000));
    // The write still ends after 50 ms at the device: the answer comes.
    EXPECT_EQ(d->Write("A", 1), IoError::kTimeout);
    EXPECT_EQ(dev.LastTrace(usb::kPrinterPipe, "control 222010"),
              "control 222010 timeouts: failed");
}

TEST(UsbFront, FlowControlSwitchesOnlyOnAFlowCapableDeviceAndAfterTheDelay) {
    Device dev;
    auto d = dev.Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->SetTimeouts(500, 50));
    // The device is not flow-capable yet, so SetFlow fails and the status stays zero.
    EXPECT_FALSE(d->SetFlow(true)) << "the device cannot switch flow control";
    EXPECT_EQ(StatusWord(*d), 0x0000);

    // With a 60 s delay the switch to flow off stays pending, so the write is still held by the
    // busy printer, and the pipe line shows the change as flow=on>off.
    dev.Lines({"usb flow-capable on", "usb flow-delay 60000", "usb busy on"});
    ASSERT_TRUE(d->SetFlow(true));
    EXPECT_EQ(StatusWord(*d), 0x0001) << "not in force yet";
    EXPECT_EQ(d->Write("A", 1), IoError::kTimeout) << "flow control still on";
    EXPECT_NE(dev.front->Control("usb printer").find(" flow=on>off "), std::string::npos)
        << dev.front->Control("usb printer");

    // With no delay, the switch is in force when the call returns: the status reads 0x0003, and
    // the write goes through although the printer is busy.
    dev.Lines({"usb flow-delay 0"});
    ASSERT_TRUE(d->SetFlow(true));
    EXPECT_EQ(StatusWord(*d), 0x0003);
    EXPECT_EQ(d->Write("B", 1), IoError::kNone);
    EXPECT_EQ(dev.printer->Received(), "B");

    // A 20 ms delay back to flow on: Eventually polls until the status is back to the busy-only
    // word, and the trace records when the switch took effect.
    dev.Lines({"usb flow-delay 20"});
    ASSERT_TRUE(d->SetFlow(false));
    EXPECT_TRUE(Eventually([&] { return StatusWord(*d) == 0x0001; }));
    EXPECT_EQ(dev.LastTrace(usb::kPrinterPipe, "flow control"), "flow control on in force");
}

TEST(UsbFront, PurgeIsCountedAndKeepsTheInput) {
    Device dev;
    auto d = dev.Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Write("AB", 2) == IoError::kNone);
    // The input is injected after the write, so it is still waiting when the purge comes.
    dev.Lines({"inject 12"});
    // Purge only counts and traces. The injected 12 can still be read afterwards, and the printer
    // keeps what it got before.
    d->Purge();
    EXPECT_EQ(dev.front->Stats(usb::kPrinterPipe).purges, 1u);
    EXPECT_EQ(dev.front->PipeTrace(usb::kPrinterPipe).back(), "purge");
    EXPECT_EQ(ToHex(ReadBytes(*d, 1)), "12");
    EXPECT_EQ(dev.printer->Received(), "AB");
}

TEST(UsbFront, EachPipeTakesOneClient) {
    Device dev;
    auto first = dev.Open();
    ASSERT_TRUE(first);
    // A second client on a taken pipe is refused with kBusy and counted; the display pipe stays
    // open to its own client.
    EXPECT_EQ(dev.OpenFails(), OpenError::kBusy);
    EXPECT_EQ(dev.front->Stats(usb::kPrinterPipe).refused, 1);
    auto display = dev.Open(usb::kDisplayPipe);
    EXPECT_TRUE(display);
    // The refused client did not disturb the one that has the pipe.
    EXPECT_EQ(first->Write("A", 1), IoError::kNone);
    // Closed and opened again at once: the pipe is free.
    first.reset();
    // first.reset() closed the connection, and the front noticed at once, so a new open on the
    // printer pipe succeeds without waiting.
    auto again = dev.Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Write("B", 1), IoError::kNone);
    EXPECT_EQ(dev.printer->Received(), "AB");
}

TEST(UsbFront, NoDeviceThereIsMissing) {
    Device dev;
    OpenError e = OpenError::kNone;
    // No socket file at all: kMissing.
    EXPECT_FALSE(usb::OpenSimPipe((dev.dir.path / "nothing").string(), usb::kPrinterPipe, &e));
    EXPECT_EQ(e, OpenError::kMissing);

    // A socket file nobody serves (a simulator that was killed).
    const std::string stale = (dev.dir.path / "stale").string();
    {
        // Bound but never listened on and then closed, this socket file refuses every connection,
        // and the client reports it as missing.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = wire::SocketPath(stale, usb::kPrinterPipe);
        std::memcpy(a.sun_path, p.data(), p.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    EXPECT_FALSE(usb::OpenSimPipe(stale, usb::kPrinterPipe, &e));
    EXPECT_EQ(e, OpenError::kMissing);

    // A device without its display pipe.
    dev.Lines({"usb display unplug"});
    // Unplugging only the display pipe leaves the printer pipe served.
    EXPECT_EQ(dev.OpenFails(usb::kDisplayPipe), OpenError::kMissing);
    EXPECT_TRUE(dev.Open(usb::kPrinterPipe));
}

// The device going away (unplugged, or the simulator gone) fails every call at once, a
// waiting read included; plugged again it serves a new opener.
TEST(UsbFront, ALostDeviceFailsEveryCall) {
    // Both ways of losing the device must fail a read that is waiting with a 60 s timeout, and
    // must do so within kBound.
    for (const char* how : {"unplug", "stop"}) {
        SCOPED_TRACE(how);
        Device dev;
        auto d = dev.Open();
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->SetTimeouts(60000, 60000));
        auto read = std::async(std::launch::async, [&] {
            char buffer[16];
            size_t got = 0;
            return d->Read(buffer, sizeof buffer, &got);
        });
        if (std::string(how) == "unplug") {
            // Unplugging removes the pipe's socket file, so nothing can connect to it anymore.
            dev.Lines({"usb unplug"});
            EXPECT_FALSE(fs::exists(dev.front->SocketPath(usb::kPrinterPipe)));
        } else {
            // Stop closes the connections and removes the socket files while the client still
            // holds its pipe.
            dev.front->Stop();
        }
        ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(read.get(), IoError::kFailed);
        uint16_t w = 0;
        uint32_t n = 0;
        EXPECT_EQ(d->Write("A", 1), IoError::kFailed);
        EXPECT_FALSE(d->Status(&w));
        EXPECT_FALSE(d->DeviceInfo(&w));
        EXPECT_FALSE(d->SetFlow(true));
        EXPECT_FALSE(d->Transferred(&n));
        EXPECT_FALSE(d->SetTimeouts(100, 100));
        // Purge gives no result; it must simply return on the lost device.
        d->Purge();
        char buffer[4];
        // got starts at 9 so that the check shows a failed read sets it to zero.
        size_t got = 9;
        EXPECT_EQ(d->Read(buffer, sizeof buffer, &got), IoError::kFailed);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(dev.OpenFails(), OpenError::kMissing);
        EXPECT_EQ(dev.printer->Received(), "");
    }

    Device dev;
    // Plugging the pipe back in serves it again, and a new opener works.
    dev.Lines({"usb unplug", "usb plug"});
    auto d = dev.Open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Write("A", 1), IoError::kNone);
    EXPECT_EQ(dev.printer->Received(), "A");
}

TEST(UsbFront, CancelEndsAWaitingWriteAndRead) {
    Device dev;
    // With the stall on, the write is held, and only a cancel or the 60 s timeout can end it.
    dev.Lines({"usb stall on"});
    auto d = dev.Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->SetTimeouts(60000, 60000));
    auto write = dev.HeldWrite(*d);
    d->Cancel();
    ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(write.get(), IoError::kTimeout);
    // A cancelled write ends as a timeout with 0 bytes taken, and the trace marks it as cancelled.
    EXPECT_EQ(dev.LastTrace(usb::kPrinterPipe, "write "), "write 3 flow=on: timeout 0 (cancelled)");
    uint32_t n = 99;
    ASSERT_TRUE(d->Transferred(&n));
    EXPECT_EQ(n, 0u);

    // The read waits for input that never comes, with its 60 s timeout.
    auto read = std::async(std::launch::async, [&] {
        char buffer[16];
        size_t got = 99;
        const IoError e = d->Read(buffer, sizeof buffer, &got);
        return std::make_pair(e, got);
    });
    // A cancel ends the read that waits when it comes; one made before the read began
    // leaves it alone, hence again until it ended.
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end) {
        d->Cancel();
    }
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(read.get(), std::make_pair(IoError::kTimeout, size_t{0}));

    // The pipe still works.
    dev.Lines({"usb stall off"});
    // After both cancels the connection still carries writes.
    EXPECT_EQ(d->Write("D", 1), IoError::kNone);
    EXPECT_EQ(dev.printer->Received(), "D");
}

// A request waiting for its answer holds up other requests, never a read.
TEST(UsbFront, ReadsGoOnWhileAWriteWaits) {
    Device dev;
    // The stall holds the write. The status request then waits behind it, because a client sends
    // one request at a time.
    dev.Lines({"usb stall on"});
    auto d = dev.Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->SetTimeouts(60000, 60000));
    auto write = dev.HeldWrite(*d);
    auto status = std::async(std::launch::async, [&] { return StatusWord(*d); });
    // Input injected while the write waits still reaches the client, and the write stays pending
    // meanwhile.
    dev.Lines({"inject 12 34"});
    EXPECT_EQ(ToHex(ReadBytes(*d, 2)), "12 34");
    EXPECT_TRUE(dev.front->Stats(usb::kPrinterPipe).writePending);
    dev.Lines({"usb stall off"});
    // Once the stall is off, the write completes first and then the status request is answered.
    ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(write.get(), IoError::kNone);
    ASSERT_EQ(status.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(status.get(), 0x0000);
    EXPECT_EQ(dev.printer->Received(), "ABC");
}

// More input than the client's buffer holds waits at the device: nothing is lost.
TEST(UsbFront, InputBeyondTheClientsBufferArrivesWhole) {
    Device dev;
    auto d = dev.Open();
    ASSERT_TRUE(d);
    std::string sent;
    // 100 chunks of 1000 bytes make 100000 bytes, which must exceed one input window, as the
    // assert below checks.
    for (int chunk = 0; chunk < 100; ++chunk) {
        std::string bytes(1000, '\0');
        // Each byte depends on its position in the whole stream modulo 251, so a lost, doubled or
        // reordered chunk breaks the comparison.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((sent.size() + i) % 251);
        // The bytes are injected straight into the printer, with no client request involved.
        ASSERT_EQ(dev.printer->Control("inject " + ToHex(bytes)), "ok");
        sent += bytes;
    }
    ASSERT_GT(sent.size(), wire::kInputWindow);
    const std::string got = ReadBytes(*d, sent.size());
    EXPECT_EQ(got.size(), sent.size());
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing 100 KB of bytes.
    EXPECT_TRUE(got == sent);
    // None of the input was dropped: it stayed pending at the front within kMaxPendingInput until
    // the client took it.
    EXPECT_EQ(dev.front->Stats(usb::kPrinterPipe).droppedInput, 0u);
}

// A write longer than a frame travels in parts; Transferred counts the whole write.
TEST(UsbFront, LongWritesTravelInParts) {
    Device dev;
    auto d = dev.Open(usb::kDisplayPipe);
    ASSERT_TRUE(d);
    // Two full frames and 100 more bytes travel as three parts, and the display pipe counts each
    // part as a write.
    std::string data(2 * wire::kMaxPayload + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    ASSERT_EQ(d->Write(data.data(), data.size()), IoError::kNone);
    const auto stats = dev.front->Stats(usb::kDisplayPipe);
    EXPECT_EQ(stats.written, data.size());
    EXPECT_EQ(stats.writes, 3u);
    // Only the newest kMaxWrittenKept bytes are kept; the substr assumes data is at least that
    // long.
    EXPECT_TRUE(dev.front->Written(usb::kDisplayPipe) ==
                data.substr(data.size() - UsbFront::kMaxWrittenKept));
}

// Transferred after a write that went in parts counts the parts before the one that
// stopped; a count the device cannot have taken fails the write.
TEST(UsbFront, TheClientCountsTheWholeWrite) {
    // The device answers the full-size part as taken whole. For the 10-byte tail it sends result
    // byte 2 with 3 bytes taken, which the client turns into kTimeout. Any other write is answered
    // with one byte more than it sent, and the transferred request with 3.
    FakeDevice fake(kHello, false, [](const wire::Frame& f) -> std::string {
        if (f.type == wire::kWrite && f.payload.size() == wire::kMaxPayload) {
            return Frame(wire::kWriteDone, f.seq, std::string(1, '\0') + U32(wire::kMaxPayload));
        }
        if (f.type == wire::kWrite && f.payload.size() == 10) {
            return Frame(wire::kWriteDone, f.seq, std::string(1, '\2') + U32(3));
        }
        if (f.type == wire::kWrite) {  // takes one more than it got
            return Frame(wire::kWriteDone, f.seq,
                         std::string(1, '\0') + U32(static_cast<uint32_t>(f.payload.size() + 1)));
        }
        // The control request's code is the first 4 bytes of its payload.
        if (f.type == wire::kControl && wire::GetU32(f.payload, 0) == usb::kCtlTransferred) {
            return Frame(wire::kControlDone, f.seq, std::string(1, '\1') + U32(3));
        }
        return "";
    });
    OpenError e = OpenError::kFailed;
    auto d = usb::OpenSimPipe(fake.path, usb::kPrinterPipe, &e);
    ASSERT_TRUE(d);
    // This one write travels as a full-size part followed by a 10-byte tail.
    const std::string data(wire::kMaxPayload + 10, 'x');
    EXPECT_EQ(d->Write(data.data(), data.size()), IoError::kTimeout);
    uint32_t n = 0;
    ASSERT_TRUE(d->Transferred(&n));
    // The device's own count of 3 for the stopped part, plus the kMaxPayload bytes of the part
    // before it.
    EXPECT_EQ(n, wire::kMaxPayload + 3);
    // The device claims 6 bytes taken out of 5 sent, a count it cannot have, so the write fails.
    EXPECT_EQ(d->Write("ABCDE", 5), IoError::kFailed);
}

// Bad frames from a client end its connection; the device goes on serving.
TEST(UsbFront, BadFramesFromAClientCloseItsConnection) {
    Device dev;
    // The stall keeps the first write unanswered, so in the last case the second request arrives
    // before its answer.
    dev.Lines({"usb stall on"});
    // Each raw connection gets the greeting first and is read past it before the bad bytes are
    // sent.
    const std::string hello = Frame(wire::kHello, 0, std::string("\x01\x00", 2));
    const std::string write = Frame(wire::kWrite, 1, "A");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "\x7F garbage"},
        {"oversized write", Header(wire::kWrite, wire::kMaxPayload + 1)},
        {"length FFFFFFFF", Header(wire::kWrite, 0xFFFFFFFFu)},
        {"a frame of the device", hello},
        {"ack of input never sent", Frame(wire::kAck, 0, U32(1))},
        {"request without a number", Frame(wire::kControl, 0, U32(usb::kCtlStatus))},
        {"second request before the answer", write + Frame(wire::kWrite, 2, "B")},
    };
    // Every case has a connection of its own, and the device must close it and trace why.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient raw;
        ASSERT_TRUE(raw.ConnectLocal(dev.front->SocketPath(usb::kPrinterPipe)));
        EXPECT_EQ(raw.Read(hello.size()), hello);
        ASSERT_TRUE(raw.Send(c.bytes));
        EXPECT_TRUE(raw.WaitClosed());
        EXPECT_EQ(dev.LastTrace(usb::kPrinterPipe, "closed"), "closed (bad frame from the client)");
    }
    // The held "A" of the last case went away with its connection and never reached the printer.
    EXPECT_EQ(dev.printer->Received(), "");

    // A request that comes a byte at a time is answered as a whole one.
    dev.Lines({"usb stall off"});
    // With the stall off, the next client is served as usual.
    StreamClient raw;
    ASSERT_TRUE(raw.ConnectLocal(dev.front->SocketPath(usb::kPrinterPipe)));
    EXPECT_EQ(raw.Read(hello.size()), hello);
    // Two requests, sent back to back one byte at a time, must each be answered as a whole.
    const std::string request = Frame(wire::kControl, 7, U32(usb::kCtlDeviceInfo)) + write;
    for (char ch : request) ASSERT_TRUE(raw.Send(std::string_view(&ch, 1)));
    // The control answer carries a 3-byte payload, and the write answer 5 bytes: result 0 and a
    // count of 1.
    EXPECT_EQ(raw.Read(wire::kHeaderSize + 3),
              Frame(wire::kControlDone, 7, std::string("\x01\x01\x00", 3)));
    EXPECT_EQ(raw.Read(wire::kHeaderSize + 5),
              Frame(wire::kWriteDone, 1, std::string(1, '\0') + U32(1)));
    EXPECT_EQ(dev.printer->Received(), "A");
}

// Bad frames from a device fail the client's calls; a refusing or odd device fails the open.
TEST(UsbFront, BadFramesFromADeviceFailTheClient) {
    const std::string& hello = kHello;
    const struct {
        const char* name;
        std::string script;  // what the device sends on connect
        OpenError open;
    } cases[] = {
        {"garbage", hello + "\xFF\xFF", OpenError::kNone},
        {"oversized input", hello + Header(wire::kInput, 0x7FFFFFFF), OpenError::kNone},
        {"a request from the device", hello + Frame(wire::kPurge, 1), OpenError::kNone},
        {"busy", Frame(wire::kBusy, 0), OpenError::kBusy},
        {"other version", Frame(wire::kHello, 0, std::string("\x02\x00", 2)), OpenError::kFailed},
        {"other pipe", Frame(wire::kHello, 0, std::string("\x01\x01", 2)), OpenError::kFailed},
        {"bad greeting", "\xFF", OpenError::kFailed},
        {"closed at once", "", OpenError::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake closes after its greeting only when the open is expected to fail. For the cases
        // that open, the connection stays up, so the client's failure can only come from the bad
        // bytes it receives.
        FakeDevice fake(c.script, c.open != OpenError::kNone);
        OpenError e = OpenError::kNone;
        auto d = usb::OpenSimPipe(fake.path, usb::kPrinterPipe, &e);
        EXPECT_EQ(e, c.open);
        EXPECT_EQ(d != nullptr, c.open == OpenError::kNone);
        if (!d) continue;
        std::string got;
        char buffer[256];
        IoError r = IoError::kNone;
        // Reads continue until one fails, for at most 40 tries.
        for (int i = 0; i < 40 && r != IoError::kFailed; ++i) {
            size_t n = 0;
            r = d->Read(buffer, sizeof buffer, &n);
            got.append(buffer, n);
        }
        EXPECT_EQ(r, IoError::kFailed);
        // Whatever the bad device sent, the client hands out no more than one input window of it.
        EXPECT_LE(got.size(), wire::kInputWindow);
        uint16_t w = 0;
        EXPECT_FALSE(d->Status(&w));
    }
}

// possim --usb: the ready line, the device through the client, control lines on the
// socket, the sockets removed at the end; killed, it leaves the client failing.
TEST(UsbFront, PossimServesTheDevice) {
    // The programs harness gives the test its own folder and spawns the binaries.
    testenv::Programs programs("possim-usb");
    const std::string path = (programs.dir / "dev").string();
    const std::string control = (programs.dir / "ctl").string();
    // start spawns possim serving the device and a control socket, waits for the first stdout
    // line, and checks that this ready line names both pipe sockets.
    const auto start = [&] {
        programs.possim = programs.Spawn("possim", {"--usb", path, "--control", control},
                                         programs.dir / "possim.out", programs.dir / "possim.err");
        std::string out;
        EXPECT_TRUE(testenv::Programs::WaitUntil([&] {
            return (out = testenv::ReadFile(programs.dir / "possim.out")).find('\n') !=
                   std::string::npos;
        })) << testenv::ReadFile(programs.dir / "possim.err");
        EXPECT_EQ(out, "possim: usb device " + path + " (printer pipe " + path +
                           ".qx, display pipe " + path + ".ld), control " + control + "\n");
    };
    start();
    // The error pointer may be null when the reason for a failure is not wanted.
    auto d = usb::OpenSimPipe(path, usb::kPrinterPipe, nullptr);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Write("\x10\x04\x01", 3), IoError::kNone);
    EXPECT_EQ(ToHex(ReadBytes(*d, 1)), "12");
    {
        StreamClient ctl;
        ASSERT_TRUE(ctl.ConnectLocal(control));
        // Both lines go out at once, and their answers come back in order: "ok", then the printer
        // pipe's line, which already shows the busy status.
        ASSERT_TRUE(ctl.Send("usb busy on\nusb printer\n"));
        EXPECT_EQ(ctl.Line(), "ok");
        EXPECT_EQ(ctl.Line().rfind("plugged=yes client=yes info=0001 status=0001 ", 0), 0u);
        EXPECT_EQ(StatusWord(*d), 0x0001);
        // quit is answered "ok", possim then exits with 0 and removes both socket files, and the
        // client's next read fails.
        ASSERT_TRUE(ctl.Send("quit\n"));
        EXPECT_EQ(ctl.Line(), "ok");
    }
    EXPECT_EQ(programs.Exited(programs.possim), 0);
    EXPECT_FALSE(fs::exists(path + ".qx"));
    EXPECT_FALSE(fs::exists(path + ".ld"));
    char buffer[4];
    size_t got = 0;
    EXPECT_EQ(d->Read(buffer, sizeof buffer, &got), IoError::kFailed);

    // Killed, it leaves its sockets behind: the client fails, an open finds nothing, and
    // the next possim takes the paths over.
    start();
    // A fresh client for the second possim, which is about to be killed.
    d = usb::OpenSimPipe(path, usb::kPrinterPipe, nullptr);
    ASSERT_TRUE(d);
    ASSERT_EQ(::kill(programs.possim, SIGKILL), 0);
    // The harness reports a death by signal as 128 plus the signal number.
    EXPECT_EQ(programs.Exited(programs.possim), 128 + SIGKILL);
    EXPECT_EQ(d->Write("A", 1), IoError::kFailed);
    OpenError e = OpenError::kNone;
    // The socket file is still there but nobody serves it, so the open reports the device as
    // missing.
    EXPECT_FALSE(usb::OpenSimPipe(path, usb::kPrinterPipe, &e));
    EXPECT_EQ(e, OpenError::kMissing);
    // A new possim replaces the stale socket files on the same paths and serves the display pipe.
    start();
    EXPECT_TRUE(usb::OpenSimPipe(path, usb::kDisplayPipe, nullptr));
    // SIGTERM lets possim end with exit code 0.
    ASSERT_EQ(::kill(programs.possim, SIGTERM), 0);
    EXPECT_EQ(programs.Exited(programs.possim), 0);
}

}  // namespace
}  // namespace sim
