/*
 * Sends one display block at a time and waits until the port driver reports it written or failed,
 * or until it runs overdue. Bind must come first, since Send dereferences shared_. Send gives each
 * block a fresh tag and stores it in waitingFor_. Completed and Failed run on driver threads and
 * act only when their tag matches. They then set done_ or error_ and signal the event that Send
 * polls in kRoundMs rounds.
 */
#include "printer/disp/sender.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "ports/portdrv.h"
#include "printer/shared/shared_port.h"

namespace disp {

DisplaySender::DisplaySender() : signal_(CreateEvent(TRUE, FALSE)) {}

void DisplaySender::Bind(SharedPort* shared, CSvcBase* owner) {
    shared_ = shared;
    owner_ = owner;
}

printer::Outcome DisplaySender::Send(const std::string& bytes, DWORD msPerByte) {
    plat::MutexLock g(lock);
    if (shared_->MicrMode()) return {OPOS_E_FAILURE, KAVRO_E_MICRMODE};
    LONG extended = 0;
    if (LONG rc = shared_->CheckPrinter(&extended, kNoStation)) return {rc, extended};

    // Tags stay positive and never reach 0, which the callbacks ignore: after 0x7FFFFFFF the next
    // tag is 1.
    sequence_ = sequence_ >= 0x7FFFFFFF ? 1 : sequence_ + 1;
    const LONG tag = sequence_;
    // Both flags and the event are cleared before waitingFor_ names the new tag, so a callback
    // that matches this tag only ever finds a cleared state.
    done_ = false;
    error_ = false;
    ResetEvent(signal_.get());
    waitingFor_ = tag;
    const LONG r = shared_->PortDriver()->PortOutputData(
        bytes, {.errorTag = tag, .owner = owner_, .aheadOfQueue = true, .completionTag = tag});
    if (r != PD_OK) {
        waitingFor_ = 0;
        return {OPOS_E_ILLEGAL, r};
    }
    const uint64_t start = GetTickCount64();
    // The budget grows with size: 5 bytes at the default 300 ms per byte allow 1500 ms.
    const uint64_t allowed = static_cast<uint64_t>(msPerByte) * bytes.size();
    printer::Outcome out;
    for (;;) {
        WaitForSingleObject(signal_.get(), kRoundMs);
        if (done_) break;
        if (error_) {
            out = {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
            break;
        }
        extended = 0;
        const LONG rc = shared_->CheckPrinterErrors(&extended);
        // The deadline is tested before the printer check's result, so an overdue block reports
        // not completed even when the printer also reports an error.
        if (GetTickCount64() - start > allowed) {
            out = {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
            break;
        }
        if (rc != 0) {
            out = {rc, extended};
            break;
        }
    }
    waitingFor_ = 0;
    // A block given up on must not reach the display later (the driver retries a failed
    // block): the screen model was left as it was before it.
    if (!out.ok()) shared_->PortDriver()->ClearOutputBuffer(owner_, 1);
    return out;
}

void DisplaySender::Completed(LONG tag) {
    if (tag == 0 || tag != waitingFor_.load()) return;
    done_ = true;
    SetEvent(signal_.get());
}

void DisplaySender::Failed(LONG tag) {
    if (tag == 0 || tag != waitingFor_.load()) return;
    error_ = true;
    SetEvent(signal_.get());
}

}  // namespace disp
