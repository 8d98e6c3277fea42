// PrintNormal, PrintImmediate, PrintTwoNormal, CutPaper and ValidateData: checks, translation and
// the job.
//
// Every print job goes out as one synchronous block through the port (Submit), the
// asynchronous ones too: the output queue takes them over when it exists. The print-mode
// state is translated on a copy that is kept only when the call succeeded.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/barcode/barcode.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/commands.h"
#include "printer/translate/units.h"
#include "printer/translate/validate.h"

namespace {

using printer::kJournal;
using printer::kReceipt;
using printer::kSlip;

// The most blanks PrintTwoNormal puts after Data1 (a line of any real printer is shorter).
constexpr long long kMaxPadding = 1024;

// The two-station code of PrintTwoNormal's Stations, else 0.
int TwoStationCode(LONG stations) {
    switch (stations) {
        case PTR_TWO_RECEIPT_JOURNAL:
        case 3:
            return 3;
        case PTR_TWO_SLIP_JOURNAL:
        case 5:
            return 5;
        case PTR_TWO_SLIP_RECEIPT:
        case 6:
            return 6;
    }
    return 0;
}

}  // namespace

void CSoptrCtrl::MarkAllSendEverything() {
    for (int s = 0; s < printer::kStationCount; ++s)
        if (model_.Present(s)) print_.MarkSendEverything(s);
}

printer::TranslateRequest CSoptrCtrl::RequestFor(int code, int measure) const {
    printer::TranslateRequest rq;
    rq.station = code;
    rq.measure = measure;
    rq.validation = code == PTR_S_SLIP && !model_.SlipFullslip();
    rq.mapMode = Number(PIDXPtr_MapMode);
    rq.recLinesToPaperCut = Number(PIDXPtr_RecLinesToPaperCut);
    rq.receiptSpacingDots = lineSpacingDots_[kReceipt];
    if (measure == kReceipt || measure == kSlip) rq.rotation = rotation_[measure].rotation;
    rq.slipSelected = SlipStationSelected();
    plat::MutexLock g(printLock_);
    rq.lineHasContent = lastStation_ == code && lineHasContent_;
    return rq;
}

// Decodes and translates `data`; 106 with `argExtended` when it does not decode.
CSoptrCtrl::Outcome CSoptrCtrl::TranslateFor(const std::string& data, LONG argExtended,
                                             const printer::TranslateRequest& rq,
                                             printer::PrintModeState* state,
                                             printer::TranslateResult* out) {
    std::string bytes;
    if (ConvertToBinary(data, &bytes, argExtended) != OPOS_SUCCESS)
        return {OPOS_E_ILLEGAL, argExtended};
    *out = printer::Translate(tm_, rq, bytes, *state);
    return {};
}

// The widest line of a station in tenths of a dot, as the translator measures widths.
LONG CSoptrCtrl::ValidationWidthLimit(int s) const {
    return static_cast<LONG>(std::min<long long>(10LL * lineWidthDots_[s], 0x7FFFFFFF));
}

// The shared port's checks: the printer's errors, then the station.
CSoptrCtrl::Outcome CSoptrCtrl::PrintChecks(int code) {
    LONG extended = 0;
    const LONG rc = shared_->CheckPrinter(&extended, code);
    return {rc, extended};
}

// Where a translated call goes: queued (AsyncMode), or sent and waited for. `before` is
// the print mode the data was translated with, `after` the one it leaves.
CSoptrCtrl::Outcome CSoptrCtrl::Output(int code, const std::string& data,
                                       const printer::PrintModeState& before,
                                       const printer::PrintModeState& after, bool lineHasContent,
                                       int rotation, bool* handedOver) {
    if (Number(PIDXPtr_AsyncMode)) {
        printer::QueuedJob job;
        job.data = data;
        job.station = code;
        job.rotation = rotation;
        job.mode = before;
        job.lineHasContent = lineHasContent;
        CommitTranslation(after);
        output_.Enqueue(std::move(job));
        if (handedOver) *handedOver = true;
        return {};
    }
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(code); !o.ok()) return o;
    if (handedOver) *handedOver = true;
    Job job;
    job.data = data;
    job.station = code;
    job.rotation = rotation;
    job.awaitPrint = true;
    job.prefix = true;
    Outcome o = Submit(job);
    if (!o.ok()) return o;
    CommitTranslation(after);
    plat::MutexLock g(printLock_);
    lineHasContent_ = lineHasContent;
    return {};
}

