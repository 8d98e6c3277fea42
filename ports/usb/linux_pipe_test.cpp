// The Linux backends without USB hardware: opening by port name, the usblp pipe over a
// pseudo-terminal and a socket pair, the usbfs pipe over a scripted transfer layer, the
// status mapping and the descriptor walk.
#include "ports/usb/linux_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ports/usb/linux_pipe_internal.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/usb_descriptors.h"

namespace {

using usb::DescriptorWalk;
using usb::IoError;
using usb::OpenError;
using usb::PipeDevice;
using usb::PipeEndpoints;

// Writing to a stand-in whose other end closed must give an error, not end the process.
const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

// A generous bound on waits for the far end of a stand-in, so that a fault fails the
// test instead of hanging it.
constexpr int kPeerWaitMs = 30000;
// A time-out long enough that only Cancel can end the call in a test run.
constexpr DWORD kLongMs = 600000;

// Byte i is (7i + i/251) mod 256. The i/251 term breaks the 256-byte period of 7i, so a block read
// 256 bytes too early or too late does not compare equal. For example, byte 256 is 1793 & 0xFF =
// 0x01, while byte 0 is 0x00.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Reads from `fd` until `size` bytes came (or the peer wait ran out).
std::string ReadExactly(int fd, size_t size) {
    std::string got;
    char buf[4096];
    while (got.size() < size) {
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or fails ends the loop with what came so far, so the caller's
        // comparison fails instead of the test hanging.
        if (::poll(&p, 1, kPeerWaitMs) <= 0) break;
        // Asks only for the bytes still missing, so nothing past `size` is taken from the
        // descriptor and lost.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, size - got.size()));
        // 0 is end of file (the other end closed) and a negative value is an error; both end the
        // loop with a short string.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Everything `fd` holds now, without waiting.
std::string ReadAvailable(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        // MSG_DONTWAIT makes recv return -1 as soon as nothing is queued, which ends the loop
        // without blocking; recv needs a socket, so this is used on the socket pair's peer.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// ---------------------------------------------------------------------------------------
// Opening

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable local array,
        // not a string literal.
        char name[] = "/tmp/usb_linux_test.XXXXXX";
        path_ = ::mkdtemp(name);
    }
    // Removes the directory with everything a test put into it, such as the lp0 file.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The slave side of a raw pseudo-terminal: a character device the usblp backend opens
// through its own path, with the master as the far end.
class Pty {
  public:
    Pty() {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // On any failure slave_ stays empty, which each user checks with ASSERT_FALSE before
        // opening it.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        // Raw mode turns off echo and line editing, so bytes such as 0x00, 0xff and \n pass
        // through unchanged in both directions.
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        // The slave's path, which the backend opens by name just as it would a printer node.
        slave_ = ::ptsname(master_);
    }
    // Only the master is held here; the slave is opened and closed by the pipe under test.
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }

  private:
    int master_ = -1;
    std::string slave_;
};

// Each name must fail to open with the listed error. Names with the usbfs: prefix are expected to
// reach the usbfs backend, and other paths the usblp one.
TEST(LinuxPipeOpen, ErrorsByPortName) {
    TempDir dir;
    // A regular file where a device node is expected.
    const std::string file = dir.Path() + "/lp0";
    // Known content lets the end of the test check that no failed open wrote to or truncated the
    // file.
    std::ofstream(file) << "not a device";
    // A real character device that is not a printer, for the case of the display pipe on usblp.
    Pty pty;
    ASSERT_FALSE(pty.SlavePath().empty());

    struct Case {
        std::string portName;
        usb::Pipe pipe;
        OpenError expected;
    };
    const Case cases[] = {
        {dir.Path() + "/missing", usb::kPrinterPipe, OpenError::kMissing},
        {"usbfs:" + dir.Path() + "/missing", usb::kPrinterPipe, OpenError::kMissing},
        {"usbfs:" + dir.Path() + "/missing", usb::kDisplayPipe, OpenError::kMissing},
        {"usbfs:", usb::kPrinterPipe, OpenError::kMissing},
        // Something that is there but is no device: a configuration error, not an
        // absent printer.
        {dir.Path(), usb::kPrinterPipe, OpenError::kFailed},
        {file, usb::kPrinterPipe, OpenError::kFailed},
        {"usbfs:" + dir.Path(), usb::kPrinterPipe, OpenError::kFailed},
        {"usbfs:" + file, usb::kPrinterPipe, OpenError::kFailed},
        // A character device without USB descriptors.
        {"usbfs:/dev/null", usb::kPrinterPipe, OpenError::kFailed},
        // usblp has no display pipe.
        {pty.SlavePath(), usb::kDisplayPipe, OpenError::kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portName + " pipe " + std::to_string(c.pipe));
        // Starts at kNone so that a backend which returns null without setting the error fails the
        // check.
        OpenError error = OpenError::kNone;
        // No test opener is set in this file, so each name goes through usb::Opener() to the Linux
        // backends.
        auto device = usb::Opener().Open(c.portName, c.pipe, &error);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(error, c.expected);
    }
    // Reading the file back shows that no open attempt changed it.
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a device");
}

TEST(LinuxPipeOpen, UsblpPathCarriesBytesBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    // Starts at kFailed so that a success which leaves the error unset is caught.
    OpenError error = OpenError::kFailed;
    auto device = usb::Opener().Open(pty.SlavePath(), usb::kPrinterPipe, &error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(error, OpenError::kNone);
    // kPeerWaitMs for both time-outs: long enough that a slow machine does not end Write or Read
    // early, and bounded so that a fault fails instead of hanging.
    ASSERT_TRUE(device->SetTimeouts(kPeerWaitMs, kPeerWaitMs));

    // 12 bytes with a NUL and 0xff inside; the explicit length keeps the constructor from stopping
    // at the NUL.
    const std::string out("\x1b@receipt\x00\xff\n", 12);
    EXPECT_EQ(device->Write(out.data(), out.size()), IoError::kNone);
    EXPECT_EQ(ReadExactly(pty.Master(), out.size()), out);

    // Three bytes, one of them NUL, sent by the far end as the printer's answer.
    const std::string in("\x14\x00\x0f", 3);
    ASSERT_EQ(::write(pty.Master(), in.data(), in.size()), 3);
    std::string got;
    char buf[16];
    // Read may return the input in pieces, so it loops until all 3 bytes came; each call must
    // succeed.
    while (got.size() < in.size()) {
        size_t n = 0;
        ASSERT_EQ(device->Read(buf, sizeof buf, &n), IoError::kNone);
        got.append(buf, n);
    }
    EXPECT_EQ(got, in);

    // A device that does not answer the printer's status request is not reported ready.
    uint16_t word = 0xABCD;
    EXPECT_FALSE(device->Status(&word));
}

// ---------------------------------------------------------------------------------------
// The usblp pipe over a socket pair: the far end plays the printer.

class UsblpPipe : public ::testing::Test {
  protected:
    // The pipe gets fds[0] and the test keeps fds[1] as the printer's end.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // A small send buffer makes a 1 MiB write fill the socket quickly, so writes reach their
        // time-outs with only part taken.
        const int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // The usblp pipe needs a non-blocking descriptor.
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        peer_ = fds[1];
        OpenError error = OpenError::kFailed;
        // From here device_ owns fds[0] and closes it, on failure too.
        device_ = usb::lx::MakeUsblpPipe(fds[0], &error);
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(error, OpenError::kNone);
    }
    // Closes the peer unless a test already did.
    void TearDown() override { ClosePeer(); }
    // Sets peer_ to -1 so that the second call, from TearDown after a test closed it, does
    // nothing.
    void ClosePeer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    uint32_t Transferred() {
        // 0xFFFFFFFF as the start value exposes a Transferred that returns true without writing
        // the count.
        uint32_t n = 0xFFFFFFFF;
        EXPECT_TRUE(device_->Transferred(&n));
        return n;
    }

    int peer_ = -1;
    std::unique_ptr<PipeDevice> device_;
};

TEST_F(UsblpPipe, TimedOutWriteReportsExactlyWhatWent) {
    // 1 MiB is far beyond what the small socket buffers hold, so the write cannot finish while
    // nobody reads.
    const std::string data = Pattern(1 << 20);
    // 20 ms write time-out; no read happens here.
    ASSERT_TRUE(device_->SetTimeouts(0, 20));
    EXPECT_EQ(device_->Write(data.data(), data.size()), IoError::kTimeout);
    // The count must lie strictly between 0 and the full size: whatever the buffers held when the
    // time-out came.
    const uint32_t went = Transferred();
    EXPECT_GT(went, 0u);
    EXPECT_LT(went, data.size());
    // The peer must hold exactly the first `went` bytes: none lost, none extra.
    EXPECT_EQ(ReadAvailable(peer_), data.substr(0, went));

    // Once the device took that, the next write goes on and again reports what went.
    ASSERT_EQ(device_->Write(data.data(), data.size()), IoError::kTimeout);
    // The peer was drained above, so this write starts again from the beginning of data and its
    // count is measured from byte 0.
    const uint32_t second = Transferred();
    EXPECT_EQ(ReadAvailable(peer_), data.substr(0, second));
}

TEST_F(UsblpPipe, NothingTakenBeforeTheTimeOut) {
    const std::string data = Pattern(1 << 20);
    // Zero write time-out: a write takes what fits at once and then times out.
    ASSERT_TRUE(device_->SetTimeouts(0, 0));
    // The first write fills the empty buffers, so it must take some bytes before timing out.
    ASSERT_EQ(device_->Write(data.data(), data.size()), IoError::kTimeout);
    ASSERT_GT(Transferred(), 0u);
    // The buffers are still full, so nothing fits: the count must be 0, not the previous write's
    // count.
    EXPECT_EQ(device_->Write("x", 1), IoError::kTimeout);
    EXPECT_EQ(Transferred(), 0u);
}

TEST_F(UsblpPipe, WriteEndsWhenTheDeviceTookEverything) {
    const std::string data = Pattern(1 << 20);
    std::string got;
    // The printer thread reads at the same time, so the 1 MiB can drain through the small buffers.
    std::thread printer([&] { got = ReadExactly(peer_, data.size()); });
    // kLongMs keeps the time-out from ending the write; only completion can end it.
    ASSERT_TRUE(device_->SetTimeouts(0, kLongMs));
    EXPECT_EQ(device_->Write(data.data(), data.size()), IoError::kNone);
    printer.join();
    EXPECT_EQ(got, data);
    // A zero-length write has nothing to send and must succeed at once.
    EXPECT_EQ(device_->Write(data.data(), 0), IoError::kNone);
}

TEST_F(UsblpPipe, ReadsAtMostCapacityAndTimesOutWhenNothingCame) {
    // Zero read time-out: Read returns at once with what is queued.
    ASSERT_TRUE(device_->SetTimeouts(0, 0));
    char buf[8];
    // 99 shows whether a timed-out Read sets *got to 0.
    size_t got = 99;
    EXPECT_EQ(device_->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);

    // 10 bytes are queued at once; reads of capacity 4 must give 4, 4 and 2 in that order.
    ASSERT_EQ(::write(peer_, "0123456789", 10), 10);
    std::string all;
    for (size_t expected : {4u, 4u, 2u}) {
        ASSERT_EQ(device_->Read(buf, 4, &got), IoError::kNone);
        EXPECT_EQ(got, expected);
        all.append(buf, got);
    }
    EXPECT_EQ(all, "0123456789");
    // All 10 bytes were consumed, so the pipe is empty again.
    EXPECT_EQ(device_->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
}

TEST_F(UsblpPipe, PurgeDropsPendingInput) {
    // Input that arrived before Purge.
    ASSERT_EQ(::write(peer_, "stale", 5), 5);
    // Purge must discard the 5 queued bytes, so the zero-time-out read after it finds nothing.
    device_->Purge();
    ASSERT_TRUE(device_->SetTimeouts(0, 0));
    char buf[8];
    size_t got = 99;
    EXPECT_EQ(device_->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
}

TEST_F(UsblpPipe, GoneDevice) {
    // Closing the far end plays an unplugged printer.
    ClosePeer();
    ASSERT_TRUE(device_->SetTimeouts(0, kLongMs));
    // A send to a closed peer fails, with SIGPIPE ignored above; it must give kFailed at once
    // rather than waiting out kLongMs.
    EXPECT_EQ(device_->Write("x", 1), IoError::kFailed);
    // The end of data is no input, and no error either (a zero-length packet on usblp).
    char buf[4];
    size_t got = 99;
    ASSERT_TRUE(device_->SetTimeouts(0, 0));
    EXPECT_EQ(device_->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
}

TEST_F(UsblpPipe, CancelEndsWaitingCallsAndLaterOnes) {
    // Both time-outs at kLongMs, so only Cancel can end the calls within the test run.
    ASSERT_TRUE(device_->SetTimeouts(kLongMs, kLongMs));
    const std::string data = Pattern(1 << 20);
    IoError writeResult = IoError::kNone, readResult = IoError::kNone;
    // The writer blocks once the buffers are full; the reader blocks because the peer sends
    // nothing.
    std::thread writer([&] { writeResult = device_->Write(data.data(), data.size()); });
    std::thread reader([&] {
        char buf[4];
        size_t got = 0;
        readResult = device_->Read(buf, sizeof buf, &got);
    });
    // Cancel may come before either thread starts its call; the signal stays raised, so the calls
    // end either way.
    device_->Cancel();
    writer.join();
    reader.join();
    // A cancelled call reports kTimeout, not kFailed.
    EXPECT_EQ(writeResult, IoError::kTimeout);
    EXPECT_EQ(readResult, IoError::kTimeout);
    // Whatever the cancelled write took is counted exactly.
    EXPECT_EQ(ReadAvailable(peer_), data.substr(0, Transferred()));

    // A write after Cancel ends at once without sending a byte, and reports 0.
    EXPECT_EQ(device_->Write(data.data(), data.size()), IoError::kTimeout);
    EXPECT_EQ(Transferred(), 0u);
    EXPECT_EQ(ReadAvailable(peer_), "");
}

// ---------------------------------------------------------------------------------------
// The usbfs pipe over a scripted transfer layer.

struct Call {
    char kind;  // 'o' bulk out, 'i' bulk in, 'c' control, 'h' clear halt
    uint8_t endpoint;
    // length is what the pipe asked the transport for; timeoutMs is the time-out it passed.
    uint32_t length;
    uint32_t timeoutMs;
    // Only control calls fill the last three fields.
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t index = 0;
};

// A scripted UsbfsTransport that records each call in `calls` and each byte the device took in
// `written`.
class FakeTransport : public usb::lx::UsbfsTransport {
  public:
    // Results the next calls give; an empty script: bulk OUT takes all, bulk IN times out.
    struct Out {
        int rc;
        uint32_t moved;  // bytes the device took
    };
    // Each call takes the front entry of its deque; when a deque is empty, the default named above
    // applies.
    std::deque<Out> outResults;
    std::deque<int> inResults, controlResults;
    std::deque<std::string> inData;
    // 0x18 is selected (0x10) with no error (0x08), which StatusWordFrom1284 maps to 0, not busy.
    uint8_t portStatus = 0x18;
    // A bulk IN without data waits out its time-out, as usbfs does.
    bool inWaits = false;
    // Both point at the fixture's members, which the fixture destroys after `device` and so after
    // this transport.
    std::vector<Call>* calls;
    std::string* written;

    FakeTransport(std::vector<Call>* c, std::string* w) : calls(c), written(w) {}

    int BulkOut(uint8_t ep, const void* data, uint32_t length, uint32_t timeoutMs,
                const usb::lx::CancelSignal&, uint32_t* moved) override {
        calls->push_back({'o', ep, length, timeoutMs});
        // Default: the whole length taken and the transfer completed.
        Out out{0, length};
        if (!outResults.empty()) {
            out = outResults.front();
            outResults.pop_front();
        }
        *moved = std::min(out.moved, length);
        // `written` gets exactly the bytes reported as taken, so a test can compare it with a
        // prefix of the data.
        written->append(static_cast<const char*>(data), *moved);
        return out.rc;
    }
    int BulkIn(uint8_t ep, void* data, uint32_t length, uint32_t timeoutMs) override {
        calls->push_back({'i', ep, length, timeoutMs});
        // Scripted data is served before any scripted result.
        if (!inData.empty()) {
            std::string d = inData.front();
            inData.pop_front();
            // Copies at most `length` bytes but returns the packet's full size.
            std::memcpy(data, d.data(), std::min<size_t>(d.size(), length));
            return static_cast<int>(d.size());
        }
        // Sleeps only when no result is scripted, so a scripted ending returns at once.
        if (inResults.empty() && inWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        // -ETIMEDOUT by default: an empty script means no data came.
        return Next(inResults, -ETIMEDOUT);
    }
    int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void* data,
                  uint16_t length, uint32_t timeoutMs) override {
        calls->push_back({'c', 0, length, timeoutMs, requestType, request, index});
        // Default 1: the one-byte port status was received.
        const int rc = Next(controlResults, 1);
        // Only a one-byte success writes the status; any other result leaves the buffer untouched.
        if (rc == 1) *static_cast<uint8_t*>(data) = portStatus;
        return rc;
    }
    // Recorded with length and time-out 0; a clear-halt always succeeds here.
    int ClearHalt(uint8_t ep) override {
        calls->push_back({'h', ep, 0, 0});
        return 0;
    }

  private:
    static int Next(std::deque<int>& script, int otherwise) {
        if (script.empty()) return otherwise;
        const int rc = script.front();
        script.pop_front();
        return rc;
    }
};

class UsbfsPipe : public ::testing::Test {
  protected:
    // 0x82 has bit 7 set, the IN direction, and 0x01 is OUT. Interface 2 rather than 0 lets a
    // check see that a control request's index carries the interface.
    static constexpr uint8_t kOut = 0x01, kIn = 0x82, kInterface = 2;

    // Builds what the descriptor walk would give: OUT 0x01 with 64-byte packets and, unless withIn
    // is false, IN 0x82.
    void Open(usb::Pipe pipe, bool withIn = true) {
        PipeEndpoints ep;
        ep.interfaceNumber = kInterface;
        ep.outAddress = kOut;
        ep.outMaxPacket = 64;
        if (withIn) {
            ep.inAddress = kIn;
            ep.inMaxPacket = 64;
        }
        auto t = std::make_unique<FakeTransport>(&calls, &written);
        // A borrowed pointer: after the move the pipe owns the transport, and tests set scripts
        // through this.
        fake = t.get();
        OpenError error = OpenError::kFailed;
        device = usb::lx::MakeUsbfsPipe(std::move(t), ep, pipe, &error);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(error, OpenError::kNone);
    }
    uint32_t Transferred() {
        uint32_t n = 0xFFFFFFFF;
        EXPECT_TRUE(device->Transferred(&n));
        return n;
    }
    // The requested lengths of the recorded calls of one kind, in call order.
    std::vector<uint32_t> Lengths(char kind) const {
        std::vector<uint32_t> v;
        for (const Call& c : calls)
            if (c.kind == kind) v.push_back(c.length);
        return v;
    }

    std::vector<Call> calls;
    std::string written;
    FakeTransport* fake = nullptr;
    std::unique_ptr<PipeDevice> device;
};

TEST_F(UsbfsPipe, AWriteGoesInTransfersOfAtMostTheLimit) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(0, 1000));
    // Two full transfers and 100 bytes: 2 × 16384 + 100 = 32868.
    const std::string data = Pattern(2 * usb::lx::kMaxWriteCall + 100);
    EXPECT_EQ(device->Write(data.data(), data.size()), IoError::kNone);
    EXPECT_EQ(written, data);
    // Split as 16384, 16384, 100 in that order, never one larger call.
    EXPECT_EQ(Lengths('o'),
              (std::vector<uint32_t>{usb::lx::kMaxWriteCall, usb::lx::kMaxWriteCall, 100}));
    for (const Call& c : calls) {
        EXPECT_EQ(c.endpoint, kOut);
        // usbfs waits forever on 0.
        EXPECT_GE(c.timeoutMs, 1u);
        EXPECT_LE(c.timeoutMs, 1000u);
    }
}

// A transfer that ends early tells how much the device took: the write reports exactly
// that, so the retry neither repeats nor skips a byte.
TEST_F(UsbfsPipe, WriteEndings) {
    // One full transfer. The first scripted call takes it all, so each case's second call is the
    // one that ends early.
    constexpr uint32_t kWhole = usb::lx::kMaxWriteCall;
    struct Case {
        const char* name;
        FakeTransport::Out second;  // the call after a whole first one
        IoError result;
        // Expected count: kWhole plus what the second call took; 0xFFFFFFFF means the count is not
        // checked.
        uint32_t transferred;
        bool clearsHalt;
    };
    // For example, three 64-byte packets give 16384 + 192 = 16576. A call that completes but moved
    // nothing is still a time-out, and only a gone device is kFailed.
    const Case cases[] = {
        {"time-out after three packets", {-ETIMEDOUT, 192}, IoError::kTimeout, kWhole + 192, false},
        {"time-out in the middle of a packet",
         {-ETIMEDOUT, 100},
         IoError::kTimeout,
         kWhole + 100,
         false},
        {"time-out, nothing taken", {-ETIMEDOUT, 0}, IoError::kTimeout, kWhole, false},
        {"completed without a byte", {0, 0}, IoError::kTimeout, kWhole, false},
        // A stall is reset so that the rest can follow from where it stopped.
        {"stall", {-EPIPE, 64}, IoError::kTimeout, kWhole + 64, true},
        {"device gone", {-ENODEV, 0}, IoError::kFailed, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh records and a fresh pipe.
        calls.clear();
        written.clear();
        Open(usb::kPrinterPipe);
        // Calls past these two would take everything by default, but the last-call check requires
        // that none is made.
        fake->outResults = {{0, kWhole}, c.second};
        ASSERT_TRUE(device->SetTimeouts(0, kLongMs));
        // kWhole + 4000 bytes need a second call of 4000, which the script ends early.
        const std::string data = Pattern(kWhole + 4000);
        EXPECT_EQ(device->Write(data.data(), data.size()), c.result);
        if (c.transferred != 0xFFFFFFFF) {
            EXPECT_EQ(Transferred(), c.transferred);
            EXPECT_EQ(written, data.substr(0, c.transferred));
        }
        bool halted = false;
        // Looks for a clear-halt on the OUT endpoint.
        for (const Call& call : calls)
            halted = halted || (call.kind == 'h' && call.endpoint == kOut);
        EXPECT_EQ(halted, c.clearsHalt);
        EXPECT_EQ(calls.back().kind, c.clearsHalt ? 'h' : 'o');  // no call after the ending
    }
}

TEST_F(UsbfsPipe, ZeroWriteTimeOutStillMakesOneBoundedCall) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(0, 0));
    // The one call takes 512 of the 1100 bytes and times out.
    fake->outResults = {{-ETIMEDOUT, 512}};
    const std::string data = Pattern(1100);
    EXPECT_EQ(device->Write(data.data(), data.size()), IoError::kTimeout);
    // A zero time-out still makes exactly one transfer.
    ASSERT_EQ(calls.size(), 1u);
    // Its time-out is raised to 1 ms, because usbfs would take 0 as no limit.
    EXPECT_EQ(calls[0].timeoutMs, 1u);
    EXPECT_EQ(Transferred(), 512u);
}

TEST_F(UsbfsPipe, ReadsOnePacketPerCallAndKeepsWhatDidNotFit) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(kLongMs, 0));
    // One 40-byte packet.
    fake->inData = {Pattern(40)};
    std::string all;
    char buf[16];
    // A 16-byte buffer takes 16, 16 and 8; the rest of the packet is kept between calls.
    for (size_t expected : {16u, 16u, 8u}) {
        size_t got = 0;
        ASSERT_EQ(device->Read(buf, sizeof buf, &got), IoError::kNone);
        EXPECT_EQ(got, expected);
        all.append(buf, got);
    }
    EXPECT_EQ(all, Pattern(40));
    // One bulk IN call, asking for a full 64-byte packet; the last two reads came from the kept
    // bytes.
    EXPECT_EQ(Lengths('i'), std::vector<uint32_t>{64});
    // A slice of the wait, never more: Cancel is seen between slices.
    EXPECT_GE(calls[0].timeoutMs, 1u);
    EXPECT_LE(calls[0].timeoutMs, usb::lx::kReadSliceMs);
}

