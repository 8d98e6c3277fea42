// The display's text windows: writing, scrolling, clearing, refreshing, creating and
// destroying them, their per-window properties, marquees and the workers' steps.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "printer/disp/sodisp.h"
#include "text/codepage.h"

namespace {

// The poll of a MarqueeType change that waits for a window's slow text to be written.
constexpr DWORD kDrainPollMs = 30;

// True when the window buffer is exactly the size of its viewport; Write needs this before it can
// send the bytes that WriteText returns on their own, instead of repainting the window.
bool ExactViewport(const disp::TextContent& c) {
    return c.view.height == c.size.rows && c.view.width == c.size.columns;
}

}  // namespace

// With no binary conversion the UTF-8 data is converted to the control's character set. Otherwise
// ConvertToBinary decodes it, and on failure *o becomes {OPOS_E_ILLEGAL, decodeError}. *o is
// written only on failure, so the caller passes a successful Outcome and checks it after the call.
std::string CSodispCtrl::DeviceBytes(const std::string& data, Outcome* o, LONG decodeError) {
    if (m_lBinaryConversion == OPOS_BC_NONE) return text::ConvertUtf8(data, characterSet_);
    std::string out;
    if (ConvertToBinary(data, &out, decodeError) != OPOS_SUCCESS)
        *o = {OPOS_E_ILLEGAL, decodeError};
    return out;
}

// Brings the window to the front and sends all of its content. A failed send sets resync, so the
// next Write repaints in full rather than trusting the device to match the buffer.
CSodispCtrl::Outcome CSodispCtrl::Repaint(disp::DisplayWindow& w) {
    MoveToFront(w.index);
    const Outcome o = Command(disp::Repaint(w.content, Rule(), DeviceSize()));
    w.resync = !o.ok();
    return o;
}

// The buffer is updated first and the device second. Under DISP_MT_INIT only the buffer changes
// and resync stays as it was.
CSodispCtrl::Outcome CSodispCtrl::Write(disp::DisplayWindow& w, const std::string& bytes,
                                        LONG marqueeType) {
    const disp::TextContent before = w.content;
    const std::string written = disp::WriteText(w.content, bytes, Rule(), DeviceSize());
    if (marqueeType == DISP_MT_INIT) return {};  // the buffer only
    const bool direct = ExactViewport(w.content) && !w.resync;
    std::string body;
    if (direct) body = written;
    // When a direct write also overflows (the content scrolled), the written bytes and then a full
    // repaint go out in one command.
    if (!direct || w.content.overflow) {
        MoveToFront(w.index);
        body += disp::Repaint(w.content, Rule(), DeviceSize());
    }
    const Outcome o = Command(body);
    // On a failed send the buffer is rolled back so it matches what the device last accepted.
    // resync stays set so the next write repaints.
    if (!o.ok()) w.content = before;
    w.resync = !o.ok();
    return o;
}

