// The diagnostic trace: which channels a list switches on, the line format, and lines of
// several threads that never mix.
#include "platform/trace/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::TraceChannel;

// The mask bit of one channel, as ParseTraceChannels sets it.
uint32_t Bit(TraceChannel c) {
    return 1u << static_cast<unsigned>(c);
}

TEST(Trace, ChannelLists) {
    // Every channel's bit; with kCount at 7 this is 0x7F.
    const uint32_t all = (1u << static_cast<unsigned>(TraceChannel::kCount)) - 1;
    struct Case {
        const char* list;
        uint32_t mask;
    } cases[] = {
        {"", 0},
        {"usb", Bit(TraceChannel::kUsb)},
        {" USB , ptr ", Bit(TraceChannel::kUsb) | Bit(TraceChannel::kPtr)},
        {"lan,drawer,reg",
         Bit(TraceChannel::kLan) | Bit(TraceChannel::kDrawer) | Bit(TraceChannel::kReg)},
        {"nonsense,loop", Bit(TraceChannel::kLoop)},
        {"all", all},
        {"usb,all", all},
    };
    // The cases cover case and whitespace (" USB , ptr "), unknown names skipped, and "all" giving
    // every channel whatever else the list names.
    for (const Case& c : cases) EXPECT_EQ(plat::ParseTraceChannels(c.list), c.mask) << c.list;
}

// Lines go to the output in one piece each, with time, thread and channel; a channel that
// is off writes nothing.
class TraceOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        // Lines go to the pipe's write end; Drain reads them back from the read end.
        ASSERT_EQ(pipe(fds_), 0);
        plat::SetTraceOutput(fds_[1]);
    }
    void TearDown() override {
        // Restores standard error and turns every channel off, so no later test inherits this
        // one's output or mask.
        plat::SetTraceOutput(-1);
        plat::SetTraceChannels(0);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string Drain() {
        // Closing the write end lets the read loop below stop at end of file instead of blocking,
        // and trace output goes back to standard error so nothing writes to the closed descriptor.
        close(fds_[1]);
        fds_[1] = -1;
        plat::SetTraceOutput(-1);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        fds_[1] = dup(2);  // something to close in TearDown
        return out;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(TraceOutput, OnlyChannelsThatAreOnWrite) {
    plat::SetTraceChannels(Bit(TraceChannel::kUsb));
    KAVRO_TRACE_LINE(kUsb, "opened %s", "USB1");
    KAVRO_TRACE_LINE(kLan, "not written");
    const std::string out = Drain();
    // regex_match spans the whole output: exactly one usb line, and nothing from the kLan site.
    EXPECT_TRUE(
        std::regex_match(out, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[\d+\] usb: opened USB1\n)")))
        << out;
}

TEST_F(TraceOutput, ALongLineIsCutAndStillEndsItsLine) {
    plat::SetTraceChannels(Bit(TraceChannel::kPtr));
    KAVRO_TRACE_LINE(kPtr, "%s", std::string(5000, 'x').c_str());
    const std::string out = Drain();
    ASSERT_FALSE(out.empty());
    // At most the 1024-byte buffer, with its only newline at the very end.
    EXPECT_LE(out.size(), 1024u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST_F(TraceOutput, LinesOfThreadsNeverMix) {
    plat::SetTraceChannels(Bit(TraceChannel::kPort));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) KAVRO_TRACE_LINE(kPort, "thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    std::istringstream lines(Drain());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(port: thread \d line \d+$)"))) << line;
    // 4 threads times 50 lines; a line mixed with another would fail the anchored pattern or
    // change the count.
    EXPECT_EQ(count, 200);
}

}  // namespace