TEST_F(UsbfsPipe, ReadEndings) {
    struct Case {
        const char* name;
        int result;
        IoError expected;
        bool clearsHalt;
    };
    // A zero-length packet is no data and no error; a stall clears the halt on the IN endpoint and
    // is a time-out; only a gone device is kFailed.
    const Case cases[] = {
        {"time-out", -ETIMEDOUT, IoError::kTimeout, false},
        {"zero-length packet", 0, IoError::kTimeout, false},
        {"stall", -EPIPE, IoError::kTimeout, true},
        {"device gone", -ENODEV, IoError::kFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        Open(usb::kPrinterPipe);
        // The first bulk IN gets this result; later calls default to -ETIMEDOUT.
        fake->inResults = {c.result};
        // Zero read time-out, so Read does not wait for more after the ending.
        ASSERT_TRUE(device->SetTimeouts(0, 0));
        char buf[8];
        size_t got = 99;
        EXPECT_EQ(device->Read(buf, sizeof buf, &got), c.expected);
        EXPECT_EQ(got, 0u);
        bool halted = false;
        for (const Call& call : calls)
            halted = halted || (call.kind == 'h' && call.endpoint == kIn);
        EXPECT_EQ(halted, c.clearsHalt);
    }
}

TEST_F(UsbfsPipe, WithoutInEndpointReadsNothing) {
    // The display pipe with no IN endpoint.
    Open(usb::kDisplayPipe, false);
    ASSERT_TRUE(device->SetTimeouts(0, 0));
    char buf[8];
    size_t got = 99;
    // Read times out with nothing read.
    EXPECT_EQ(device->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
    device->Purge();
    // Neither Read nor Purge reached the transport.
    EXPECT_TRUE(calls.empty());
}

TEST_F(UsbfsPipe, PurgeDropsWhatAPacketLeft) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(0, 0));
    fake->inData = {"0123456789"};
    char buf[4];
    size_t got = 0;
    // Reads 4 of the 10 bytes; the other 6 stay kept in the pipe.
    ASSERT_EQ(device->Read(buf, sizeof buf, &got), IoError::kNone);
    // Purge must drop those 6; the next read makes a new bulk IN, which times out by default.
    device->Purge();
    EXPECT_EQ(device->Read(buf, sizeof buf, &got), IoError::kTimeout);
    EXPECT_EQ(got, 0u);
}