CSodispCtrl::Outcome CSodispCtrl::WriteText(disp::DisplayWindow& w, const std::string& data,
                                            LONG attribute, LONG attributeError, bool at, LONG row,
                                            LONG column) {
    // The data is argument 3 of DisplayTextAt(row, column, data, attribute) and argument 1 of
    // DisplayText(data, attribute). Decode errors and lead-byte rejections report that position.
    const LONG decodeError = at ? KAVRO_E_ARG3 : KAVRO_E_ARG1;
    plat::MutexLock g(w.lock);
    if (w.marqueeRunning) return {OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
    if (at && (row < 0 || row >= w.content.size.rows)) return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    // The column may equal the width, which puts the cursor just past the last column. The row
    // must be strictly below the height.
    if (at && (column < 0 || column > w.content.size.columns))
        return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    Outcome o;
    const std::string bytes = DeviceBytes(data, &o, decodeError);
    if (!o.ok()) return o;
    const disp::DoubleByte rule = disp::DoubleByteOf(characterSet_);
    // A window one column wide on a Kanji-capable device with a double-byte character set accepts
    // no lead byte at all, so no double-byte character is ever written there.
    if (w.content.size.columns == 1 && model_.capCharacterSet == DISP_CCS_KANJI &&
        rule != disp::DoubleByte::kNone) {
        for (char c : bytes)
            if (disp::IsLeadByte(rule, static_cast<uint8_t>(c)))
                return {OPOS_E_ILLEGAL, decodeError};
    }
    // The attribute is checked only after the data converts, so bad data is reported ahead of a
    // bad attribute.
    if (attribute != DISP_DT_NORMAL && attribute != DISP_DT_BLINK)
        return {OPOS_E_ILLEGAL, attributeError};
    if (at) w.content.cursor = {static_cast<int>(row), static_cast<int>(column)};
    const disp::Cursor start = w.content.cursor;

    if (w.marqueeType == DISP_MT_NONE && w.interCharacterWait != 0) {
        // Slow text: queued for the worker; the cursor moves on as if it was written.
        disp::TextContent after = w.content;
        // The write is simulated on a copy only to learn where the cursor ends. The real buffer is
        // changed later, by the worker, one unit at a time.
        disp::WriteText(after, bytes, Rule(), DeviceSize());
        const bool wasIdle = w.slow.empty();
        w.slow.push_back({bytes, 0, start, attribute});
        w.content.cursor = w.cursorUpdate ? after.cursor : start;
        // Only the entry that starts an empty queue schedules and kicks the worker. Later entries
        // are picked up by the running worker, and the call returns success before anything is
        // sent.
        if (wasIdle) w.Schedule(static_cast<DWORD>(w.interCharacterWait));
        if (wasIdle && m_bDeviceEnabled) {
            w.SetFlush(false);
            w.Work();
        }
        return {};
    }
    if (Outcome b = Blink(attribute, w.marqueeType); !b.ok()) return b;
    o = Write(w, bytes, w.marqueeType);
    // With cursorUpdate off, a successful write leaves the cursor where the text began. For
    // example, writing "AB" at (0,3) leaves it at (0,3), not (0,5).
    if (o.ok() && !w.cursorUpdate) w.content.cursor = start;
    return o;
}

// The attribute is argument 2 here and argument 4 in DisplayTextAt, which is why the two calls
// pass different attribute error codes.
LONG CSodispCtrl::DisplayText(const std::string& data, LONG attribute) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    if (CurrentIsGraphic()) return Result(GraphicText(data, attribute, KAVRO_E_ARG2, false, 0, 0));
    return Result(WriteText(*Current(), data, attribute, KAVRO_E_ARG2, false, 0, 0));
}

LONG CSodispCtrl::DisplayTextAt(LONG row, LONG column, const std::string& data, LONG attribute) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    if (CurrentIsGraphic())
        return Result(GraphicText(data, attribute, KAVRO_E_ARG4, true, row, column));
    return Result(WriteText(*Current(), data, attribute, KAVRO_E_ARG4, true, row, column));
}

// Writes a newline, the given line, then "DeviceName=" and the device name to the current window,
// with normal blink. Under DISP_MT_INIT this reaches only the buffer.
CSodispCtrl::Outcome CSodispCtrl::HealthText(const std::string& line) {
    disp::DisplayWindow& w = *Current();
    plat::MutexLock g(w.lock);
    if (Outcome o = Blink(DISP_DT_NORMAL, w.marqueeType); !o.ok()) return o;
    return Write(w, "\n" + line + "DeviceName=" + m_strDeviceName, w.marqueeType);
}

