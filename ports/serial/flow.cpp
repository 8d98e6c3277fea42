/*
 * The serial driver's flow rules as plain functions; only AwaitHandshake reaches a line, through
 * LineIo and the process clock.
 */
#include "ports/serial/flow.h"

#include <algorithm>

#include "include/portdrv_codes.h"
#include "platform/clock/clock.h"

namespace serial {

int BlockHandshake(DWORD handShake, bool hydra, LONG flowMode) {
    if (flowMode == 0) return 0;
    if (hydra) return flowMode == 1 || flowMode == 2 ? static_cast<int>(flowMode) : 0;
    // Without Hydra the line's HandShake decides: modes 3 and 4 give 0, which AwaitHandshake with
    // a flow mode turns into PD_E_NOPOWER.
    return handShake == 1 ? 1 : handShake == 2 ? 2 : 0;
}

size_t PieceSize(DWORD outputBuf, int handshake) {
    // Half of OutputBuf, but at least 1: OutputBuf 1 gives 1, and a CTS block of OutputBuf 1000
    // gives 50.
    const size_t half = std::max<size_t>(outputBuf / 2, 1);
    return handshake == 1 ? std::min<size_t>(half, 50) : half;
}

Throttle ThrottleStep(size_t queued, DWORD inputBuf, bool held, bool enabled) {
    // With InputBuf 1024 the marks are 768 and 256; both tests are strict, so 768 does not drop
    // and 256 does not raise.
    const size_t high = static_cast<size_t>(inputBuf) * 3 / 4, low = inputBuf / 4;
    if (!held && queued > high) return Throttle::kDrop;
    if (held && enabled && queued < low) return Throttle::kRaise;
    return Throttle::kNone;
}

Modem ThrottleLine(DWORD handShake) {
    if (handShake == 1 || handShake == 3) return kRts;
    if (handShake == 2) return kDtr;
    return static_cast<Modem>(0);
}

LONG AwaitHandshake(LineIo& line, int handshake, bool withFlowMode) {
    if (handshake == 0) return withFlowMode ? PD_E_NOPOWER : PD_OK;
    const unsigned want = handshake == 1 ? kCts : kDsr;
    const uint64_t start = plat::Clock().NowMs();
    for (;;) {
        unsigned lines = 0;
        if (line.Lines(&lines) && (lines & want)) return PD_OK;
        // Checked after each poll of the lines, so a line already on is taken before the deadline
        // is tested.
        if (plat::Clock().NowMs() - start >= kHandshakeWaitMs) return PD_E_NOPOWER;
        Sleep(kHandshakePollMs);
    }
}

}  // namespace serial