TEST_F(UsbfsPipe, StatusOfEachPipe) {
    struct Case {
        usb::Pipe pipe;
        int controlResult;
        uint8_t portStatus;
        bool ok;
        uint16_t word;
    };
    // 0x38 adds paper empty (0x20) to 0x18, so the word is busy. A result of 0 (no byte) fails
    // like a time-out.
    const Case cases[] = {
        {usb::kPrinterPipe, 1, 0x18, true, 0},
        {usb::kPrinterPipe, 1, 0x38, true, usb::kStatusBusy},
        {usb::kPrinterPipe, -ETIMEDOUT, 0x18, false, 0},
        {usb::kPrinterPipe, 0, 0x18, false, 0},
        // The display has no port status; it needs no request.
        {usb::kDisplayPipe, -ETIMEDOUT, 0x00, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pipe " << c.pipe << " result " << c.controlResult
                                          << " status " << int(c.portStatus));
        calls.clear();
        Open(c.pipe);
        fake->controlResults = {c.controlResult};
        fake->portStatus = c.portStatus;
        // 0xABCD shows whether the word was written.
        uint16_t word = 0xABCD;
        EXPECT_EQ(device->Status(&word), c.ok);
        if (c.ok) {
            EXPECT_EQ(word, c.word);
        }
        if (c.pipe == usb::kDisplayPipe) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        // 0xA1 is a device-to-host class request to an interface; request 1 is the printer class's
        // GET_PORT_STATUS.
        EXPECT_EQ(calls[0].requestType, 0xA1);
        EXPECT_EQ(calls[0].request, 1);
        EXPECT_EQ(calls[0].index, kInterface);  // the recipient interface, in the low byte
        // One status byte is asked for.
        EXPECT_EQ(calls[0].length, 1u);
    }
}

