/*
 * One armed kind, its answer and a manual-reset event, all changed under one lock. Arm clears the
 * answer and the event before a request. Deliver or Refuse ends the question and sets the event.
 * Disarm ends it and copies out whatever answer_ holds.
 */
#include "printer/ptr/query_channel.h"

#include <algorithm>

namespace printer {

QueryChannel::QueryChannel() : answered_(CreateEvent(TRUE, FALSE)) {}

QueryChannel::~QueryChannel() {
    CloseHandle(answered_);
}

void QueryChannel::Arm(Kind kind) {
    plat::MutexLock g(lock_);
    kind_ = kind;
    answer_ = Answer{};
    ResetEvent(answered_);
}

void QueryChannel::Disarm(Answer* answer) {
    plat::MutexLock g(lock_);
    kind_ = Kind::kNone;
    if (answer) *answer = answer_;
}

bool QueryChannel::Deliver(std::initializer_list<Kind> kinds,
                           const std::function<void(Kind, Answer*)>& fill) {
    plat::MutexLock g(lock_);
    // An unarmed channel takes nothing, so an answer that comes after Disarm or Refuse is dropped
    // and answer_ stays as Arm left it.
    if (kind_ == Kind::kNone || std::find(kinds.begin(), kinds.end(), kind_) == kinds.end())
        return false;
    fill(kind_, &answer_);
    kind_ = Kind::kNone;
    SetEvent(answered_);
    return true;
}

void QueryChannel::Refuse() {
    plat::MutexLock g(lock_);
    kind_ = Kind::kNone;
    SetEvent(answered_);
}

bool QueryChannel::Awaiting() const {
    plat::MutexLock g(lock_);
    return kind_ != Kind::kNone;
}

}  // namespace printer
