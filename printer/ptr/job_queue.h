// The printer's queue of asynchronous print jobs: each job keeps its bytes and the print
// mode it was translated with. With synchronisation type 3 (the extended queue) jobs go
// out without waiting for their print and are confirmed by their four-digit job number;
// a job stays at the head until it is confirmed (or, otherwise, until it printed).
//
// Not locked: the service object guards it with its queue lock.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "printer/translate/translator.h"

namespace printer {

struct QueuedJob {
    std::string data;  // command bytes, prefix not yet added
    int station = 0;   // 1, 2, 4, or 3, 5, 6
    LONG outputId = 0;
    unsigned number = 0;  // job number 1..65535 (extended queue)
    int rotation = 1;
    bool lineHasContent = false;  // the job leaves a line with content
    // The station's select goes in front when it is sent, and the feed that ends a line
    // the jobs before it left unfinished (a cut).
    bool feedFirst = false;
    PrintModeState mode;  // the print mode it was translated with
    bool sent = false;    // extended queue: went out, its confirmation is awaited
};

// The OutputID after `last`: 1 after the largest LONG (and for anything not positive).
constexpr LONG NextOutputId(LONG last) {
    return last > 0 && last < 0x7FFFFFFF ? last + 1 : 1;
}

class JobQueue {
  public:
    void Append(QueuedJob job) { jobs_.push_back(std::move(job)); }
    bool Empty() const { return jobs_.empty(); }
    size_t Count() const { return jobs_.size(); }
    QueuedJob& Front() { return jobs_.front(); }
    void RemoveFront() { jobs_.pop_front(); }
    void Clear() { jobs_.clear(); }

    // The first job not yet sent (extended queue), or null.
    QueuedJob* NextUnsent();
    // Forgets what was sent: every job goes out again (after an error answered with retry).
    void ResendAll();
    // A confirmation of job `number`: takes every sent job up to and including it off the
    // head, in order, and returns their OutputIDs. A number no sent job carries confirms
    // nothing (a garbled or stale answer never confirms unprinted jobs).
    std::vector<LONG> Confirm(unsigned number);

  private:
    std::deque<QueuedJob> jobs_;
};

}  // namespace printer