TEST_F(UsbfsPipe, CancelEndsCallsBetweenTransfers) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(kLongMs, kLongMs));
    // Cancel before any call: the raised signal ends every later call.
    device->Cancel();
    const std::string data = Pattern(100);
    EXPECT_EQ(device->Write(data.data(), data.size()), IoError::kTimeout);
    // The write reports nothing taken.
    EXPECT_EQ(Transferred(), 0u);
    char buf[8];
    size_t got = 99;
    EXPECT_EQ(device->Read(buf, sizeof buf, &got), IoError::kTimeout);
    // Neither call reached the transport.
    EXPECT_TRUE(calls.empty());
}

TEST_F(UsbfsPipe, CancelEndsAReadWaitingForData) {
    Open(usb::kPrinterPipe);
    ASSERT_TRUE(device->SetTimeouts(kLongMs, 0));
    // Each bulk IN now sleeps its full time-out, at most kReadSliceMs, so Read can see Cancel
    // between slices instead of after kLongMs.
    fake->inWaits = true;
    IoError result = IoError::kNone;
    std::thread reader([&] {
        char buf[8];
        size_t got = 0;
        result = device->Read(buf, sizeof buf, &got);
    });
    device->Cancel();
    reader.join();
    // A cancelled read is a time-out, as on usblp.
    EXPECT_EQ(result, IoError::kTimeout);
}

