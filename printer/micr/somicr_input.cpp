// What the printer sends to the MICR service, on the port driver's thread: read replies,
// MICR mode reports, real-time answers and automatic status frames.
#include <string>

#include "include/opos.h"
#include "posframe/event_queue.h"
#include "printer/micr/somicr.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

namespace {

// The line parser as the store of judged reads.
class ParserStore : public micr::ReadStore {
  public:
    explicit ParserStore(CMicrData& parser) : parser_(parser) {}
    bool Add(std::string characters, bool e13b, bool checkDigits) override {
        return parser_.Add(characters, e13b, checkDigits) != FALSE;
    }

  private:
    CMicrData& parser_;
};

}  // namespace

void CSoMICRCtrl::DataUpdate(const BYTE* data, LONG length) {
    // The bytes that came with a port error are not trusted.
    if (skipInput_.exchange(false)) return;
    SplitFrames frames;
    splitter_->Split(data, length, &frames);
    HandleFrames(frames);
}

void CSoMICRCtrl::HandleFrames(const SplitFrames& frames) {
    const std::string* lastStatus = nullptr;
    for (const SplitFrames::Item& item : frames.sequence) {
        const std::string& b = item.bytes;
        switch (item.kind) {
            case '_':
            case '7': {
                micr::Reply reply;
                if (shared_->MicrMode() && micr::ReplyFromFrame(item.kind, b, &reply)) {
                    if (checkHealthRead_) {
                        plat::MutexLock g(healthLock_);
                        healthChars_ = reply.characters;
                    }
                    HandleReply(reply, item.kind, b.size());
                }
                break;
            }
            case ';':
                // The printer was switched off or on: it must be set up again.
                if (b.size() >= 2 && (b[1] == '0' || b[1] == '1')) {
                    setupNeeded_ = true;
                    MicrMode(false);
                }
                break;
            case '9':
                if (b.size() >= 2) MicrMode((b[1] & 0x01) == 0);
                break;
            case 'S':
                lastStatus = &b;
                break;
            case 'o':
                if (!b.empty()) HandleByte(static_cast<BYTE>(b[0]));
                break;
        }
    }
    if (lastStatus) HandleStatus(*lastStatus);
}

void CSoMICRCtrl::HandleReply(const micr::Reply& reply, char kind, size_t frameSize) {
    if (checkHealthRead_) {
        // The health check's read goes to its dialog, not to the application.
        const size_t shortest = kind == '7' ? 7 : 4;
        if (frameSize < shortest) {
            SetEvent(readEnded_[kNothingRead]);
        } else {
            AfterRead(2);
            SetEvent(readEnded_[kDataRead]);
        }
        return;
    }
    ParserStore store(parser_);
    const micr::ReadResult r = micr::ProcessRead(
        reply, Settings(), micr::PathSensors{slip_->Present(), slip_->SlipEmpty()}, store);
    QueueRead(r);
}

micr::ReadSettings CSoMICRCtrl::Settings() const {
    micr::ReadSettings s;
    s.autoRemoval = (settings_ & 1) != 0;
    s.insertionErrors = (settings_ & 2) != 0;
    s.checkDigits = (settings_ & 4) != 0;
    s.cmc7 = (settings_ & 16) != 0;
    s.specialHandling = specialHandling_;
    return s;
}

// The judged read: the post-read command, the events in order, then the end of the read
// for EndInsertion's wait, so that it finds the events queued.
void CSoMICRCtrl::QueueRead(const micr::ReadResult& r) {
    if (r.afterRead >= 0) AfterRead(r.afterRead);
    for (const micr::QueuedEvent& e : r.events) {
        OposEvent ev;
        if (e.kind == micr::QueuedEvent::kData) {
            ev.type = EVT_DATA;
            ev.p1 = e.status;
            ++m_lDataCount;
            if (m_bAutoDisable) m_bDeviceEnabled = FALSE;
        } else {
            ev.type = EVT_ERROR;
            ev.p1 = e.rc;
            ev.p2 = e.rcx;
            ev.p3 = e.locus;
            ev.p4 = e.locus == OPOS_EL_INPUT ? OPOS_ER_CLEAR : OPOS_ER_CONTINUEINPUT;
        }
        QueueEvent(ev);
    }
    switch (r.signal) {
        case micr::ReadEnd::kNone:
            break;
        case micr::ReadEnd::kDataRead:
            SetEvent(readEnded_[kDataRead]);
            break;
        case micr::ReadEnd::kReadFailed:
            SetEvent(readEnded_[kReadFailed]);
            break;
        case micr::ReadEnd::kNothingRead:
            SetEvent(readEnded_[kNothingRead]);
            break;
        case micr::ReadEnd::kInsertionFailed:
            SetEvent(readEnded_[kInsertionFailed]);
            break;
    }
}

// A byte outside the frames: a real-time answer, or an identification byte.
void CSoMICRCtrl::HandleByte(BYTE b) {
    if ((b & 0x93) == 0x12) {
        if (directIoReplyPending_.exchange(false)) {
            OposEvent ev;
            ev.type = EVT_DIRECTIO;
            ev.p2 = b;
            QueueEvent(ev);
        }
        if (modeReplyWaiting_.exchange(false)) {
            MicrMode((b & 0x04) == 0);
            modeReplyBit_ = (b & 0x08) != 0;
            SetEvent(modeReply_);
        }
    }
    if ((b & 0x90) == 0) {
        const int kind = idRequest_.exchange(0);
        if (kind == 1) {
            romVersion_ = b;
            shared_->SetRomVersionId(b);
        } else if (kind == 2) {
            typeId_ = b;
            shared_->SetTypeId(b);
        }
        if (kind != 0) SetEvent(idReply_);
    }
}

void CSoMICRCtrl::HandleStatus(const std::string& f) {
    if (f.size() < 4) return;
    online_ = (f[0] & 0x08) == 0;
    statusError_ = (f[1] & 0x4C) != 0;
    slip_->UpdateFromStatus(f, TRUE);
    if (f[1] & 0x20) {
        setupNeeded_ = true;
        MicrMode(false);
    }
    // The printer waits for a check: it is not reading one.
    if (shared_->MicrMode() && slip_->Sensor0()) MicrMode(false);
    SendPendingAfterRead();
    SetEvent(statusArrived_);
}
