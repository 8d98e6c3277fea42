// The display's commands beyond text: the prefix and layer select, blink, brightness,
// character sets, descriptors, the device initialisation, and the window order list.
#include <algorithm>
#include <cstring>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "printer/disp/sodisp.h"
#include "printer/translate/bytes.h"

namespace {

using printer::Bytes;

// Command puts these three bytes before every body it sends.
const char kPrefix[] = "\x1B\x3D\x02";

// ESC t n, ESC R m of a code page; false for a code page the display has no table for.
bool CharacterSetBytes(LONG codePage, int* n, int* m) {
    // Looked up linearly, first match wins. 936 and 998 send the same bytes as 437, and 932 is the
    // only page with a nonzero ESC R value.
    static const struct {
        LONG page;
        int n, m;
    } kTable[] = {{437, 0x00, 0x00}, {850, 0x02, 0x00}, {852, 0x12, 0x00}, {858, 0x13, 0x00},
                  {860, 0x03, 0x00}, {863, 0x04, 0x00}, {865, 0x05, 0x00}, {866, 0x11, 0x00},
                  {936, 0x00, 0x00}, {998, 0x00, 0x00}, {999, 0x10, 0x00}, {1252, 0x10, 0x00},
                  {254, 0xFE, 0x00}, {255, 0xFF, 0x00}, {932, 0x01, 0x08}};
    for (const auto& row : kTable) {
        if (row.page == codePage) {
            *n = row.n;
            *m = row.m;
            return true;
        }
    }
    return false;
}

// Below 20 the display is blanked. Otherwise the value picks a band: 20–39 gives 1, 40–59 gives 2,
// 60–79 gives 3 and 80–100 gives 4. For example, 50 sends 1F 58 02 00.
std::string BrightnessCommand(LONG value) {
    if (value < 20) return Bytes({0x1F, 0x45, 0xFF, 0x00});
    const int band = value >= 80 ? 4 : value >= 60 ? 3 : value >= 40 ? 2 : 1;
    return Bytes({0x1F, 0x58, band, 0x00});
}

}  // namespace

CSodispCtrl::Outcome CSodispCtrl::Command(const std::string& body, bool textLayer,
                                          DWORD msPerByte) {
    std::string bytes(kPrefix, 3);
    // The text layer is selected only when the caller asks for it and a graphic window exists, so
    // models without graphics never see the layer byte.
    if (textLayer && GraphicExists()) bytes += disp::TextLayer();
    bytes += body;
    return sender_.Send(bytes, msPerByte);
}

// The request is recorded even when nothing is sent, so a later brightness change or
// initialisation can apply it. Nothing is sent while blanked, during a marquee's init, or when the
// display already blinks as asked. blinkActive_ changes only after a successful send.
CSodispCtrl::Outcome CSodispCtrl::Blink(LONG attribute, LONG marqueeType) {
    if (attribute != DISP_DT_NORMAL && attribute != DISP_DT_BLINK)
        return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    plat::MutexLock g(blinkLock_);
    const bool on = attribute == DISP_DT_BLINK;
    blinkRequested_ = on;
    if (lastBrightness_ < 20 || marqueeType == DISP_MT_INIT || blinkActive_ == on) return {};
    const Outcome o =
        Command(on ? Bytes({0x1F, 0x45, 0x10, 0x00}) : Bytes({0x1F, 0x45, 0x00, 0x00}), false);
    if (o.ok()) blinkActive_ = on;
    return o;
}