// ---------------------------------------------------------------------------------------
// What both backends report alike.

TEST(LinuxPipes, NoFlowControlSwitching) {
    int fds[2];
    // Already non-blocking, as MakeUsblpPipe requires.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    // Not checked; each device is checked for null instead.
    OpenError error;
    std::vector<std::unique_ptr<PipeDevice>> devices;
    // The usblp pipe owns fds[0]; fds[1] is closed at the end.
    devices.push_back(usb::lx::MakeUsblpPipe(fds[0], &error));
    std::vector<Call> calls;
    std::string written;
    // Minimal endpoints: OUT 0x01 on interface 0, no IN.
    PipeEndpoints ep;
    ep.outAddress = 1;
    ep.outMaxPacket = 64;
    // One usbfs pipe of each kind, sharing the same records.
    for (usb::Pipe pipe : {usb::kPrinterPipe, usb::kDisplayPipe})
        devices.push_back(usb::lx::MakeUsbfsPipe(std::make_unique<FakeTransport>(&calls, &written),
                                                 ep, pipe, &error));
    for (auto& d : devices) {
        ASSERT_NE(d, nullptr);
        uint16_t info = 0xFFFF;
        ASSERT_TRUE(d->DeviceInfo(&info));
        // No pipe reports itself flow-capable.
        EXPECT_EQ(info & usb::kInfoFlowCapableMask, 0);
        // Keeping flow control on succeeds; turning it off (bypass) must fail.
        EXPECT_TRUE(d->SetFlow(false));
        EXPECT_FALSE(d->SetFlow(true));
    }
    ::close(fds[1]);
}

