// Asynchronous output: the queue, the output thread with its OutputCompleteEvents and
// ErrorEvents, the idle report, ClearOutput and TransactionPrint.
//
// The thread never misses a wake-up: the queue's state, State and the decision to sleep
// are all taken under the queue lock, which every enqueue, answer and clear also takes.
// A clear raises the queue's generation: the result of a job of an older generation is
// dropped without an event, and its waits end at once.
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

constexpr auto kIdleWait = std::chrono::milliseconds(1000);  // bounds each sleep of the thread
constexpr DWORD kRetryPauseMs = 600;
constexpr DWORD kConfirmWaitMs = 45000;
constexpr DWORD kReadyWaitMs = 5000;
constexpr DWORD kClearSettleMs = 200;
constexpr size_t kResyncZeros = 64;

}  // namespace

// --- Queue and thread ---

void CSoptrCtrl::StartOutputThread() {
    if (outputThread_.joinable()) return;
    ResetEvent(outputStopEvent_);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        outputStop_ = false;
        errorPending_ = false;
        retryFailed_ = false;
    }
    outputThread_ = std::thread([this] { OutputThreadProc(); });
    outputThreadId_ = outputThread_.get_id();
}

// Ends the thread: also out of an error wait nobody will answer and out of a job's waits.
void CSoptrCtrl::StopOutputThread() {
    if (!outputThread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        outputStop_ = true;
    }
    SetEvent(outputStopEvent_);
    queueWake_.notify_all();
    outputThread_.join();
    outputThreadId_ = std::thread::id();
}

LONG CSoptrCtrl::Enqueue(printer::QueuedJob job) {
    std::lock_guard<std::mutex> g(queueLock_);
    job.outputId = outputId_ = printer::NextOutputId(outputId_);
    jobNumber_ = printer::NextJobNumber(jobNumber_);
    job.number = jobNumber_;
    queue_.Append(std::move(job));
    if (!errorPending_) SetState(OPOS_S_BUSY);
    queueWake_.notify_all();
    return outputId_;
}

// The idle report, once, when FlagWhenIdle asks for it.
void CSoptrCtrl::ReportIdle() {
    if (Number(PIDXPtr_FlagWhenIdle) && !idleReported_.exchange(true)) QueueStatus(PTR_SUE_IDLE);
}

void CSoptrCtrl::OutputThreadProc() {
    Sleep(10);
    while (SendQueued()) {
    }
    std::lock_guard<std::mutex> g(queueLock_);
    if (m_lState == OPOS_S_BUSY || m_lState == OPOS_S_ERROR) SetState(OPOS_S_IDLE);
}

