// Asynchronous output: the service's side of the output worker (sending a queued job,
// State, the idle report, OutputCompleteEvents and ErrorEvents), ClearOutput and
// TransactionPrint.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "ports/portdrv.h"
#include "printer/frame/app.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/charset.h"
#include "printer/translate/commands.h"

namespace {

constexpr DWORD kReadyWaitMs = 5000;
constexpr DWORD kClearSettleMs = 200;
constexpr size_t kResyncZeros = 64;

}  // namespace

// --- The worker's host ---

void CSoptrCtrl::SetState(LONG state) {
    m_lState = state;
    if (portOpen_) app_.SetPrinterBusy(m_nPortIndex, state == OPOS_S_BUSY || state == OPOS_S_ERROR);
}

// The idle report, once, when FlagWhenIdle asks for it.
void CSoptrCtrl::ReportIdle() {
    if (Number(PIDXPtr_FlagWhenIdle) && !idleReported_.exchange(true)) QueueStatus(PTR_SUE_IDLE);
}

bool CSoptrCtrl::AssumeComplete() const {
    return (settings_ & printer::kSetAssumeComplete) != 0;
}

CSoptrCtrl::Outcome CSoptrCtrl::SendJob(const printer::QueuedJob& entry, uint64_t generation) {
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    LONG extended = 0;
    if (LONG rc = shared_->CheckPrinter(&extended, entry.station)) return {rc, extended};
    Job job;
    job.data = entry.data;
    if (entry.feedFirst) {
        // Known only now: what the jobs queued before this one left.
        const int s = printer::StationIndex(entry.station);
        plat::MutexLock g(printLock_);
        const bool feed = lastStation_ == entry.station && lineHasContent_;
        job.data = stationSelect_[s][0] + (feed ? printer::kFeedOneLine : "") + entry.data;
    }
    job.station = entry.station;
    job.rotation = entry.rotation;
    job.kind = JobKind::kQueued;
    job.awaitPrint = true;
    job.prefix = true;
    job.number = entry.number;
    job.mode = &entry.mode;
    job.generation = generation;
    return Submit(job);
}

bool CSoptrCtrl::PortClosing(const Outcome& o) const {
    return o.rcx == PD_E_NOTOPEN && !portOpen_;
}

void CSoptrCtrl::LineLeft(bool hasContent) {
    plat::MutexLock p(printLock_);
    lineHasContent_ = hasContent;
}

void CSoptrCtrl::Completed(LONG outputId, bool confirmed) {
    if (confirmed) ClearErrorProperties();
    OposEvent ev;
    ev.type = EVT_OUTPUTCOMPLETE;
    ev.p1 = outputId;
    QueueEvent(ev);
}

void CSoptrCtrl::Failed(const Outcome& o, int station) {
    pendingErrorStation_ = station;
    OposEvent ev;
    ev.type = EVT_ERROR;
    ev.p1 = o.rc;
    ev.p2 = o.rcx;
    QueueEvent(ev);
}

// The application's answer to an ErrorEvent. A job the printer held and printed while the
// event waited is complete; a request still owed is answered by nothing the service waits
// for.
void CSoptrCtrl::AnswerError(LONG response) {
    const printer::JobChannel::Owed owed = jobs_.SettleOwed();
    output_.AnswerError(response, owed == printer::JobChannel::Owed::kPrinted);
    if (owed == printer::JobChannel::Owed::kUnanswered) jobs_.VoidCompletions();
}

// --- ClearOutput ---

LONG CSoptrCtrl::ClearOutput() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck(true)) return rc;
    LONG extended = 0;
    const bool problem = shared_->CheckPrinter(&extended, 0) != OPOS_SUCCESS;
    // The queue first, then the error wait: a cleared job is never sent again.
    output_.Clear();
    m_Events.RemoveAll(EVT_ERROR);
    for (auto& t : transaction_) t = Transaction{};
    ResetAllRotations();
    port_->ClearOutputBuffer(this, FALSE);
    jobs_.ForgetOwed();
    jobs_.VoidCompletions();
    const Outcome o = ClearOutputCommands(problem);
    if (!o.ok()) return SetResult(o.rc, o.rcx);
    return SetResult(OPOS_SUCCESS);
}

// What ClearOutput sends: the printer's error recovered, the rotation back to normal, and
// after a problem a block of zeros that ends any command the printer was left in.
CSoptrCtrl::Outcome CSoptrCtrl::ClearOutputCommands(bool problem) {
    bool feed;
    {
        plat::MutexLock g(printLock_);
        feed = lineHasContent_;
    }
    const SharedPortStatus st = shared_->Status();
    const bool errorState = st.coverOpen || st.mechanicalError || st.cutterError ||
                            st.unrecoverableError || st.recoverableError || !st.online;
    if (errorState) {
        Outcome o = SendInternal(selectPrinter_ + (feed ? printer::kFeedOneLine : "") +
                                 std::string("\x10\x05\x02", 3));
        if (!o.ok() && o.rcx != KAVRO_E_NOTCOMPLETED) return o;
        {
            plat::MutexLock g(printLock_);
            lineHasContent_ = feed = false;
        }
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kReadyWaitMs) {
            LONG extended = 0;
            if (shared_->CheckPrinterErrors(&extended) == OPOS_SUCCESS) break;
            SleepWPM(50);
        }
    }
    SleepWPM(kClearSettleMs);
    int rotation;
    {
        plat::MutexLock g(printLock_);
        rotation = rotationSent_;
    }
    if (rotation == PTR_RP_ROTATE180 || rotation == 0) {
        Job job;
        job.data =
            selectPrinter_ + (feed ? printer::kFeedOneLine : "") + std::string("\x1b\x7b\0", 3);
        job.kind = JobKind::kInternal;
        job.checkPrinter = job.checkStation = job.stopForRecovery = false;
        Submit(job);
        plat::MutexLock g(printLock_);
        rotationSent_ = 1;
    }
    if (problem) {
        std::string resync = selectPrinter_ + std::string(kResyncZeros, '\0');
        if (model_.Present(printer::kJournal) || model_.Present(printer::kReceipt)) resync += '\n';
        if (model_.DoubleByte()) resync += std::string("\x1c\x21\0", 3);
        {
            plat::MutexLock g(printLock_);
            for (int s = 0; s < printer::kStationCount; ++s) {
                if (!model_.Present(s)) continue;
                resync += stationSelect_[s][1];
                if (model_.Option(printer::kElseMarginReset))
                    resync += std::string("\x1d\x4c\0\0", 4);
                print_.MarkSendEverything(s);
            }
        }
        SendInternal(resync);
    }
    return {};
}