TEST(LinuxPipes, StatusFromThePortStatusByte) {
    struct Case {
        uint8_t portStatus;
        uint16_t word;
    };
    // 0xD8 has 0x10 and 0x08 set and 0x20 clear, so it is not busy; 0xFF has 0x20 set and is busy;
    // 0x00 lacks both selected and the no-error bit.
    const Case cases[] = {
        {0x18, 0},                 // selected, no error, paper present
        {0xD8, 0},                 // other bits do not matter
        {0x08, usb::kStatusBusy},  // not selected (offline)
        {0x10, usb::kStatusBusy},  // error
        {0x38, usb::kStatusBusy},  // paper empty
        {0x00, usb::kStatusBusy},
        {0xFF, usb::kStatusBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.portStatus));
        EXPECT_EQ(usb::lx::StatusWordFrom1284(c.portStatus), c.word);
    }
}

// ---------------------------------------------------------------------------------------
// The descriptor walk.

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An 18-byte device descriptor (type 1) whose last byte, bNumConfigurations, is the parameter; the
// other values are fixed.
Bytes Device(uint8_t configurations = 1) {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, configurations};
}

// A type-4 interface descriptor that always announces 2 endpoints, however many follow. A length
// below 9 cuts it and one above 9 pads it with zeros.
Bytes Interface(uint8_t number, uint8_t alternate, uint8_t cls, uint8_t protocol,
                uint8_t length = 9) {
    Bytes d = {length, 4, number, alternate, 2, cls, 1, protocol, 0};
    d.resize(length, 0);
    return d;
}

