// RotatePrint: a station's rotation, and the sideways page it collects (printer/rotate).
//
// Upside down (259) sends nothing at once: the station's later jobs carry the rotation and
// their prefix turns the printer when it differs. A sideways page is printed when the
// rotation changes again: into an open transaction, queued with AsyncMode, or sent now; a
// page that could not be sent stays, to go with the next change.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/commands.h"

namespace {

// The capability a rotation of a station needs, 0 for none.
LONG RotationCap(int station, LONG rotation) {
    const bool receipt = station == PTR_S_RECEIPT;
    switch (rotation) {
        case PTR_RP_RIGHT90:
            return receipt ? PIDXPtr_CapRecRight90 : PIDXPtr_CapSlpRight90;
        case PTR_RP_LEFT90:
            return receipt ? PIDXPtr_CapRecLeft90 : PIDXPtr_CapSlpLeft90;
        case PTR_RP_ROTATE180:
            return receipt ? PIDXPtr_CapRecRotate180 : PIDXPtr_CapSlpRotate180;
    }
    return 0;
}

}  // namespace

LONG CSoptrCtrl::RotatePrint(LONG station, LONG rotation) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (station != PTR_S_RECEIPT && station != PTR_S_SLIP)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(printer::StationIndex(station)))
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (rotation != PTR_RP_NORMAL) {
        const LONG cap = RotationCap(station, rotation);
        if (cap == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
        if (!Cap(cap)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    }
    const Outcome o = ChangeRotation(printer::StationIndex(station), rotation);
    return SetResult(o.rc, o.rcx);
}

printer::PageGeometry CSoptrCtrl::PageGeometryOf(int s) const {
    printer::PageGeometry g;
    g.table = &model_.table[s];
    g.stationSelect = stationSelect_[s][0];
    g.settingsSelect = stationSelect_[s][1];
    g.widthDots = lineWidthDots_[s];
    g.spacingDots = lineSpacingDots_[s];
    return g;
}

void CSoptrCtrl::ResetRotationOf(int s, int rotation) {
    std::string start;
    if (printer::IsSideways(rotation)) {
        plat::MutexLock g(printLock_);
        start = SettingCommands(s, kSetCodePage | kSetFont | kSetCondensed);
    }
    printer::ResetRotation(&rotation_[s], rotation, PageGeometryOf(s), std::move(start));
}

void CSoptrCtrl::ResetAllRotations() {
    for (int s : {printer::kReceipt, printer::kSlip}) ResetRotationOf(s, printer::kRotationNormal);
}

int CSoptrCtrl::JobRotation(int code) const {
    const int s = printer::StationIndex(code);
    return (s == printer::kReceipt || s == printer::kSlip) &&
                   rotation_[s].rotation == printer::kRotation180
               ? printer::kRotation180
               : printer::kRotationNormal;
}

CSoptrCtrl::Outcome CSoptrCtrl::ChangeRotation(int s, int rotation) {
    printer::RotationBuffer& b = rotation_[s];
    if (b.rotation == rotation) return {};
    const LONG code = printer::StationCode(s);
    const bool page = printer::IsSideways(b.rotation) && !b.text.empty();
    Transaction& txn = transaction_[s];
    if (txn.open) {
        if (page) {
            txn.data += printer::PageText(PageGeometryOf(s), b, txn.lineHasContent);
            plat::MutexLock g(printLock_);
            txn.data += SettingCommands(s, kSetCodePage | kSetFont | kSetSpacing | kSetCondensed);
            txn.printed = true;
            txn.lineHasContent = false;
        }
        if (rotation == printer::kRotation180 || b.rotation == printer::kRotation180) {
            if (txn.lineHasContent) txn.data += printer::kFeedOneLine;
            txn.data += rotation == printer::kRotation180 ? std::string("\x1b\x7b\x01", 3)
                                                          : std::string("\x1b\x7b\0", 3);
            txn.lineHasContent = false;
        }
        ResetRotationOf(s, rotation);
        return {};
    }
    if (page) {
        if (Number(PIDXPtr_AsyncMode)) {
            printer::QueuedJob job;
            job.data = printer::PageText(PageGeometryOf(s), b, false);
            job.station = code;
            job.rotation = printer::kRotationNormal;  // a page is never upside down
            job.mode = PrintMode();
            output_.Enqueue(std::move(job));
        } else if (Outcome o = SendPageNow(s); !o.ok()) {
            return o;  // the page stays for the next change
        }
    }
    ResetRotationOf(s, rotation);
    return {};
}

// The sideways page of station `s` as a print job of its own, waited for; a line the
// station's last job left unfinished is fed out first.
CSoptrCtrl::Outcome CSoptrCtrl::SendPageNow(int s) {
    const LONG code = printer::StationCode(s);
    const std::string page =
        printer::PageText(PageGeometryOf(s), rotation_[s], RequestFor(code, s).lineHasContent);
    if (page.empty()) return {};
    if (m_lState == OPOS_S_BUSY) return {OPOS_E_BUSY, 0};
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(code); !o.ok()) return o;
    Job job;
    job.data = page;
    job.station = code;
    job.rotation = printer::kRotationNormal;
    job.awaitPrint = true;
    job.prefix = true;
    if (Outcome o = Submit(job); !o.ok()) return o;
    plat::MutexLock g(printLock_);
    lineHasContent_ = false;
    return {};
}

// PrintNormal on a sideways station: the translation goes onto the station's page.
LONG CSoptrCtrl::PrintSideways(int s, const std::string& data) {
    printer::RotationBuffer& b = rotation_[s];
    printer::SidewaysLine line = b.line;
    printer::TranslateRequest rq = RequestFor(printer::StationCode(s), s);
    rq.sideways = true;
    rq.lineHasContent = b.lineHasContent;
    rq.page = &line;
    rq.pageTextSize = b.text.size();
    printer::PrintModeState state = PrintMode();
    printer::TranslateResult r;
    if (Outcome o = TranslateFor(data, KAVRO_E_ARG2, rq, &state, &r); !o.ok())
        return SetResult(o.rc, o.rcx);
    b.line = line;
    printer::AppendSideways(&b, r);
    CommitTranslation(state);
    return SetResult(OPOS_SUCCESS);
}