// One pass of the thread: waits for work, sends the next job and reports it. False when
// the thread is to end.
bool CSoptrCtrl::SendQueued() {
    printer::QueuedJob entry;
    uint64_t generation = 0;
    bool pause = false, lost = false;
    {
        std::unique_lock<std::mutex> lk(queueLock_);
        for (;;) {
            if (outputStop_) return false;
            if (!errorPending_) {
                if (queue_.Empty()) {
                    if (m_lState == OPOS_S_BUSY || m_lState == OPOS_S_ERROR) SetState(OPOS_S_IDLE);
                    ReportIdle();
                } else if (!extendedQueue_ || queue_.NextUnsent()) {
                    break;
                } else if (confirmWaitFrom_ &&
                           GetTickCount64() - confirmWaitFrom_ >= kConfirmWaitMs) {
                    lost = true;  // sent and never confirmed: the printer lost them
                    confirmWaitFrom_ = 0;
                    break;
                }
            }
            queueWake_.wait_for(lk, kIdleWait);
        }
        if (lost || !extendedQueue_) {
            entry = queue_.Front();
        } else {
            // Marked sent before it goes: its confirmation may come before Submit returns.
            printer::QueuedJob* next = queue_.NextUnsent();
            next->sent = true;
            entry = *next;
        }
        generation = queueGeneration_;
        pause = retryFailed_;
    }
    if (pause) WaitFor(outputStopEvent_, kRetryPauseMs);
    Outcome o;
    if (lost) o = {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    if (o.ok()) o = SetUpWhenDue();
    if (o.ok()) {
        LONG extended = 0;
        LONG rc = shared_->CheckPrinterErrors(&extended);
        if (rc == OPOS_SUCCESS) rc = shared_->CheckStation(&extended, entry.station);
        if (rc != OPOS_SUCCESS) o = {rc, extended};
    }
    if (o.ok()) {
        Job job;
        job.data = entry.data;
        job.station = entry.station;
        job.rotation = entry.rotation;
        job.kind = JobKind::kQueued;
        job.completionFlags = 2;
        job.prefix = true;
        job.number = entry.number;
        job.mode = &entry.mode;
        job.generation = generation;
        o = Submit(job);
    }

    std::lock_guard<std::mutex> g(queueLock_);
    if (outputStop_) return false;
    if (generation != queueGeneration_) return true;  // cleared meanwhile: no event for it
    if (o.ok()) {
        retryFailed_ = false;
        {
            std::lock_guard<std::mutex> p(printLock_);
            lineHasContent_ = entry.lineHasContent;
        }
        std::vector<LONG> done;
        if (!extendedQueue_) {
            queue_.RemoveFront();
            done.push_back(entry.outputId);
        } else {
            // Confirmed by its number (perhaps already); with "print complete when sent" now.
            if (settings_ & printer::kSetAssumeComplete) done = queue_.Confirm(entry.number);
            const bool awaited = !queue_.Empty() && queue_.Front().sent;
            if (!awaited)
                confirmWaitFrom_ = 0;
            else if (!confirmWaitFrom_)
                confirmWaitFrom_ = GetTickCount64();
        }
        for (LONG id : done) {
            OposEvent ev;
            ev.type = EVT_OUTPUTCOMPLETE;
            ev.p1 = id;
            QueueEvent(ev);
        }
        return true;
    }
    if (o.rcx == PD_E_NOTOPEN && !portOpen_) return true;  // the port is closing
    retryFailed_ = true;
    SetState(OPOS_S_ERROR);
    errorPending_ = true;
    pendingErrorStation_ = entry.station;
    OposEvent ev;
    ev.type = EVT_ERROR;
    ev.p1 = o.rc;
    ev.p2 = o.rcx;
    QueueEvent(ev);
    return true;
}

// The application's answer to an ErrorEvent: CLEAR drops every queued job, any other
// answer sends the failed job again.
void CSoptrCtrl::AnswerError(LONG response) {
    std::lock_guard<std::mutex> g(queueLock_);
    const printer::JobChannel::Owed owed = jobs_.SettleOwed();
    const bool printed = owed == printer::JobChannel::Owed::kPrinted;
    if (response == OPOS_ER_CLEAR) {
        queue_.Clear();
        ++queueGeneration_;
    } else {
        if (printed && !extendedQueue_ && !queue_.Empty()) {
            // The printer printed the failed job while its ErrorEvent waited: it is done,
            // and a retry goes on with the next one.
            const printer::QueuedJob& done = queue_.Front();
            {
                std::lock_guard<std::mutex> p(printLock_);
                lineHasContent_ = done.lineHasContent;
            }
            OposEvent ev;
            ev.type = EVT_OUTPUTCOMPLETE;
            ev.p1 = done.outputId;
            queue_.RemoveFront();
            retryFailed_ = false;
            QueueEvent(ev);
        }
        queue_.ResendAll();
    }
    // A retry asks again; a request still owed is answered by nothing the service waits for.
    if (owed == printer::JobChannel::Owed::kUnanswered) jobs_.VoidCompletions();
    confirmWaitFrom_ = 0;
    errorPending_ = false;
    // The jobs left run again (BUSY) or there are none (IDLE).
    if (queue_.Empty()) {
        SetState(OPOS_S_IDLE);
        ReportIdle();
    } else {
        SetState(OPOS_S_BUSY);
    }
    queueWake_.notify_all();
}

// A process-ID answer: the sent jobs up to it are done, in order.
void CSoptrCtrl::ConfirmJobs(unsigned number) {
    std::lock_guard<std::mutex> g(queueLock_);
    for (LONG id : queue_.Confirm(number)) {
        ClearErrorProperties();
        if (!errorPending_) SetState(OPOS_S_BUSY);
        OposEvent ev;
        ev.type = EVT_OUTPUTCOMPLETE;
        ev.p1 = id;
        QueueEvent(ev);
    }
    confirmWaitFrom_ = queue_.Empty() || !queue_.Front().sent ? 0 : GetTickCount64();
    queueWake_.notify_all();
}

// --- ClearOutput ---

LONG CSoptrCtrl::ClearOutput() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck(true)) return rc;
    LONG extended = 0;
    LONG check = shared_->CheckPrinterErrors(&extended);
    if (check == OPOS_SUCCESS) check = shared_->CheckStation(&extended, 0);
    const bool problem = check != OPOS_SUCCESS;
    // The queue first, then the error wait: a cleared job is never sent again.
    {
        std::lock_guard<std::mutex> g(queueLock_);
        queue_.Clear();
        ++queueGeneration_;
        confirmWaitFrom_ = 0;
        errorPending_ = false;
        retryFailed_ = false;
        if (m_lState == OPOS_S_BUSY || m_lState == OPOS_S_ERROR) {
            SetState(OPOS_S_IDLE);
            ReportIdle();
        }
        queueWake_.notify_all();
    }
    m_Events.RemoveAll(EVT_ERROR);
    for (auto& t : transaction_) t = Transaction{};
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
        std::lock_guard<std::mutex> g(printLock_);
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
            std::lock_guard<std::mutex> g(printLock_);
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
        std::lock_guard<std::mutex> g(printLock_);
        rotation = rotationSent_;
    }
    if (rotation == PTR_RP_ROTATE180 || rotation == 0) {
        Job job;
        job.data =
            selectPrinter_ + (feed ? printer::kFeedOneLine : "") + std::string("\x1b\x7b\0", 3);
        job.kind = JobKind::kInternal;
        job.checkFlags = 0;
        Submit(job);
        std::lock_guard<std::mutex> g(printLock_);
        rotationSent_ = 1;
    }
    if (problem) {
        std::string resync = selectPrinter_ + std::string(kResyncZeros, '\0');
        if (model_.Present(printer::kJournal) || model_.Present(printer::kReceipt)) resync += '\n';
        if (model_.DoubleByte()) resync += std::string("\x1c\x21\0", 3);
        {
            std::lock_guard<std::mutex> g(printLock_);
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

// What opens a station's transaction: station select (not for the slip), then the
// station's settings.
std::string CSoptrCtrl::TransactionHeader(int s) {
    std::lock_guard<std::mutex> g(printLock_);
    const std::string select = s == printer::kSlip ? "" : stationSelect_[s][0];
    return select + SettingCommands(s, kSetAll);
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
// -1), so that the printer ends the transaction with the settings the properties show
// (printLock_ held).
void CSoptrCtrl::AppendToTransactions(int station, unsigned which) {
    for (int s = 0; s < printer::kStationCount; ++s) {
        if ((station >= 0 && s != station) || !transaction_[s].open) continue;
        transaction_[s].data += SettingCommands(s, which);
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
    if (!t.printed) {
        t = Transaction{};  // nothing printed: nothing to send
        return SetResult(OPOS_SUCCESS);
    }
    const bool async = Number(PIDXPtr_AsyncMode) != 0;
    // A refused call leaves the transaction as it was, for the application to try again.
    if (!async && m_lState == OPOS_S_BUSY) return SetResult(OPOS_E_BUSY);
    std::string data = t.data;
    if (t.lineHasContent) data += '\n';
    if (!async) {
        // A line this station left unfinished ends before the transaction prints.
        std::lock_guard<std::mutex> g(printLock_);
        if (lastStation_ == station && lineHasContent_) data = printer::kFeedOneLine + data;
    }
    const printer::PrintModeState mode = PrintMode();
    bool handedOver = false;
    const Outcome o = Output(station, data, mode, mode, false, &handedOver);
    if (handedOver) t = Transaction{};
    return SetResult(o.rc, o.rcx);
}
