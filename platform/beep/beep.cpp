/*
 * Implements the process's replaceable beeper and the Windows-style Beep on top of it. An
 * installed IBeeper is held in an atomic pointer. When none is installed, Beeper() falls back to
 * one DefaultBeeper built on first use, which tries an evdev tone device, then a terminal, then
 * silence.
 */
#include "platform/beep/beep.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock/clock.h"
#include "platform/sync/mutex.h"

namespace plat {
namespace {

std::atomic<IBeeper*> g_beeper{nullptr};

// Bits are packed eight to a byte, low bit first: bit 17 is bit 1 of byte 2.
bool TestBit(const unsigned char* bits, unsigned bit) {
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

// The node's event types include EV_SND and its sound codes SND_TONE.
bool TakesTones(int fd) {
    unsigned char types[EV_MAX / 8 + 1] = {};
    unsigned char sounds[SND_MAX / 8 + 1] = {};
    // Type 0 asks for the node's event-type bitmap. A failing ioctl, as on a plain file, counts as
    // taking no tones.
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !TestBit(types, EV_SND)) return false;
    if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0) return false;
    return TestBit(sounds, SND_TONE);
}

IBeeper& Default() {
    // Built once, on first use, and kept until exit, so the device it opens stays open.
    static const std::unique_ptr<IBeeper> beeper = DefaultBeeper();
    return *beeper;
}

}  // namespace

void SetBeeper(IBeeper* beeper) {
    g_beeper.store(beeper);
}

IBeeper& Beeper() {
    IBeeper* b = g_beeper.load(std::memory_order_acquire);
    return b ? *b : Default();
}

SpeakerBeeper::~SpeakerBeeper() {
    close(fd_);
}

void SpeakerBeeper::Tone(int value) {
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = value;
    // A failed write (device gone) leaves only the wait; a beep is no reason to fail.
    [[maybe_unused]] ssize_t n = write(fd_, &ev, sizeof ev);
}

void SpeakerBeeper::Beep(DWORD frequency, DWORD ms) {
    // The lock is held across the wait, so overlapping beeps from several threads play one after
    // another instead of cutting each other off.
    plat::MutexLock g(lock_);
    Tone(static_cast<int>(frequency));
    ::Sleep(ms);
    Tone(0);
}

TerminalBellBeeper::~TerminalBellBeeper() {
    close(fd_);
}

void TerminalBellBeeper::Beep(DWORD, DWORD ms) {
    [[maybe_unused]] ssize_t n = write(fd_, "\a", 1);
    ::Sleep(ms);
}

void SilentBeeper::Beep(DWORD, DWORD ms) {
    ::Sleep(ms);
}

void RecordingBeeper::Beep(DWORD frequency, DWORD ms) {
    {
        plat::MutexLock g(lock_);
        // Only the record is made under the lock. The wait happens outside it, so other threads
        // can record meanwhile.
        calls_.push_back(Call{frequency, ms, Clock().NowMs()});
    }
    if (wait_) ::Sleep(ms);
}

std::vector<RecordingBeeper::Call> RecordingBeeper::calls() const {
    plat::MutexLock g(lock_);
    return calls_;
}

void RecordingBeeper::Clear() {
    plat::MutexLock g(lock_);
    calls_.clear();
}

int OpenToneDevice(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return -1;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "event", 5) == 0) names.emplace_back(e->d_name);
    }
    closedir(dir);
    // event2 before event10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Orders shorter names first, then by text: "event2" (6 characters) comes before "event10"
        // (7), which plain text order would reverse.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        const int fd =
            open((folder + "/" + name).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        if (TakesTones(fd)) return fd;
        close(fd);
    }
    return -1;
}

std::unique_ptr<IBeeper> DefaultBeeper(const std::string& inputFolder, const std::string& ttyPath) {
    if (const int fd = OpenToneDevice(inputFolder); fd >= 0)
        return std::make_unique<SpeakerBeeper>(fd);
    const int tty = open(ttyPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
        // A path that opens but is not a terminal, such as a plain file, is closed, and the beeper
        // falls back to silence.
        if (isatty(tty)) return std::make_unique<TerminalBellBeeper>(tty);
        close(tty);
    }
    return std::make_unique<SilentBeeper>();
}

}  // namespace plat

BOOL Beep(DWORD frequency, DWORD duration) {
    // Both bounds are inclusive: 37 and 32767 pass, while 36 and 32768 fail without reaching any
    // beeper.
    if (frequency < plat::kMinBeepFrequency || frequency > plat::kMaxBeepFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::Beeper().Beep(frequency, duration);
    return TRUE;
}