CSodispCtrl::Outcome CSodispCtrl::SendBrightness(LONG value) {
    if (value < 0 || value > 100) return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    if (Outcome o = Command(BrightnessCommand(value), false); !o.ok()) return o;
    brightness_ = value;
    bool requested;
    {
        plat::MutexLock g(blinkLock_);
        lastBrightness_ = value;
        // Setting the active state to the opposite of the request forces the Blink call below to
        // send it. For example, after blanking at 10 and going back to 50, the display gets 1F 45
        // 00 00.
        blinkActive_ = !blinkRequested_;
        requested = blinkRequested_;
    }
    // A graphic current window has no marquee, so its type counts as 0.
    disp::DisplayWindow* w = CurrentIsGraphic() ? nullptr : Current();
    LONG marqueeType = 0;
    if (w) {
        plat::MutexLock g(w->lock);
        marqueeType = w->marqueeType;
    }
    return Blink(requested ? DISP_DT_BLINK : DISP_DT_NORMAL, marqueeType);
}

CSodispCtrl::Outcome CSodispCtrl::SendCharacterSet(LONG codePage) {
    int n = 0, m = 0;
    const std::string number = std::to_string(codePage);
    // The code page must be both in the byte table and named in the model's list.
    if (!CharacterSetBytes(codePage, &n, &m) ||
        model_.characterSetList.find(number) == std::string::npos)
        return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    if (Outcome o = Command(Bytes({0x1B, 0x74, n, 0x1B, 0x52, m}), false); !o.ok()) return o;
    // On Kanji graphic models, double-byte mode is switched only on a transition into or out of
    // 936; moving between two other pages sends no switch.
    if (model_.graphics && model_.capCharacterSet == DISP_CCS_KANJI) {
        if (codePage == 936 && characterSet_ != 936) {
            if (Outcome o = Command(Bytes({0x1F, 0x28, 0x47, 0x02, 0x00, 0x60, 0x01, 0x00}), false);
                !o.ok())
                return o;
            doubleByte_ = true;
        } else if (codePage != 936 && characterSet_ == 936) {
            if (Outcome o = Command(Bytes({0x1F, 0x28, 0x47, 0x02, 0x00, 0x60, 0x00, 0x00}), false);
                !o.ok())
                return o;
            doubleByte_ = false;
        }
    }
    characterSet_ = codePage;
    // Every existing window takes the new page under its own lock.
    for (auto& w : windows_) {
        if (!w) continue;
        plat::MutexLock g(w->lock);
        w->characterSet = codePage;
    }
    return {};
}

// The reset goes first, paced by the init rate, because it switches blinking off and clears the
// display. Then come the character mode, character set, brightness and bitmaps. After that the
// windows are redrawn, the descriptors restored, and finally the blink state is sent.
CSodispCtrl::Outcome CSodispCtrl::InitializeDevice() {
    if (Outcome o = Command(Bytes({0x1B, 0x40, 0x1F, 0x01, 0x1F, 0x43, 0x00, 0x00}), false,
                            disp::DisplaySender::kInitMsPerByte);
        !o.ok())
        return o;
    if (model_.graphics) {
        if (Outcome o = Command(Bytes(
                {0x1F, 0x28, 0x44, 0x04, 0x00, 0x03, model_.characterMode, 0x01, 0x02, 0x00}));
            !o.ok())
            return o;
    }
    int n = 0, m = 0;
    // The result is ignored: a page without a table row leaves n and m at 0, which sends 437's
    // bytes.
    CharacterSetBytes(characterSet_, &n, &m);
    if (Outcome o = Command(Bytes({0x1B, 0x74, n, 0x1B, 0x52, m}), false); !o.ok()) return o;
    if (Outcome o = Command(BrightnessCommand(brightness_), false); !o.ok()) return o;
    {
        plat::MutexLock g(blinkLock_);
        lastBrightness_ = brightness_;
        blinkActive_ = false;  // the initialisation switched blinking off
    }
    if (graphic_) {
        if (Outcome o = Command(graphic_->Download(), false); !o.ok()) return o;
    }
    // The windows as they were stacked, the least recent first (a copy: a repaint moves
    // its window to the front).
    std::vector<LONG> order = Order();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // The graphic window is redefined before its placements are redrawn.
        if (GraphicExists() && *it == graphicIndex_) {
            if (Outcome o = Command(graphic_->Define(), false); !o.ok()) return o;
            if (Outcome o = RefreshGraphic(); !o.ok()) return o;
            MoveToFront(*it);
            continue;
        }
        disp::DisplayWindow* w = Window(*it);
        if (!w) continue;
        plat::MutexLock g(w->lock);
        if (Outcome o = Repaint(*w); !o.ok()) return o;
    }
    // Descriptors that were on or blinking are switched on again as number d + 1. One the display
    // refuses is marked off instead of failing the initialisation.
    for (int d = 0; d < kDescriptors; ++d) {
        if (descriptors_[d] == DISP_SD_OFF) continue;
        std::string c = Bytes({0x1F, 0x23, 0x01, d + 1});
        if (!Command(c, false).ok()) descriptors_[d] = DISP_SD_OFF;
    }
    bool requested;
    {
        plat::MutexLock g(blinkLock_);
        requested = blinkRequested_;
    }
    LONG marqueeType = 0;
    if (disp::DisplayWindow* w = CurrentIsGraphic() ? nullptr : Current()) {
        plat::MutexLock g(w->lock);
        marqueeType = w->marqueeType;
    }
    const Outcome o = Blink(requested ? DISP_DT_BLINK : DISP_DT_NORMAL, marqueeType);
    // A blink state that could not be sent is dropped, so it is not retried later.
    if (!o.ok()) {
        plat::MutexLock g(blinkLock_);
        blinkRequested_ = false;
    }
    return o;
}