LONG CSodispCtrl::ScrollText(LONG direction, LONG units) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    if (CurrentIsGraphic()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    disp::DisplayWindow& w = *Current();
    plat::MutexLock g(w.lock);
    // A busy window refuses to scroll. A units value of zero passes validation.
    if (w.Busy()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    if (direction < DISP_ST_UP || direction > DISP_ST_RIGHT)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (units < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    const disp::TextContent before = w.content;
    disp::Scroll(w.content, static_cast<int>(direction), static_cast<int>(units), Rule());
    // Under DISP_MT_INIT the scroll changes only the buffer. Otherwise a failed repaint restores
    // the buffer from before the scroll.
    if (w.marqueeType == DISP_MT_INIT) return SetResult(OPOS_SUCCESS);
    const Outcome o = Repaint(w);
    if (!o.ok()) w.content = before;
    return Result(o);
}

LONG CSodispCtrl::ClearText() {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    if (CurrentIsGraphic()) return Result(ClearGraphic());
    disp::DisplayWindow& w = *Current();
    plat::MutexLock g(w.lock);
    if (w.marqueeRunning) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    const disp::TextContent before = w.content;
    disp::Clear(w.content);
    // For any marquee type other than NONE, including a stopped LEFT or RIGHT marquee, only the
    // buffer is cleared and success is returned without sending anything.
    if (w.marqueeType != DISP_MT_NONE) return SetResult(OPOS_SUCCESS);
    const Outcome o = Repaint(w);
    if (!o.ok()) w.content = before;
    return Result(o);
}

LONG CSodispCtrl::RefreshWindow(LONG window) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    // The graphic window is matched by index before the text windows. A successful refresh of
    // either kind makes that window current; Repaint also brings a text window to the front.
    if (GraphicExists() && window == graphicIndex_) {
        const Outcome o = RefreshGraphic();
        if (o.ok()) currentWindow_ = window;
        return Result(o);
    }
    disp::DisplayWindow* w = Window(window);
    if (!w) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    plat::MutexLock g(w->lock);
    if (w->marqueeRunning) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    const Outcome o = Repaint(*w);
    if (o.ok()) currentWindow_ = window;
    return Result(o);
}

LONG CSodispCtrl::CreateWindow(LONG viewportRow, LONG viewportColumn, LONG viewportHeight,
                               LONG viewportWidth, LONG windowHeight, LONG windowWidth) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    // The graphic request is used up by this call even when creation then fails.
    const bool graphic = graphicRequest_;
    graphicRequest_ = false;
    const disp::Size limit =
        graphic ? disp::Size{disp::GraphicWindow::kHeight, disp::GraphicWindow::kWidth}
                : DeviceSize();
    // Clamps each LONG into [-1, 1048576] before narrowing to int, so values too large for an int
    // still fail the range checks. For example, 5000000 becomes 1048576 and a negative value
    // becomes -1.
    auto narrow = [](LONG v) { return static_cast<int>(std::clamp<LONG>(v, -1, 1 << 20)); };
    const disp::Viewport view{narrow(viewportRow), narrow(viewportColumn), narrow(viewportHeight),
                              narrow(viewportWidth)};
    const disp::Size size{narrow(windowHeight), narrow(windowWidth)};
    if (int rcx = disp::CheckWindowArguments(limit, view, size))
        return SetResult(OPOS_E_ILLEGAL, rcx);
    LONG slot = 0;
    // Takes the lowest free index from 1 to kWindows, skipping the graphic window's index. Index 0
    // is never handed out.
    for (LONG i = 1; i <= kWindows && slot == 0; ++i)
        if (!windows_[i] && !(GraphicExists() && i == graphicIndex_)) slot = i;
    if (slot == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_EDISP_NOWINDOW);
    // Because the slot search runs first, a full table reports KAVRO_EDISP_NOWINDOW before a
    // graphic size mismatch reports ARG5 or ARG6.
    if (graphic) {
        if (size.rows != view.height) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG5);
        if (size.columns != view.width) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG6);
        const Outcome o = CreateGraphicWindow(view, size);
        if (!o.ok()) return Result(o);
        graphicIndex_ = slot;
    } else {
        disp::TextContent content;
        if (!disp::MakeContent(size, view, &content)) return SetResult(OPOS_E_FAILURE);
        windows_[slot] =
            std::make_unique<disp::DisplayWindow>(*this, slot, std::move(content), characterSet_);
        // The viewport's column and row are sent one-based. If the device refuses the command, the
        // window just made is released and the slot is free again.
        const Outcome o = Command(std::string{0x1F, 0x24, static_cast<char>(view.column + 1),
                                              static_cast<char>(view.row + 1), 0x00});
        if (!o.ok()) {
            windows_[slot].reset();
            return Result(o);
        }
    }
    previousWindow_ = currentWindow_;
    currentWindow_ = slot;
    MoveToFront(slot);
    return SetResult(OPOS_SUCCESS);
}

