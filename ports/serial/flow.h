// The serial driver's flow rules, apart from its threads: which handshake a block needs,
// how big its pieces are, when input is throttled, and the wait for a handshake line. The
// line itself is reached through LineIo, so the rules run on a fake line in tests.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace serial {

// The modem lines of a line.
enum Modem : unsigned { kCts = 1, kDsr = 2, kRts = 4, kDtr = 8 };

// A serial line as the driver uses it.
class LineIo {
  public:
    virtual ~LineIo() = default;
    // The modem lines now (kCts, kDsr, kRts, kDtr); false when the line cannot tell.
    virtual bool Lines(unsigned* lines) = 0;
    // Raises or drops RTS or DTR.
    virtual bool SetLine(Modem line, bool on) = 0;
    // Bytes received and not read yet.
    virtual size_t InputQueued() = 0;
};

// The handshake of a block: 0 none, 1 CTS, 2 DSR. With the Hydra option a block's flow
// mode is its type; otherwise a block with a flow mode needs CTS in mode 1, DSR in mode 2
// and, in the other modes, a line the mode does not watch (type 0 with a flow mode: it
// never becomes ready).
int BlockHandshake(DWORD handShake, bool hydra, LONG flowMode);

// The bytes of one write: half of OutputBuf, at most 50 for a CTS block.
size_t PieceSize(DWORD outputBuf, int handshake);

// Input throttling at three quarters and one quarter of InputBuf: what to do with the
// throttling line now.
enum class Throttle { kNone, kDrop, kRaise };
Throttle ThrottleStep(size_t queued, DWORD inputBuf, bool held, bool enabled);

// The line a mode throttles and reports: RTS/CTS in modes 1 and 3, DTR/DSR in mode 2,
// none otherwise (0).
Modem ThrottleLine(DWORD handShake);

// Waits on the process clock for the handshake line of `handshake` (CTS for 1, DSR for 2)
// to be on, polling every kHandshakePollMs, for at most kHandshakeWaitMs: PD_OK, or
// PD_E_NOPOWER (also at once for a block that needs a handshake no line gives: type 0
// with a flow mode).
constexpr unsigned kHandshakePollMs = 10;
constexpr unsigned kHandshakeWaitMs = 1000;
LONG AwaitHandshake(LineIo& line, int handshake, bool withFlowMode);

}  // namespace serial