// What a translation changed of the object's print mode: the typeface and the alignment.
void CSoptrCtrl::CommitTranslation(const printer::PrintModeState& after) {
    plat::MutexLock g(printLock_);
    print_.typeface = after.typeface;
    print_.alignmentSet = after.alignmentSet;
}

printer::PrintModeState CSoptrCtrl::PrintMode() const {
    plat::MutexLock g(printLock_);
    return print_;
}

LONG CSoptrCtrl::PrintNormal(LONG station, const std::string& data) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const int s = printer::StationIndex(station);
    if (s < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (printer::IsSideways(rotation_[s].rotation)) return PrintSideways(s, data);
    Transaction& txn = transaction_[s];
    const printer::TranslateRequest rq = RequestFor(station, s);
    const printer::PrintModeState before = PrintMode();
    printer::PrintModeState state = before;
    printer::TranslateResult r;
    if (Outcome o = TranslateFor(data, KAVRO_E_ARG2, rq, &state, &r); !o.ok())
        return SetResult(o.rc, o.rcx);
    if (rq.validation) {
        // The whole call is one line of the validation slip.
        if (r.width > ValidationWidthLimit(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
        r.bytes += '\n' + tm_.lineEnd;
        r.lineHasContent = false;
    }
    if (!txn.open && !Number(PIDXPtr_AsyncMode) && m_lState == OPOS_S_BUSY)
        return SetResult(OPOS_E_BUSY);
    if (txn.open) {
        txn.data += r.bytes;
        txn.printed = true;
        txn.lineHasContent = r.lineHasContent;
        CommitTranslation(state);
        return SetResult(OPOS_SUCCESS);
    }
    const Outcome o = Output(station, stationSelect_[s][0] + r.bytes, before, state,
                             r.lineHasContent, JobRotation(station));
    return SetResult(o.rc, o.rcx);
}

LONG CSoptrCtrl::PrintImmediate(LONG station, const std::string& data) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const int s = printer::StationIndex(station);
    if (s < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);

    printer::TranslateRequest rq = RequestFor(station, s);
    rq.sideways = false;  // a sideways station prints this as a normal one
    printer::PrintModeState state = PrintMode();
    printer::TranslateResult r;
    if (Outcome o = TranslateFor(data, KAVRO_E_ARG2, rq, &state, &r); !o.ok())
        return SetResult(o.rc, o.rcx);
    if (rq.validation) {
        if (r.width > ValidationWidthLimit(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
        r.bytes += '\n' + tm_.lineEnd;
        r.lineHasContent = false;
    }
    // A printer that lost its power is set up first, as for any print.
    if (Outcome o = SetUpWhenDue(); !o.ok()) return SetResult(o.rc, o.rcx);
    // Only the station check, and an offline printer is tried anyway.
    LONG extended = 0;
    const LONG check = shared_->CheckStation(&extended, station);
    if (check != OPOS_SUCCESS && check != OPOS_E_OFFLINE) return SetResult(check, extended);
    Job job;
    job.data = stationSelect_[s][0] + r.bytes;
    job.station = station;
    job.kind = JobKind::kImmediate;  // ahead of what the port has queued
    job.awaitPrint = true;
    job.prefix = true;
    Outcome o = Submit(job);
    {
        // What the printer was left in is not known after an immediate job.
        plat::MutexLock g(printLock_);
        print_.MarkSendEverything(s);
    }
    if (!o.ok()) {
        if (o.rc == OPOS_E_OFFLINE) o = {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
        return SetResult(o.rc, o.rcx);
    }
    CommitTranslation(state);
    plat::MutexLock g(printLock_);
    lineHasContent_ = r.lineHasContent;
    return SetResult(OPOS_SUCCESS);
}

LONG CSoptrCtrl::PrintTwoNormal(LONG stations, const std::string& data1, const std::string& data2) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const int code = TwoStationCode(stations);
    if (!code) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // First and second station: receipt then journal, journal then slip, receipt then slip.
    const int first = code == 5 ? kJournal : kReceipt;
    const int second = code == 3 ? kJournal : kSlip;
    if (!model_.Present(first) || !model_.Present(second))
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    const LONG concurrent = code == 3   ? PIDXPtr_CapConcurrentJrnRec
                            : code == 5 ? PIDXPtr_CapConcurrentJrnSlp
                                        : PIDXPtr_CapConcurrentRecSlp;
    if (!Cap(concurrent)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);

    const printer::PrintModeState before = PrintMode();
    printer::PrintModeState state = before;
    printer::TranslateResult r1, r2;
    if (Outcome o = TranslateFor(data1, KAVRO_E_ARG2, RequestFor(code, first), &state, &r1);
        !o.ok())
        return SetResult(o.rc, o.rcx);
    const long long limit1 = 10LL * lineWidthDots_[first];
    if (r1.width > limit1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    std::string result;
    if (data2.empty()) {
        if (!r1.bytes.empty())
            result = "\x1b\x7a\x01" + r1.bytes + "\n\x1b\x7a" + std::string(1, '\0');
    } else {
        if (Outcome o = TranslateFor(data2, KAVRO_E_ARG3, RequestFor(code, second), &state, &r2);
            !o.ok())
            return SetResult(o.rc, o.rcx);
        if (r2.width > 10LL * lineWidthDots_[second])
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
        // Data1 fills the first station's column, so that Data2 starts on the second: a
        // blank while one more character fits (an empty Data1 measures by the blank), never
        // more than a line can hold.
        const long long space = model_.table[first].charWidth[state.station[first].font & 1];
        const long long unit = r1.firstCharWidth > 0 ? r1.firstCharWidth : space;
        if (space > 0 && r1.width + unit <= limit1) {
            const long long blanks = (limit1 - unit - r1.width) / space + 1;
            r1.bytes.append(static_cast<size_t>(std::min<long long>(blanks, kMaxPadding)), ' ');
        }
        if (tm_.twoFeedModel) result = std::string("\x1b\x7a\0", 3);
        result += r1.bytes + r2.bytes + "\n";
    }
    if (!Number(PIDXPtr_AsyncMode) && m_lState == OPOS_S_BUSY) return SetResult(OPOS_E_BUSY);
    const std::string job =
        std::string("\x1b\x63\x30", 3) + static_cast<char>(code) + result + tm_.lineEnd;
    const Outcome o = Output(code, job, before, state, false, printer::kRotationNormal);
    return SetResult(o.rc, o.rcx);
}

// A cut of the receipt: into its open transaction, queued (AsyncMode), or sent and waited
// for; a line the receipt left unfinished is fed out first, so the cut falls below it.
LONG CSoptrCtrl::CutPaper(LONG percentage) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (percentage < 0 || percentage > 100) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(kReceipt)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (!Cap(PIDXPtr_CapRecPapercut)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    if (percentage == 0) return SetResult(OPOS_SUCCESS);
    return PrintCommand(PTR_S_RECEIPT, kReceipt, printer::CutString(tm_, percentage));
}

LONG CSoptrCtrl::PrintBarCode(LONG station, const std::string& data, LONG symbology, LONG height,
                              LONG width, LONG alignment, LONG textPosition) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (station != PTR_S_RECEIPT && station != PTR_S_SLIP) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    }
    const int s = printer::StationIndex(station);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (!Cap(station == PTR_S_RECEIPT ? PIDXPtr_CapRecBarCode : PIDXPtr_CapSlpBarCode)) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    }
    std::string bytes;
    if (ConvertToBinary(data, &bytes, KAVRO_E_ARG2) != OPOS_SUCCESS) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    }
    // On a sideways station the symbol goes onto the page, in order with its text, and
    // the page turns it; RotateSpecial turns only symbols printed on their own.
    const bool onPage = printer::IsSideways(rotation_[s].rotation);
    const LONG rotation = onPage ? PTR_RP_NORMAL : Number(PIDXPtr_RotateSpecial);
    const bool sideways = printer::IsSideways(rotation);
    const printer::StationTable& t = model_.table[s];
    const LONG mapMode = Number(PIDXPtr_MapMode);
    const LONG lineWidth =
        Number(station == PTR_S_RECEIPT ? PIDXPtr_RecLineWidth : PIDXPtr_SlpLineWidth);
    printer::BarcodeRequest rq;
    rq.station = station;
    rq.symbology = symbology;
    rq.data = bytes;
    rq.height = printer::UnitsToDots(height, mapMode, t.dpiV);
    rq.alignment = alignment > 0 ? printer::UnitsToDots(alignment, mapMode, t.dpiH) : alignment;
    rq.textPosition = textPosition;
    rq.settingsSelect = stationSelect_[s][1];
    if (sideways || onPage) {
        // The symbol runs along the page: its width is measured with the vertical density
        // against the page's length.
        const LONG available = static_cast<LONG>(printer::PageLengthLimit(t) / 10);
        rq.width = std::max<LONG>(printer::UnitsToDots(width, mapMode, t.dpiV), 1);
        if (width < 1 || rq.width > available) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG5);
        rq.lineDots = available;
        rq.sideways = true;
    } else {
        if (width < 1 || width > lineWidth) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG5);
        rq.width = printer::UnitsToDots(width, mapMode, t.dpiH);
        rq.lineDots = lineWidthDots_[s];
    }
    const printer::BarcodeResult b = printer::BuildBarcode(model_, rq);
    if (!b.ok()) return SetResult(b.rc, b.rcx);
    std::string command = b.bytes;
    if (onPage) {
        printer::AppendSidewaysCommand(&rotation_[s], command, b.width);
        return SetResult(OPOS_SUCCESS);
    }
    if (sideways) {
        const std::string& list = model_.barCodeRotationList[s];
        if (!printer::ListHasWord(list, "R90") || !printer::ListHasWord(list, "L90"))
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
        LONG tall = rq.height;
        if (textPosition == PTR_BC_TEXT_ABOVE) {
            plat::MutexLock g(printLock_);
            tall += t.charHeight[print_.station[s].font & 1];
        }
        if (tall >= 256) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG4);
        command =
            printer::SidewaysBarcodePage(t, rotation, lineWidthDots_[s], b.width, tall, command);
    } else {
        if (alignment > 0 && static_cast<long long>(alignment) + width > lineWidth) {
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG6);
        }
        if (rotation == PTR_RP_ROTATE180)
            command = "\x1b\x7b\x01" + command + std::string("\x1b\x7b\0", 3);
    }
    // An upside-down transaction prints a normal symbol the right way up.
    if (transaction_[s].open && rotation_[s].rotation == printer::kRotation180 &&
        rotation == PTR_RP_NORMAL)
        command = std::string("\x1b\x7b\0", 3) + command + "\x1b\x7b\x01";
    return PrintCommand(station, s, command);
}

