// DirectIO: the printer's own requests (raw commands, bitmap switches, slip modes and side,
// maintenance counters, sensors, label paper, error recovery without a claim, buzzer and
// LED, the cutter) and the loop build's simulator control.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "ports/portdrv.h"
#include "printer/frame/app.h"
#include "printer/frame/build_traits.h"
#include "printer/ptr/direct_commands.h"
#include "printer/ptr/soptr.h"
#include "printer/setup/announciator.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/bytes.h"
#include "printer/translate/commands.h"

namespace {

// Handled by SettingsSheet before CommonCheck, so it works on an object that is open but not
// claimed, and its result always goes out with extended code 0.
constexpr LONG kSettingsSheet = -88127;
constexpr DWORD kCounterAnswerMs = 3000;
constexpr DWORD kSlipModeAnswerMs = 3000;
constexpr DWORD kSideChangeSettleMs = 1500;
// The side change polls every kSideChangeStepMs for waited = 0, 100, … 10000, which is at most 101
// checks after the 1500 ms settle, so the form has a little over 11.5 s to come back.
constexpr DWORD kSideChangeWaitMs = 10000;
constexpr DWORD kSideChangeStepMs = 100;
constexpr DWORD kSideChangeAfterMs = 500;

// Commands whose text goes through ConvertToBinary before RunDirectIO; every other command,
// including 5, which parses its own hex text, gets the text as given.
bool DecodedFirst(LONG command) {
    switch (command) {
        case 0:
        case 1:
        case 2:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 100:
        case 101:
        case 201:
        case 202:
            return true;
    }
    return false;
}

}  // namespace

// Order matters: the open check, then the simulator hook, then defaults for null pointers, then
// the settings sheet, then CommonCheck, then the unclaimed recovery for 300, and last the decoding
// and RunDirectIO.
LONG CSoptrCtrl::DirectIO(LONG command, LONG* data, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    const printer::BuildTraits& traits = app_.Traits();
    if (command == printer::kDirectIOSimControl && traits.simControl) {
        // The loop build's simulator control: open or claimed, it needs no claim, so a
        // script can change the printer's state at any point of the lifecycle.
        std::string reply;
        // A null text or a refused script fails with NOPORT; the reply replaces the text only on
        // success.
        if (!text || !traits.simControl(portText_, *text, &reply))
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPORT);
        *text = reply;
        return SetResult(OPOS_SUCCESS);
    }
    LONG localData = 0;
    std::string localText;
    // Null pointers are replaced by locals so later code can always dereference them; anything
    // written through them is then dropped.
    if (!data) data = &localData;
    if (!text) text = &localText;
    if (command == kSettingsSheet) return SetResult(SettingsSheet(data), 0);

    const LONG rc = CommonCheck();
    // Command 300 is the only one that gets past OPOS_E_NOTCLAIMED; any other nonzero CommonCheck
    // result returns unchanged.
    if (rc == OPOS_E_NOTCLAIMED && command == 300) {
        const Outcome o = RecoverUnclaimed();
        return SetResult(o.rc, o.rcx);
    }
    if (rc) return rc;
    std::string bytes = *text;
    // Any conversion failure is reported as ILLEGAL with ARG3, whatever ConvertToBinary returned.
    if (DecodedFirst(command) && ConvertToBinary(*text, &bytes, KAVRO_E_ARG3) != OPOS_SUCCESS)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
    const Outcome o = RunDirectIO(command, data, bytes, text);
    return SetResult(o.rc, o.rcx);
}

