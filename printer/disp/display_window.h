// One text window of the customer display: its screen content, its settings, its queue
// of slowly written text and its marquee, under the window's own lock, and the worker
// thread that plays the slow text and the marquee. The worker waits on its stop and
// work events, counts the current wait down on the process clock (a flush or the stop
// cuts it short) and then asks its host for one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"
#include "printer/disp/screen.h"

namespace disp {

class DisplayWindow;

// The service side of a worker: one step of slow text or marquee (the host takes the
// window's lock).
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual void WorkerStep(DisplayWindow& w) = 0;
};

// A text waiting to be written one character at a time.
struct SlowText {
    std::string text;  // device bytes
    size_t done = 0;   // bytes written
    Cursor cursor;     // where its next character goes
    LONG attribute = 0;
};

class DisplayWindow {
  public:
    // Starts the worker. `index` is the window's slot (0 the device window).
    DisplayWindow(WindowHost& host, long index, TextContent content, long characterSet);
    // Stops the worker and waits for it.
    ~DisplayWindow();
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;

    const long index;
    plat::Mutex lock;
    TextContent content GUARDED_BY(lock);
    long characterSet GUARDED_BY(lock);
    bool cursorUpdate GUARDED_BY(lock) = true;
    LONG marqueeType GUARDED_BY(lock) = 0;
    LONG marqueeUnitWait GUARDED_BY(lock) = 0;
    LONG marqueeRepeatWait GUARDED_BY(lock) = 0;
    LONG marqueeFormat GUARDED_BY(lock) = 0;
    LONG interCharacterWait GUARDED_BY(lock) = 0;
    MarqueeState marquee GUARDED_BY(lock);
    bool marqueeRunning GUARDED_BY(lock) = false;
    // A send for this window failed: the display may show part of it (a port may still
    // write a block it reported failed), so the next text repaints the whole viewport.
    bool resync GUARDED_BY(lock) = false;
    std::deque<SlowText> slow GUARDED_BY(lock);

    bool Busy() const REQUIRES(lock) { return marqueeRunning || !slow.empty(); }

    // The worker's controls (any thread). The next step is due `ms` after now on the
    // process clock, however late the worker gets to its wait.
    void Schedule(DWORD ms);
    DWORD Wait() const { return wait_.load(); }
    void SetFlush(bool on);
    bool Flush() const { return flush_.load(); }
    void Work();   // set the work event
    void Pause();  // reset it

  private:
    DWORD Run();

    WindowHost& host_;
    std::atomic<DWORD> wait_{0};
    std::atomic<uint64_t> due_{0};
    std::atomic<bool> flush_{false};
    std::atomic<bool> stop_{false};
    plat::Handle stopEvent_;
    plat::Handle workEvent_;
    plat::Handle flushEvent_;
    plat::Handle thread_;
};

}  // namespace disp
