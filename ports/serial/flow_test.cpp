// The serial driver's flow rules on a fake line: the handshake each block needs, its
// pieces, throttling at the marks, and the wait for the handshake line.
#include "ports/serial/flow.h"

#include <gtest/gtest.h>

#include <atomic>

#include "include/portdrv_codes.h"
#include "platform/clock/clock.h"

namespace serial {
namespace {

// A line whose modem lines the test sets; CTS comes on at a given clock time.
class FakeLine : public LineIo {
  public:
    bool Lines(unsigned* lines) override {
        ++asked;
        unsigned v = lines_;
        if (ctsAt && plat::Clock().NowMs() >= ctsAt) v |= kCts;
        *lines = v;
        return true;
    }
    bool SetLine(Modem line, bool on) override {
        lines_ = on ? (lines_ | line) : (lines_ & ~static_cast<unsigned>(line));
        return true;
    }
    size_t InputQueued() override { return 0; }

    std::atomic<unsigned> lines_{0};
    uint64_t ctsAt = 0;  // clock ms; 0 never
    int asked = 0;
};

TEST(SerialFlow, TheHandshakeOfABlock) {
    struct Case {
        DWORD mode;
        bool hydra;
        LONG flowMode;
        int type;
    } const cases[] = {
        {1, false, 1, 1}, {2, false, 1, 2}, {0, false, 1, 0}, {3, false, 1, 0}, {4, false, 1, 0},
        {1, false, 0, 0}, {0, true, 2, 2},  {0, true, 1, 1},  {1, true, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockHandshake(c.mode, c.hydra, c.flowMode), c.type)
            << c.mode << " " << c.hydra << " " << c.flowMode;
    EXPECT_EQ(PieceSize(1000, 1), 50u);
    EXPECT_EQ(PieceSize(1000, 2), 500u);
    EXPECT_EQ(PieceSize(60, 1), 30u);
    EXPECT_EQ(PieceSize(2, 0), 1u);
    EXPECT_EQ(ThrottleLine(1), kRts);
    EXPECT_EQ(ThrottleLine(3), kRts);
    EXPECT_EQ(ThrottleLine(2), kDtr);
    EXPECT_EQ(ThrottleLine(0), 0u);
}

TEST(SerialFlow, ThrottlingAtTheMarks) {
    struct Case {
        size_t queued;
        bool held, enabled;
        Throttle step;
    } const cases[] = {
        {768, false, true, Throttle::kNone},  // at three quarters: not above
        {769, false, true, Throttle::kDrop}, {769, true, true, Throttle::kNone},
        {256, true, true, Throttle::kNone},  // at one quarter: not below
        {255, true, true, Throttle::kRaise}, {255, true, false, Throttle::kNone},
        {0, false, true, Throttle::kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrottleStep(c.queued, 1024, c.held, c.enabled), c.step) << c.queued;
}

TEST(SerialFlow, TheHandshakeWait) {
    plat::ScaledClock fast(0.05);
    plat::ScopedClock scoped(fast);
    FakeLine line;
    // DSR on: at once.
    line.lines_ = kDsr;
    EXPECT_EQ(AwaitHandshake(line, 2, true), PD_OK);
    EXPECT_EQ(line.asked, 1);
    // CTS comes on after 300 ms.
    line.ctsAt = plat::Clock().NowMs() + 300;
    const uint64_t start = plat::Clock().NowMs();
    EXPECT_EQ(AwaitHandshake(line, 1, true), PD_OK);
    EXPECT_GE(plat::Clock().NowMs() - start, 300u);
    // CTS never: NOPOWER after about a second.
    line.ctsAt = 0;
    const uint64_t before = plat::Clock().NowMs();
    EXPECT_EQ(AwaitHandshake(line, 1, true), PD_E_NOPOWER);
    EXPECT_GE(plat::Clock().NowMs() - before, kHandshakeWaitMs);
    // A flow mode on a line without handshake never becomes ready; no flow mode needs none.
    EXPECT_EQ(AwaitHandshake(line, 0, true), PD_E_NOPOWER);
    EXPECT_EQ(AwaitHandshake(line, 0, false), PD_OK);
}

}  // namespace
}  // namespace serial