LONG CSodispCtrl::DestroyWindow() {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    const LONG current = currentWindow_;
    // Window 0 can never be destroyed. After a destroy, no window is current; previousWindow_ is
    // not brought back.
    if (current == 0) return SetResult(OPOS_E_ILLEGAL);
    if (GraphicExists() && current == graphicIndex_) {
        if (Outcome o = DestroyGraphic(); !o.ok()) return Result(o);
    } else {
        windows_[current].reset();  // stops and joins its worker
    }
    RemoveFromOrder(current);
    currentWindow_ = 0;
    return SetResult(OPOS_SUCCESS);
}

// ---- Per-window properties and marquees ----

CSodispCtrl::Outcome CSodispCtrl::SetWindowProperty(LONG pidx, LONG value) {
    // MarqueeType is handed off before the window lock is taken, because SetMarqueeType takes and
    // drops that lock itself while it waits for slow text.
    if (CurrentIsGraphic()) return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    disp::DisplayWindow& w = *Current();
    if (pidx == PIDXDisp_MarqueeType) return SetMarqueeType(w, value);
    plat::MutexLock g(w.lock);
    const Outcome bad{OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    switch (pidx) {
        case PIDXDisp_CursorColumn:
            if (value < 0 || value > w.content.size.columns) return bad;
            w.content.cursor.column = static_cast<int>(value);
            return {};
        case PIDXDisp_CursorRow:
            if (value < 0 || value >= w.content.size.rows) return bad;
            w.content.cursor.row = static_cast<int>(value);
            return {};
        case PIDXDisp_CursorUpdate:
            w.cursorUpdate = value != 0;
            return {};
        case PIDXDisp_InterCharacterWait:
            if (value < 0) return bad;
            w.interCharacterWait = value;
            // With slow text pending, the worker is rescheduled at the new wait. A wait of zero
            // turns flush on, so the next WorkerStep writes the whole queue at once.
            if (!w.slow.empty()) {
                w.Schedule(static_cast<DWORD>(value));
                if (value == 0) w.SetFlush(true);
            }
            return {};
        case PIDXDisp_MarqueeRepeatWait:
            if (value < 0) return bad;
            w.marqueeRepeatWait = value;
            return {};
        case PIDXDisp_MarqueeUnitWait:
            if (value < 0) return bad;
            w.marqueeUnitWait = value;
            return {};
        case PIDXDisp_MarqueeFormat:
            if (w.index == 0 || (value != DISP_MF_WALK && value != DISP_MF_PLACE)) return bad;
            // A real change of format sets marquee.restart, while setting the same format again
            // leaves the running marquee alone. Window 0 refuses any format.
            if (value != w.marqueeFormat) w.marquee.restart = true;
            w.marqueeFormat = value;
            return {};
    }
    return {OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE};
}

// Called with the window lock held. The worker is paused only when no slow text remains; otherwise
// it keeps going to drain the queue with flush on.
void CSodispCtrl::StopMarquee(disp::DisplayWindow& w) {
    w.marqueeRunning = false;
    w.SetFlush(true);
    if (w.slow.empty()) w.Pause();
}

void CSodispCtrl::StartRun(disp::DisplayWindow& w) {
    // Does nothing while slow text is queued, because the marquee would then compete with the
    // queue for the worker.
    if (!w.slow.empty()) return;
    w.marqueeRunning = true;
    w.Schedule(static_cast<DWORD>(w.marqueeUnitWait));
    w.SetFlush(false);
    if (m_bDeviceEnabled) w.Work();
}

// Writes the unsent part of each queued entry into the buffer at that entry's own cursor, keeps
// the live cursor, and sends nothing. reinitNeeded_ is set so the device can be brought back in
// line later.
void CSodispCtrl::FinishSlowTextQuietly(disp::DisplayWindow& w) {
    const disp::Cursor live = w.content.cursor;
    for (const disp::SlowText& e : w.slow) {
        w.content.cursor = e.cursor;
        disp::WriteText(w.content, std::string_view(e.text).substr(e.done), Rule(), DeviceSize());
    }
    w.content.cursor = live;
    w.slow.clear();
    reinitNeeded_ = true;
}

CSodispCtrl::Outcome CSodispCtrl::SetMarqueeType(disp::DisplayWindow& w, LONG type) {
    const Outcome bad{OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    if (w.index == 0) {
        if (type != DISP_MT_NONE) return bad;
        plat::MutexLock g(w.lock);
        w.marqueeType = DISP_MT_NONE;
        return {};
    }
    // Window 0 accepts only NONE. UP and DOWN are refused. LEFT and RIGHT need a buffer wider than
    // its viewport: 40 columns over a 20-wide viewport pass, 20 over 20 do not.
    if (type < DISP_MT_NONE || type > DISP_MT_INIT) return bad;
    if (type == DISP_MT_UP || type == DISP_MT_DOWN) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    if (type == DISP_MT_LEFT || type == DISP_MT_RIGHT) {
        plat::MutexLock g(w.lock);
        if (w.content.size.columns <= w.content.view.width)
            return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    }
    if (type != DISP_MT_NONE) {
        // Slow text still queued is written first: at once into the buffer while disabled
        // (the next enable repaints), by the worker while enabled (waited for here without
        // the window's lock, which the worker needs).
        for (;;) {
            {
                plat::MutexLock g(w.lock);
                if (w.slow.empty()) break;
                if (!m_bDeviceEnabled) {
                    FinishSlowTextQuietly(w);
                    break;
                }
            }
            // Polls every 30 ms with the lock released until the worker has emptied the queue, or
            // until the device is disabled and the rest is finished in the buffer.
            SleepWPM(kDrainPollMs);
        }
    }
    plat::MutexLock g(w.lock);
    const LONG previous = w.marqueeType;
    bool requested;
    {
        plat::MutexLock b(blinkLock_);
        // The blink that was requested is read under its own lock. Leaving or starting a marquee
        // puts that blink back on the device, and only while enabled.
        requested = blinkRequested_;
    }
    const LONG blink = requested ? DISP_DT_BLINK : DISP_DT_NORMAL;
    if (type == DISP_MT_NONE) {
        if (m_bDeviceEnabled) {
            if (Outcome o = Blink(blink, DISP_MT_NONE); !o.ok()) return o;
        }
        StopMarquee(w);
        w.marqueeType = DISP_MT_NONE;
        w.marquee = {};
        w.content.columnOffset = 0;
        // Changes made under INIT never reached the device, so only a switch from INIT repaints.
        // Leaving a LEFT or RIGHT marquee resets the offset without sending anything.
        if (previous == DISP_MT_INIT) return Repaint(w);
        return {};
    }
    // INIT stops any running marquee and sends nothing. Later writes, scrolls and clears then go
    // to the buffer only.
    if (type == DISP_MT_INIT) {
        StopMarquee(w);
        w.marquee = {};
        w.content.columnOffset = 0;
        w.marqueeType = type;
        return {};
    }
    if (m_bDeviceEnabled) {
        if (Outcome o = Blink(blink, type); !o.ok()) return o;
    }
    const auto direction =
        type == DISP_MT_LEFT ? disp::MarqueeDirection::kLeft : disp::MarqueeDirection::kRight;
    w.marquee = {};
    // The scroll starts from the offset MarqueeStartOffset picks for the direction, and StartRun
    // then kicks the worker at once when the device is enabled.
    w.content.columnOffset = disp::MarqueeStartOffset(w.content, direction);
    w.marqueeType = type;
    StartRun(w);
    return {};
}

// ---- The workers ----

CSodispCtrl::Outcome CSodispCtrl::SlowStep(disp::DisplayWindow& w, bool all) {
    // Called with the lock held and a non-empty queue. In single-unit mode, leading NUL bytes are
    // sent together with the next character. For example, done=0 on "\0\0A" gives at=2 and
    // length=3. A lead byte followed by another byte sends both bytes.
    const disp::DoubleByte rule = Rule();
    do {
        disp::SlowText& e = w.slow.front();
        if (e.done == 0) {
            // Blink is set once per entry, before its first unit is sent.
            if (Outcome o = Blink(e.attribute, w.marqueeType); !o.ok()) return o;
        }
        size_t length = e.text.size() - e.done;
        if (!all) {
            size_t at = e.done;
            while (at < e.text.size() && e.text[at] == 0) ++at;
            const bool pair =
                at + 1 < e.text.size() && disp::IsLeadByte(rule, static_cast<uint8_t>(e.text[at]));
            length = std::min(e.text.size(), at + (pair ? 2 : 1)) - e.done;
        }
        const disp::Cursor live = w.content.cursor;
        w.content.cursor = e.cursor;
        const Outcome o = Write(w, e.text.substr(e.done, length), w.marqueeType);
        // Each entry carries its own cursor from unit to unit, while the window's live cursor,
        // already moved when the text was queued, is put back. On failure the entry is not
        // advanced.
        e.cursor = w.content.cursor;
        w.content.cursor = live;
        if (!o.ok()) return o;
        e.done += length;
        if (e.done >= e.text.size()) w.slow.pop_front();
    } while (all && !w.slow.empty());
    return {};
}

void CSodispCtrl::WorkerStep(disp::DisplayWindow& w) {
    // Slow text always goes before a marquee step. A disabled device just pauses the worker.
    plat::MutexLock g(w.lock);
    if (!m_bDeviceEnabled) {
        w.Pause();
        return;
    }
    if (!w.slow.empty()) {
        // The whole queue is written in one step only when flush is on and Wait() reports zero.
        // Otherwise a single unit goes out each tick.
        const bool all = w.Flush() && w.Wait() == 0;
        w.Schedule(static_cast<DWORD>(w.interCharacterWait));
        if (!SlowStep(w, all).ok()) w.slow.clear();  // the device refused: nothing to go on with
        if (w.slow.empty()) {
            w.SetFlush(true);
            // When the queue is empty, flush is turned back on, and the worker pauses unless a
            // marquee is still waiting to run.
            if (!w.marqueeRunning) w.Pause();
        }
        return;
    }
    if (!w.marqueeRunning) {
        w.Pause();
        return;
    }
    const auto direction = w.marqueeType == DISP_MT_LEFT ? disp::MarqueeDirection::kLeft
                                                         : disp::MarqueeDirection::kRight;
    const disp::MarqueeStepResult step = disp::MarqueeStep(
        w.content, w.marquee, direction, w.marqueeFormat == DISP_MF_PLACE, DeviceSize());
    // The next step is timed from this one's start (a send takes its own time).
    w.Schedule(static_cast<DWORD>(step.cycleEnded ? w.marqueeRepeatWait : w.marqueeUnitWait));
    // A refused marquee frame stops the marquee, and the window then stays wherever the last
    // accepted frame left it.
    if (!Command(step.body).ok()) StopMarquee(w);
}