// A type-5 endpoint descriptor; attributes 2 is bulk and 3 is interrupt. The packet size is
// little-endian, so 512 gives 0x00, 0x02.
Bytes Endpoint(uint8_t address, uint16_t maxPacket, uint8_t attributes = 2, uint8_t length = 7) {
    Bytes d = {length, 5, address, attributes, uint8_t(maxPacket & 0xFF), uint8_t(maxPacket >> 8),
               0};
    d.resize(length, 0);
    return d;
}

// A configuration whose wTotalLength is its real size plus `lie`.
Bytes Configuration(uint8_t value, const Bytes& body, int lie = 0) {
    // For example, an interface with two endpoints gives 9 + 9 + 7 + 7 = 32.
    const int total = 9 + static_cast<int>(body.size()) + lie;
    // wTotalLength is little-endian in bytes 2 and 3; it always announces one interface, whatever
    // the body holds.
    Bytes d = {9, 2, uint8_t(total & 0xFF), uint8_t(total >> 8), 1, value, 0, 0xC0, 50};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// Interface class 7 is the USB printer class; 0xFF is vendor-specific.
constexpr uint8_t kPrinter = 7, kVendor = 0xFF;

// One configuration: a protocol-2 printer interface with bulk OUT 0x01 and IN 0x82, both with
// 512-byte packets.
const Bytes kPrinterOnly =
    Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 512),
                                         Endpoint(0x82, 512)}))});
// Printer on interface 0; a vendor interface 1 follows it with OUT 0x02 and IN 0x83.
const Bytes kPrinterAndDisplay = Cat(
    {Device(),
     Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64), Endpoint(0x81, 64),
                           Interface(1, 0, kVendor, 0), Endpoint(0x02, 64), Endpoint(0x83, 32)}))});

struct WalkCase {
    const char* name;
    Bytes bytes;
    usb::Pipe pipe;
    // The active configuration value; 0 makes the walk take the first one.
    uint8_t configuration;
    DescriptorWalk result;
    // Expected when found: interface, alternate setting, OUT, OUT packet, IN, IN packet.
    int expected[6];
};