// --- TransactionPrint ---

// What opens a station's transaction: station select (not for the slip), the station's
// settings, and the printer turned upside down when the station is.
std::string CSoptrCtrl::TransactionHeader(int s) {
    const bool upsideDown = rotation_[s].rotation == printer::kRotation180;
    plat::MutexLock g(printLock_);
    const std::string select = s == printer::kSlip ? "" : stationSelect_[s][0];
    return select + SettingCommands(s, kSetAll) +
           (upsideDown ? std::string("\x1b\x7b\x01", 3) : std::string());
}

// The commands that set the printer to the station's print mode, those of `which`
// (printLock_ held).
std::string CSoptrCtrl::SettingCommands(int s, unsigned which) const {
    std::string h;
    if (which & kSetCodePage)
        h += printer::CharacterSetCommand(print_.characterSet, model_.Cap(PIDXPtr_CapCharacterSet));
    if (which & kSetFont) h += printer::FontSelect(tm_, s, print_);
    if (which & kSetSpacing)
        h += std::string("\x1b\x33", 2) + static_cast<char>(print_.station[s].spacing);
    if (which & kSetQuality) h += printer::QualityCommand(tm_, s, print_);
    if ((which & kSetCondensed) && model_.table[s].condenseHeight)
        h += std::string("\x1d\x4d", 2) + static_cast<char>(print_.station[s].condensed);
    return tm_.twoFeedModel ? printer::StripForTwoFeedModel(h) : h;
}

// A setter's command goes into the open transaction of the station (every station for
// -1), so that the printer ends the transaction with the settings the properties show, and
// the code page and font commands onto a sideways page, for the text printed after them
// (printLock_ held).
void CSoptrCtrl::AppendToTransactions(int station, unsigned which) {
    for (int s = 0; s < printer::kStationCount; ++s) {
        if (station >= 0 && s != station) continue;
        if (transaction_[s].open) transaction_[s].data += SettingCommands(s, which);
        const unsigned pageWhich = which & (kSetCodePage | kSetFont | kSetCondensed);
        if (printer::IsSideways(rotation_[s].rotation) && pageWhich != 0)
            rotation_[s].text += SettingCommands(s, pageWhich);
    }
}

LONG CSoptrCtrl::TransactionPrint(LONG station, LONG control) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const int s = printer::StationIndex(station);
    if (s < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (control != PTR_TP_TRANSACTION && control != PTR_TP_NORMAL)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    if (!Cap(PIDXPtr_CapTransaction)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    Transaction& t = transaction_[s];
    if (control == PTR_TP_TRANSACTION) {
        if (!t.open) t = Transaction{true, false, false, TransactionHeader(s)};
        return SetResult(OPOS_SUCCESS);
    }
    if (!t.open) return SetResult(OPOS_SUCCESS);
    // The station's sideways page ends with the transaction; an upside-down station turns
    // the printer back, as the next job's prefix expects.
    const printer::RotationBuffer& rb = rotation_[s];
    const std::string page = printer::IsSideways(rb.rotation)
                                 ? printer::PageText(PageGeometryOf(s), rb, false)
                                 : std::string();
    if (!t.printed && page.empty()) {
        t = Transaction{};  // nothing printed: nothing to send
        return SetResult(OPOS_SUCCESS);
    }
    const bool async = Number(PIDXPtr_AsyncMode) != 0;
    // A refused call leaves the transaction as it was, for the application to try again.
    if (!async && m_lState == OPOS_S_BUSY) return SetResult(OPOS_E_BUSY);
    std::string data = t.data;
    if (t.lineHasContent) data += '\n';
    data += page;
    if (rb.rotation == printer::kRotation180) data += std::string("\x1b\x7b\0", 3);
    if (!async) {
        // A line this station left unfinished ends before the transaction prints.
        plat::MutexLock g(printLock_);
        if (lastStation_ == station && lineHasContent_) data = printer::kFeedOneLine + data;
    }
    const printer::PrintModeState mode = PrintMode();
    bool handedOver = false;
    // The transaction turns the printer itself (TransactionHeader, below): normal after it.
    const Outcome o =
        Output(station, data, mode, mode, false, printer::kRotationNormal, &handedOver);
    if (handedOver) {
        t = Transaction{};
        if (!page.empty()) ResetRotationOf(s, rb.rotation);  // the page went with it
    }
    return SetResult(o.rc, o.rcx);
}
