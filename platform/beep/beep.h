// Beep(frequency, ms) in Windows' shape, through one replaceable implementation per
// process (like the clock): a PC speaker when the kernel offers one as an input device
// that takes tones, else the terminal bell when the process has a terminal, else silence.
// Every implementation takes the beep's duration on the process clock, so a caller's
// timing is the same with or without a speaker and scales with a test clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/wintypes.h"

namespace plat {

constexpr DWORD kMinBeepFrequency = 37;
constexpr DWORD kMaxBeepFrequency = 32767;

class IBeeper {
  public:
    virtual ~IBeeper() = default;
    // Sounds `frequency` Hz (kMinBeepFrequency..kMaxBeepFrequency) for `ms` milliseconds of
    // the process clock and returns when the time has passed.
    virtual void Beep(DWORD frequency, DWORD ms) = 0;
};

// Installs `beeper` for the process (nullptr restores the default, DefaultBeeper). The
// caller keeps ownership; it must outlive its installation.
void SetBeeper(IBeeper* beeper);
IBeeper& Beeper();

// The tone device: an evdev node whose event types include EV_SND and whose sound codes
// include SND_TONE (the kernel's PC speaker driver). Writes SND_TONE with the frequency,
// waits, then SND_TONE 0. Owns `fd`.
class SpeakerBeeper : public IBeeper {
  public:
    explicit SpeakerBeeper(int fd) : fd_(fd) {}
    ~SpeakerBeeper() override;
    SpeakerBeeper(const SpeakerBeeper&) = delete;
    SpeakerBeeper& operator=(const SpeakerBeeper&) = delete;
    void Beep(DWORD frequency, DWORD ms) override;

  private:
    void Tone(int value);
    plat::Mutex lock_;  // one tone at a time
    int fd_;
};

// Writes BEL to a terminal (the frequency cannot be chosen), then waits. Owns `fd`.
class TerminalBellBeeper : public IBeeper {
  public:
    explicit TerminalBellBeeper(int fd) : fd_(fd) {}
    ~TerminalBellBeeper() override;
    TerminalBellBeeper(const TerminalBellBeeper&) = delete;
    TerminalBellBeeper& operator=(const TerminalBellBeeper&) = delete;
    void Beep(DWORD frequency, DWORD ms) override;

  private:
    int fd_;
};

// No sound: only the wait.
class SilentBeeper : public IBeeper {
  public:
    void Beep(DWORD frequency, DWORD ms) override;
};

// For tests: records every beep with the process clock's time when it began. With `wait`
// it also takes the duration on the process clock, as a real beeper does. Thread-safe.
class RecordingBeeper : public IBeeper {
  public:
    struct Call {
        DWORD frequency;
        DWORD ms;
        uint64_t atMs;  // Clock().NowMs() when the beep began
        bool operator==(const Call&) const = default;
    };
    explicit RecordingBeeper(bool wait = false) : wait_(wait) {}
    void Beep(DWORD frequency, DWORD ms) override;
    std::vector<Call> calls() const;
    void Clear();

  private:
    const bool wait_;
    mutable plat::Mutex lock_;
    std::vector<Call> calls_ GUARDED_BY(lock_);
};

// Opens the first event* node of `folder` (in name order) that takes tones, write-only;
// -1 when there is none or none can be opened.
int OpenToneDevice(const std::string& folder = "/dev/input");

// The implementation the process uses unless one is installed: a SpeakerBeeper on the
// tone device of `inputFolder`, else a TerminalBellBeeper when `ttyPath` opens as a
// terminal, else a SilentBeeper.
std::unique_ptr<IBeeper> DefaultBeeper(const std::string& inputFolder = "/dev/input",
                                       const std::string& ttyPath = "/dev/tty");

// Installs a beeper for the lifetime of a scope (tests).
class ScopedBeeper {
  public:
    explicit ScopedBeeper(IBeeper& beeper) { SetBeeper(&beeper); }
    ~ScopedBeeper() { SetBeeper(nullptr); }
    ScopedBeeper(const ScopedBeeper&) = delete;
    ScopedBeeper& operator=(const ScopedBeeper&) = delete;
};

}  // namespace plat

// Sounds a tone through the process's beeper and returns after `duration` ms. A frequency
// outside 37..32767 fails at once (FALSE, ERROR_INVALID_PARAMETER).
BOOL Beep(DWORD frequency, DWORD duration);