TEST(DescriptorWalk, ChoosesInterfacesAndRejectsMalformedSets) {
    // Protocol 3 is never chosen and protocol 2 wins over 1. A display is a vendor interface after
    // the printer. An interrupt or zero-packet endpoint is no bulk OUT. A zero length ends the set
    // only when zeros follow.
    const WalkCase cases[] = {
        {"printer with bulk OUT and IN",
         kPrinterOnly,
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 0, 0x01, 512, 0x82, 512}},
        {"no display interface", kPrinterOnly, usb::kDisplayPipe, 0, DescriptorWalk::kMissing, {}},
        {"display on the second interface",
         kPrinterAndDisplay,
         usb::kDisplayPipe,
         0,
         DescriptorWalk::kFound,
         {1, 0, 0x02, 64, 0x83, 32}},
        {"printer beside a display",
         kPrinterAndDisplay,
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 0, 0x01, 64, 0x81, 64}},
        {"printer not first, output only",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64),
                                              Interface(1, 0, kPrinter, 1), Endpoint(0x03, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {1, 0, 0x03, 64, 0, 0}},
        {"display only after the printer",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64),
                                              Interface(1, 0, kPrinter, 1), Endpoint(0x03, 64)}))}),
         usb::kDisplayPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"no printer interface",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64),
                                              Endpoint(0x82, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"display needs a printer",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64),
                                              Interface(1, 0, kVendor, 0), Endpoint(0x02, 64)}))}),
         usb::kDisplayPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"printer without bulk OUT",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64, 3),
                                              Endpoint(0x82, 64), Endpoint(0x03, 0)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"bidirectional setting preferred, packet protocol never",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 1), Endpoint(0x01, 64),
                                              Interface(0, 1, kPrinter, 3), Endpoint(0x02, 64),
                                              Endpoint(0x83, 64), Interface(0, 2, kPrinter, 2),
                                              Endpoint(0x04, 64), Endpoint(0x85, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 2, 0x04, 64, 0x85, 64}},
        {"packet protocol alone",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 3), Endpoint(0x01, 64),
                                              Endpoint(0x82, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"class descriptors between are skipped",
         Cat({Device(),
              Configuration(1, Cat({Bytes{8, 11, 0, 1, 7, 1, 2, 0}, Interface(0, 0, kPrinter, 2),
                                    Bytes{5, 0x24, 1, 2, 3}, Endpoint(0x01, 64), Bytes{2, 0x25},
                                    Endpoint(0x82, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 0, 0x01, 64, 0x82, 64}},
        {"the active configuration",
         Cat({Device(2), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64)})),
              Configuration(2, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x02, 64)}))}),
         usb::kPrinterPipe,
         2,
         DescriptorWalk::kFound,
         {0, 0, 0x02, 64, 0, 0}},
        {"first configuration when not told",
         Cat({Device(2), Configuration(1, Cat({Interface(0, 0, kVendor, 0), Endpoint(0x01, 64)})),
              Configuration(2, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x02, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMissing,
         {}},
        {"no such configuration", kPrinterOnly, usb::kPrinterPipe, 3, DescriptorWalk::kMissing, {}},
        {"announced but unsent tail (zeroed)",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64),
                                              Bytes(20, 0)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 0, 0x01, 64, 0, 0}},
        {"garbage after a zero length",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64),
                                              Bytes{0, 0, 7}}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"empty", Bytes{}, usb::kPrinterPipe, 0, DescriptorWalk::kMalformed, {}},
        {"device descriptor cut",
         Bytes(kPrinterOnly.begin(), kPrinterOnly.begin() + 10),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"not a device descriptor",
         Cat({Bytes{18, 2}, Bytes(kPrinterOnly.begin() + 2, kPrinterOnly.end())}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"fewer configurations than announced",
         Cat({Device(2), Bytes(kPrinterOnly.begin() + 18, kPrinterOnly.end())}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"total length past the end",
         Cat({Device(),
              Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64)}), 1)}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"total length shorter than the header",
         Cat({Device(), Bytes{9, 2, 8, 0, 1, 1, 0, 0xC0, 50}}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"not a configuration descriptor",
         Cat({Device(), Bytes{9, 4, 9, 0, 1, 1, 0, 0xC0, 50}}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"descriptor past the configuration",
         Cat({Device(),
              Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Bytes{7, 5, 0x01, 2}}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"descriptor length 1",
         Cat({Device(), Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64),
                                              Bytes{1, 5}}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"interface descriptor too short",
         Cat({Device(),
              Configuration(1, Cat({Interface(0, 0, kPrinter, 2, 5), Endpoint(0x01, 64)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"endpoint descriptor too short",
         Cat({Device(),
              Configuration(1, Cat({Interface(0, 0, kPrinter, 2), Endpoint(0x01, 64, 2, 4)}))}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kMalformed,
         {}},
        {"bytes after the announced configurations",
         Cat({kPrinterOnly, Bytes{9, 2, 200, 0, 1, 2, 0, 0xC0, 50}}),
         usb::kPrinterPipe,
         0,
         DescriptorWalk::kFound,
         {0, 0, 0x01, 512, 0x82, 512}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy: a read past the end is caught by the address sanitizer.
        const Bytes bytes = c.bytes;
        PipeEndpoints ep;
        ASSERT_EQ(usb::FindPipeEndpoints(bytes.data(), bytes.size(), c.pipe, c.configuration, &ep),
                  c.result);
        if (c.result != DescriptorWalk::kFound) continue;
        EXPECT_EQ(ep.interfaceNumber, c.expected[0]);
        EXPECT_EQ(ep.alternateSetting, c.expected[1]);
        EXPECT_EQ(ep.outAddress, c.expected[2]);
        EXPECT_EQ(ep.outMaxPacket, c.expected[3]);
        EXPECT_EQ(ep.inAddress, c.expected[4]);
        EXPECT_EQ(ep.inMaxPacket, c.expected[5]);
    }
}

TEST(DescriptorWalk, EveryCutOfAValidSetIsMalformed) {
    // Every prefix from 0 bytes to one short of the full set, for both pipes.
    for (size_t size = 0; size < kPrinterAndDisplay.size(); ++size) {
        SCOPED_TRACE(size);
        // Even a cut inside the display interface must give kMalformed, never a pipe found from
        // the complete part before it.
        const Bytes cut(kPrinterAndDisplay.begin(), kPrinterAndDisplay.begin() + size);
        PipeEndpoints ep;
        for (usb::Pipe pipe : {usb::kPrinterPipe, usb::kDisplayPipe})
            EXPECT_EQ(usb::FindPipeEndpoints(cut.data(), cut.size(), pipe, 0, &ep),
                      DescriptorWalk::kMalformed);
    }
}

}  // namespace