// A command that is not text (a cut, a barcode) on its way: into an open transaction
// (after the feed that ends a line left unfinished), queued with AsyncMode, or sent now.
LONG CSoptrCtrl::PrintCommand(LONG station, int s, const std::string& command) {
    Transaction& txn = transaction_[s];
    if (txn.open) {
        if (txn.lineHasContent) txn.data += printer::kFeedOneLine;
        txn.data += command;
        txn.printed = true;
        txn.lineHasContent = false;
        return SetResult(OPOS_SUCCESS);
    }
    const printer::PrintModeState mode = PrintMode();
    if (Number(PIDXPtr_AsyncMode)) {
        // Whether a line is left unfinished is known when the jobs queued before have gone.
        printer::QueuedJob job;
        job.data = command;
        job.station = station;
        job.mode = mode;
        job.rotation = JobRotation(station);
        job.feedFirst = true;
        output_.Enqueue(std::move(job));
        return SetResult(OPOS_SUCCESS);
    }
    if (m_lState == OPOS_S_BUSY) return SetResult(OPOS_E_BUSY);
    const bool feed = RequestFor(station, s).lineHasContent;
    const Outcome o =
        Output(station, stationSelect_[s][0] + (feed ? printer::kFeedOneLine : "") + command, mode,
               mode, false, JobRotation(station));
    return SetResult(o.rc, o.rcx);
}

