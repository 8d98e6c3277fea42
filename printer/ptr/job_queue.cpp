/*
 * A deque of print jobs in send order. The extended-queue operations scan from the head:
 * NextUnsent finds the first unsent job, ResendAll clears every sent flag, and Confirm pops the
 * run of sent jobs that ends at a confirmed number.
 */
#include "printer/ptr/job_queue.h"

#include <algorithm>

namespace printer {

QueuedJob* JobQueue::NextUnsent() {
    for (auto& job : jobs_)
        if (!job.sent) return &job;
    return nullptr;
}

void JobQueue::ResendAll() {
    for (auto& job : jobs_) job.sent = false;
}

std::vector<LONG> JobQueue::Confirm(unsigned number) {
    std::vector<LONG> done;
    const auto last = std::find_if(jobs_.begin(), jobs_.end(), [&](const QueuedJob& j) {
        return j.sent && j.number == number;
    });
    // Nothing is confirmed when no sent job has the number or an unsent job lies before it. With
    // {3, 4, 5} and only 3 and 4 sent, confirming 5 takes nothing.
    if (last == jobs_.end() ||
        !std::all_of(jobs_.begin(), last, [](const QueuedJob& j) { return j.sent; }))
        return done;
    const size_t count = static_cast<size_t>(last - jobs_.begin()) + 1;
    for (size_t i = 0; i < count; ++i) {
        done.push_back(jobs_.front().outputId);
        jobs_.pop_front();
    }
    return done;
}

}  // namespace printer