// Counter commands are matched before the switch; an Outcome of {} is success, and an unknown
// command ends in ILLEGAL with ARG1.
CSoptrCtrl::Outcome CSoptrCtrl::RunDirectIO(LONG command, LONG* data, const std::string& bytes,
                                            std::string* text) {
    using printer::Bytes;
    const Outcome notSupported{OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    const Outcome badData{OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    const LONG d = *data;
    // Needs a label model with label paper loaded; command 200 is sent without waiting for the
    // print. After success, 200 clears lineHasContent_ and 203 sets it; other counter commands
    // leave it alone.
    if (printer::IsCounterCommand(command)) {
        if (!model_.label || !labelPaper_) return notSupported;
        std::string counter;
        if (Outcome o = printer::CounterCommandBytes(command, d, bytes, &counter); !o.ok())
            return o;
        Outcome o = DirectJob(counter, PTR_S_RECEIPT, true, command != 200);
        if (o.ok() && (command == 200 || command == 203)) {
            plat::MutexLock g(printLock_);
            lineHasContent_ = command == 203;
        }
        return o;
    }
    switch (command) {
        case 0:
            return DirectJob(bytes, CurrentStation(), false, true);
        // Unlike case 0, this skips SetUpWhenDue, and the job neither checks the printer nor stops
        // for recovery, but it still waits for the print.
        case 1: {
            if (Outcome o = PrintChecks(0); !o.ok()) return o;
            Job job;
            job.data = bytes;
            job.kind = JobKind::kInternal;
            job.checkPrinter = job.stopForRecovery = false;
            job.awaitPrint = true;
            return Submit(job);
        }
        // Sent straight through SendInternal, with no set-up or printer checks here.
        case 2:
        case 101:
            return SendInternal(bytes);
        // Turning the switch on needs a download-capable station; case 4 turns it off
        // unconditionally.
        case 3:
            if (!DownloadCapable()) return notSupported;
            downloadSwitch_ = true;
            return {};
        case 4:
            downloadSwitch_ = false;
            return {};
        case 5: {
            std::string raw;
            if (Outcome o = printer::HexTextBytes(bytes, &raw); !o.ok()) return o;
            return DirectJob(raw, CurrentStation(), false, true);
        }
        // Same path as case 0 but does not wait for the print.
        case 100:
            return DirectJob(bytes, CurrentStation(), false, false);
        case 110:
            return BitmapSwitches(d);
        case 120:
            return SlipKind(d);
        case 121:
            return SlipSide(d);
        case 130:
        case 131:
            return Counter(command, d, text);
        // d is the answer wait in ms, so d = 0 waits not at all; a missing answer is reported as
        // OPOS_E_TIMEOUT, and the byte received goes into *data.
        case 150: {
            if (!model_.AutoStatus()) return notSupported;
            if (d < 0) return badData;
            Answer a;
            const Outcome o = Query(QueryKind::kByte, Bytes({0x1D, 0x72, 0x01}),
                                    static_cast<DWORD>(d), KAVRO_E_NOANSWER, &a);
            if (o.rc == OPOS_E_ILLEGAL && o.rcx == KAVRO_E_NOANSWER) return {OPOS_E_TIMEOUT, 0};
            if (!o.ok()) return o;
            *data = a.byte;
            return {};
        }
        // Sends the same bytes as RecoverUnclaimed, but on the claimed port without opening or
        // closing it.
        case 300:
            return SendInternal(Bytes({0x10, 0x05, 0x02}) + selectPrinter_);
        case 400:
        case 401:
        case 402: {
            // A nonzero return from the announcer builder becomes ILLEGAL with the extended code
            // the builder filled in.
            if (!model_.Option(printer::kElseAnnouncer)) return notSupported;
            std::string announce;
            LONG extended = 0;
            if (printer::setup::BuildAnnounciatorCommand(command, d, bytes, &announce, &extended) !=
                0)
                return {OPOS_E_ILLEGAL, extended};
            return DirectJob(announce, CurrentStation(), true, true);
        }
        case 500: {
            // Needs bit 3 of the low byte of kindOfCutter; d becomes the last command byte, so it
            // must fit 0..255. With content on the line, kFeedOneLine goes first, and the flag is
            // cleared only if the job succeeds.
            if ((model_.kindOfCutter & 0xFF & 0x08) == 0) return notSupported;
            if (d < 0 || d > 255) return badData;
            bool feed = false;
            {
                plat::MutexLock g(printLock_);
                feed = lineHasContent_;
            }
            std::string cut = (feed ? std::string(printer::kFeedOneLine) : std::string()) +
                              Bytes({0x1D, 0x56, 0x62, static_cast<int>(d)});
            Outcome o = DirectJob(cut, CurrentStation(), true, true);
            if (o.ok()) {
                plat::MutexLock g(printLock_);
                lineHasContent_ = false;
            }
            return o;
        }
    }
    return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
}

// The station the printer was left on; before any job, the receipt, else the journal,
// else the slip.
int CSoptrCtrl::CurrentStation() const {
    {
        plat::MutexLock g(printLock_);
        if (lastStation_ != 0) return lastStation_;
    }
    if (model_.Present(printer::kReceipt)) return PTR_S_RECEIPT;
    if (model_.Present(printer::kJournal)) return PTR_S_JOURNAL;
    return PTR_S_SLIP;
}

// A DirectIO job: the set-up a power loss made due, the printer's checks (no station
// test), then sent for station code `code` with the rotation last sent.
CSoptrCtrl::Outcome CSoptrCtrl::DirectJob(const std::string& bytes, int code, bool prefix,
                                          bool awaitPrint) {
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(0); !o.ok()) return o;
    return Submit(StationJob(bytes, code, prefix, awaitPrint));
}

// A rotationSent_ of 0 means no rotation has been sent yet, so the job uses normal rotation.
CSoptrCtrl::Job CSoptrCtrl::StationJob(const std::string& bytes, int code, bool prefix,
                                       bool awaitPrint) const {
    Job job;
    job.data = bytes;
    job.station = code;
    {
        plat::MutexLock g(printLock_);
        job.rotation = rotationSent_ == 0 ? printer::kRotationNormal : rotationSent_;
    }
    job.prefix = prefix;
    job.awaitPrint = awaitPrint;
    return job;
}

// True when either the receipt or the slip entry has a nonzero downLoadXY.
bool CSoptrCtrl::DownloadCapable() const {
    return model_.table[printer::kReceipt].downLoadXY != 0 ||
           model_.table[printer::kSlip].downLoadXY != 0;
}

// Data bit 0 the download switch, bit 1 the raster switch; each switched on only where the
// model or the firmware has the feature (the switches set before a refusal stay).
CSoptrCtrl::Outcome CSoptrCtrl::BitmapSwitches(LONG d) {
    if (!Cap(PIDXPtr_CapRecBitmap) && !Cap(PIDXPtr_CapSlpBitmap))
        return {OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY};
    // Example: d = 3 on a download-capable model without raster firmware sets downloadSwitch_
    // true, then fails at the raster test with rasterSwitch_ unchanged.
    if ((d & 1) && !DownloadCapable()) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    downloadSwitch_ = (d & 1) != 0;
    if ((d & 2) && !rasterFirmware_) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    rasterSwitch_ = (d & 2) != 0;
    return {};
}

// Full-slip (0) or validation (1) printing on a printer that does both.
CSoptrCtrl::Outcome CSoptrCtrl::SlipKind(LONG d) {
    // Checks run in order: the argument, then the model option, then WRONGMODE while slip_ reports
    // Present or Sensor0.
    if (d != 0 && d != 1) return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    if (!model_.Option(printer::kElseSensorMode3)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    if (slip_->Present() || slip_->Sensor0()) return {OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
    SetSlipKind(d == 0);
    return {};
}

// Writes the full-slip capability into both model_.caps and caps_ at the same index. The slip
// select strings, ending 0x04 for full slip or 0x08 for validation, are rebuilt only when more
// than one station is present, and the settings select takes the [1] form. The shared caps are
// then republished, and the slip's rotation reset and full resend are marked last.
void CSoptrCtrl::SetSlipKind(bool fullSlip) {
    const LONG at = PIDXPtr_CapSlpFullslip - PIDXPtr_FirstCap;
    model_.caps[static_cast<size_t>(at)] = fullSlip;
    caps_[static_cast<size_t>(at)] = fullSlip;
    const char n = fullSlip ? 0x04 : 0x08;
    if (model_.PresentCount() > 1) {
        stationSelect_[printer::kSlip][0] = std::string("\x1b\x63\x30", 3) + n;
        stationSelect_[printer::kSlip][1] = std::string("\x1b\x63\x31", 3) + n;
        tm_.settingsSelect[printer::kSlip] = stationSelect_[printer::kSlip][1];
    }
    shared_->SetStationCaps(model_.AutoStatus(), model_.Present(printer::kJournal),
                            model_.Present(printer::kReceipt), model_.Present(printer::kSlip),
                            Cap(PIDXPtr_CapSlpEmptySensor) != 0, fullSlip);
    ResetRotationOf(printer::kSlip, printer::kRotationNormal);
    plat::MutexLock g(printLock_);
    print_.MarkSendEverything(printer::kSlip);
}

// Maintenance counters: 130 resets counter n, 131 reads it.
CSoptrCtrl::Outcome CSoptrCtrl::Counter(LONG command, LONG d, std::string* text) {
    const bool read = command == 131;
    // A reset takes 10..70 and a read takes 10..198, so d = 100 can be read but not reset.
    if (d < 10 || d > (read ? 198 : 70)) return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    if (!model_.Option(printer::kElseCounters)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    if (m_lState == OPOS_S_BUSY) return {OPOS_E_BUSY, 0};
    std::string bytes = printer::Bytes({0x1D, 0x67, read ? 0x32 : 0x30, 0x00});
    printer::PutWordLE(&bytes, d);
    if (!read) return DirectJob(bytes, CurrentStation(), true, true);  // 1D 67 30 00 n 00
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(0); !o.ok()) return o;
    // Armed before the request goes (after the set-up's own questions), so an answer right
    // after it is not lost.
    query_.Arm(QueryKind::kInfo);
    const Outcome o = Submit(StationJob(bytes, CurrentStation(), true, false));
    // Waits only when the submit succeeded; Disarm receives the answer buffer only if an answer
    // arrived, so the query is disarmed on every path.
    const bool got = o.ok() && WaitFor(query_.Event(), kCounterAnswerMs);
    Answer a;
    query_.Disarm(got ? &a : nullptr);
    if (!o.ok()) return o;
    if (!got) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    *text = a.text.empty() ? std::string() : a.text.substr(1);
    return {};
}

// The slip's side (0 front, 1 back) on a printer that turns the form: asks the printer's
// slip mode, sends the turn and waits for the form to come back.
CSoptrCtrl::Outcome CSoptrCtrl::SlipSide(LONG d) {
    using printer::Bytes;
    if (d != 0 && d != 1) return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    if (!model_.Option(printer::kElseSlipSide)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    if (m_lState == OPOS_S_BUSY) return {OPOS_E_BUSY, 0};
    if (slip_->SlipEmpty()) return {OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(0); !o.ok()) return o;
    // An open slip transaction is printed first, as its end would print it.
    if (transaction_[printer::kSlip].open) {
        if (LONG rc = TransactionPrint(PTR_S_SLIP, PTR_TP_NORMAL))
            return {rc, m_lResultCodeExtended};
    }
    if (Outcome o = ChangeRotation(printer::kSlip, printer::kRotationNormal); !o.ok()) return o;
    // The latch is true for the front; when it already matches d, the call succeeds without asking
    // the printer.
    if ((d == 0) == slip_->GetLatch()) return {};

    const std::string backPath = Bytes({0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x44});
    const bool variant = slipModeVariant_;
    // For the front, the backPath-like prefix ending 0x04 goes ahead of the mode query;
    // slipModeVariant_ picks which query bytes are sent.
    const std::string request =
        (d == 0 ? Bytes({0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04}) : std::string()) +
        (variant ? Bytes({0x1D, 0x72, 0x50}) : Bytes({0x1D, 0x72, 0x03}));
    Answer a;
    const Outcome asked = Query(QueryKind::kByte, request, kSlipModeAnswerMs, 0, &a);
    // The call passes on a byte above the threshold, or, for the front, on byte 0 when Test12
    // holds. Without the variant, byte 8 passes and byte 7 fails. On failure toward the front,
    // backPath is sent and its result is ignored.
    const unsigned threshold = variant ? 71 : 7;
    const bool pass =
        asked.ok() && (a.byte > threshold || (d == 0 && a.byte == 0 && slip_->Test12()));
    if (!pass) {
        if (d == 0) SendInternal(backPath);
        return {OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
    }
    bool feed = false;
    {
        plat::MutexLock g(printLock_);
        feed = lineHasContent_;
    }
    // A line still holding content is fed out first, as its own job, before the form moves.
    if (feed) {
        if (Outcome o = DirectJob(printer::kFeedOneLine, CurrentStation(), false, true); !o.ok())
            return o;
        plat::MutexLock g(printLock_);
        lineHasContent_ = false;
    }
    // The form goes out to be turned: a fresh "present" after "empty" marks its return.
    sideWatch_ = 1;
    if (Outcome o = SendInternal((d == 1 ? backPath : std::string()) +
                                 Bytes({0x1D, 0x28, 0x47, 0x02, 0x00, 0x54, 0x01}));
        !o.ok()) {
        sideWatch_ = 0;
        return o;
    }
    SleepWPM(kSideChangeSettleMs);
    bool back = false;
    // The loop ends early once sideWatch_ reaches 3; otherwise it runs out and the call reports
    // NOTCOMPLETED.
    for (DWORD waited = 0; waited <= kSideChangeWaitMs; waited += kSideChangeStepMs) {
        if (sideWatch_ == 3) {
            back = true;
            break;
        }
        SleepWPM(kSideChangeStepMs);
    }
    // Reset on every exit from the wait, so later sensor changes are no longer tracked as a side
    // change.
    sideWatch_ = 0;
    if (!back) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    SleepWPM(kSideChangeAfterMs);
    // Printer errors are checked after the extra 500 ms, and only then is the new side latched.
    if (Outcome o = PrinterErrors(); !o.ok()) return o;
    slip_->SetLatch(d == 0 ? TRUE : FALSE);
    return {};
}

// Error recovery on an object that is open but not claimed: the port is taken for the
// call only (refused while another object holds the printer).
CSoptrCtrl::Outcome CSoptrCtrl::RecoverUnclaimed() {
    // Waits 0 for the claim; a timeout is reported as OPOS_E_CLAIMED, and any other failure passes
    // its code with m_lResultCodeExtended.
    if (LONG rc = ClaimLoop(0)) {
        if (rc == OPOS_E_TIMEOUT) return {OPOS_E_CLAIMED, 0};
        return {rc, m_lResultCodeExtended};
    }
    const Outcome o = SendInternal(printer::Bytes({0x10, 0x05, 0x02}) + selectPrinter_);
    // The port is closed whether or not the send succeeded.
    ClosePort();
    return o;
}