// Stores the logo ESC|tL (top) or ESC|bL (bottom) prints; nothing is sent. A logo may not
// hold another logo's sequence.
LONG CSoptrCtrl::SetLogo(LONG location, const std::string& data) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    std::string bytes;
    if (ConvertToBinary(data, &bytes, KAVRO_E_ARG2) != OPOS_SUCCESS) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    }
    if (bytes.size() >= 4 && (bytes.find("\x1b|tL") != std::string::npos ||
                              bytes.find("\x1b|bL") != std::string::npos)) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    }
    if (location == PTR_L_TOP) {
        tm_.topLogo = bytes;
    } else if (location == PTR_L_BOTTOM) {
        tm_.bottomLogo = bytes;
    } else {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    }
    return SetResult(OPOS_SUCCESS);
}

// Whether data would print on a station as asked; nothing is sent. The answer's extended
// code is 0 whatever the walk found.
LONG CSoptrCtrl::ValidateData(LONG station, const std::string& data) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const int s = printer::StationIndex(station);
    if (s < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    std::string bytes;
    if (ConvertToBinary(data, &bytes, KAVRO_E_ARG2) != OPOS_SUCCESS)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    printer::ValidateRequest rq;
    rq.station = station;
    rq.mapMode = Number(PIDXPtr_MapMode);
    return SetResult(printer::ValidatePrintData(tm_, rq, bytes));
}
