// One question to the printer at a time. The asking side arms the channel with the kind
// of answer it awaits before the request goes out, waits on its event, and disarms it when
// the wait ends (answered or not), so that a late answer is dropped. The input path hands
// an answer over only while its kind is awaited.
//
// Threads: the asking side (the control's thread or the output thread) and the driver's
// reader thread; everything under the channel's own short lock.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"

namespace printer {

class QueryChannel {
  public:
    // kByte: a one-byte answer (sensors, the slip's mode).
    enum class Kind { kNone, kFirmware, kType, kInfo, kCodePage, kRecord, kByte };
    struct Answer {
        BYTE byte = 0;
        std::string text;  // an information string or a "7!" record
    };

    QueryChannel();
    ~QueryChannel();
    QueryChannel(const QueryChannel&) = delete;
    QueryChannel& operator=(const QueryChannel&) = delete;

    // Asking side: awaits `kind` from now on (any earlier answer forgotten).
    void Arm(Kind kind);
    // Set once the awaited answer came (or the printer refused the question).
    HANDLE Event() const { return answered_; }
    // Ends the question (nothing is awaited after it); `answer`, when given, gets what
    // came (empty when the printer refused the question).
    void Disarm(Answer* answer);

    // Input path: when one of `kinds` is awaited, `fill` writes the answer (under the
    // channel's lock; it must not call back into the channel), the question ends and the
    // event is set. False when none of them is awaited.
    bool Deliver(std::initializer_list<Kind> kinds, const std::function<void(Kind, Answer*)>& fill);
    // Input path: whatever is awaited ends without an answer (the printer refused it).
    void Refuse();
    // Whether anything is awaited.
    bool Awaiting() const;

  private:
    mutable plat::Mutex lock_;
    Kind kind_ GUARDED_BY(lock_) = Kind::kNone;
    Answer answer_ GUARDED_BY(lock_);
    HANDLE answered_ = nullptr;  // manual reset
};

}  // namespace printer
