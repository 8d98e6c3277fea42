/*
 * Runs one display window's worker thread. The constructor creates the stop, work and flush events
 * and starts Run. Work sets the work event and Pause resets it. Schedule stores the next due time,
 * and SetFlush sets or resets the flush event. Run waits for work, waits out the due time unless
 * flushed, and calls the host's WorkerStep. The destructor sets stop and joins the thread.
 */
#include "printer/disp/display_window.h"

#include "platform/clock/clock.h"

namespace disp {

DisplayWindow::DisplayWindow(WindowHost& host, long slot, TextContent c, long cs)
    : index(slot),
      content(std::move(c)),
      characterSet(cs),
      host_(host),
      stopEvent_(CreateEvent(TRUE, FALSE)),
      workEvent_(CreateEvent(TRUE, FALSE)),
      flushEvent_(CreateEvent(TRUE, FALSE)) {
    // The thread starts in the constructor body, after every member, including the three events,
    // has been initialized.
    thread_.reset(CreateThread([this] { return Run(); }));
}

DisplayWindow::~DisplayWindow() {
    // `stop_` is set before the event, so a worker woken by either event sees it and leaves the
    // loop.
    stop_ = true;
    SetEvent(stopEvent_.get());
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}

void DisplayWindow::SetFlush(bool on) {
    flush_ = on;
    if (on) {
        SetEvent(flushEvent_.get());
    } else {
        ResetEvent(flushEvent_.get());
    }
}

void DisplayWindow::Schedule(DWORD ms) {
    wait_ = ms;
    due_ = plat::Clock().NowMs() + ms;
}

void DisplayWindow::Work() {
    SetEvent(workEvent_.get());
}

void DisplayWindow::Pause() {
    ResetEvent(workEvent_.get());
}

DWORD DisplayWindow::Run() {
    const HANDLE wake[2] = {stopEvent_.get(), workEvent_.get()};
    const HANDLE cut[2] = {stopEvent_.get(), flushEvent_.get()};
    while (!stop_) {
        // Any result other than the work event ends the worker: the stop event or a failed wait.
        if (WaitForMultipleObjects(2, wake, FALSE, INFINITE) != WAIT_OBJECT_0 + 1 || stop_) break;
        const uint64_t due = due_.load();
        if (!flush_ && plat::Clock().NowMs() < due) {
            // The timed wait ends at `due` or when the flush event is set. The stop event ends the
            // worker.
            if (WaitForAnyObjectUntil(2, cut, due) == WAIT_OBJECT_0 || stop_) break;
            // A Schedule call during the wait moves `due_` later; the loop then waits on the work
            // event again before stepping.
            if (!flush_ && plat::Clock().NowMs() < due_.load()) continue;  // rescheduled
        }
        host_.WorkerStep(*this);
    }
    return 0;
}

}  // namespace disp