// ---- Descriptors ----

LONG CSodispCtrl::SetDescriptor(LONG descriptor, LONG attribute) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (model_.capDescriptors == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    if (descriptor < 0 || descriptor >= model_.deviceDescriptors)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (attribute != DISP_SD_OFF && attribute != DISP_SD_ON && attribute != DISP_SD_BLINK)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    // The descriptor goes out as its number + 1, and 0x01 means on or blinking. For example,
    // descriptor 3 on sends 1F 23 01 04.
    std::string c = Bytes(
        {0x1F, 0x23, attribute == DISP_SD_OFF ? 0x00 : 0x01, static_cast<int>(descriptor) + 1});
    // The blink lock is held across the send, so the recorded blink state and the display cannot
    // drift apart.
    plat::MutexLock g(blinkLock_);
    if (attribute != DISP_SD_OFF && lastBrightness_ >= 20)
        c += Bytes({0x1F, 0x45, attribute == DISP_SD_BLINK ? 0x10 : 0x00});
    if (Outcome o = Command(c, false); !o.ok()) return Result(o);
    // A descriptor switched on or blinking sets the whole display's blink request and state;
    // switching one off leaves both alone.
    if (attribute != DISP_SD_OFF) blinkRequested_ = blinkActive_ = attribute == DISP_SD_BLINK;
    descriptors_[descriptor] = attribute;
    return SetResult(OPOS_SUCCESS);
}

LONG CSodispCtrl::ClearDescriptors() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (model_.capDescriptors == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    // Descriptor number 0 with 0x00 switches every descriptor off at once.
    if (Outcome o = Command(Bytes({0x1F, 0x23, 0x00, 0x00}), false); !o.ok()) return Result(o);
    descriptors_.fill(DISP_SD_OFF);
    return SetResult(OPOS_SUCCESS);
}

// ---- The window order list ----

void CSodispCtrl::MoveToFront(LONG index) {
    plat::MutexLock g(orderLock_);
    // Every copy is removed before the insert, so each index appears once, with the most recent
    // first.
    order_.erase(std::remove(order_.begin(), order_.end(), index), order_.end());
    order_.insert(order_.begin(), index);
}

void CSodispCtrl::RemoveFromOrder(LONG index) {
    plat::MutexLock g(orderLock_);
    order_.erase(std::remove(order_.begin(), order_.end(), index), order_.end());
}

std::vector<LONG> CSodispCtrl::Order() const {
    // A copy is returned, so callers can walk it while repaints reorder the list.
    plat::MutexLock g(orderLock_);
    return order_;
}
