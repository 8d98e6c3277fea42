// Beep: the frequency range, the replaceable implementation, what the speaker and the
// terminal bell write, that every beep takes its duration on the process clock, and which
// implementation a process gets.
#include "platform/beep/beep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock/clock.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

TEST(Beep, RecordsCallsInRangeAndRefusesOthers) {
    ManualClock clock(5000);
    ScopedClock scopedClock(clock);
    RecordingBeeper beeper;
    ScopedBeeper scoped(beeper);
    EXPECT_TRUE(Beep(37, 100));
    clock.Advance(250);
    EXPECT_TRUE(Beep(32767, 0));
    for (DWORD bad : {DWORD{0}, DWORD{36}, DWORD{32768}, DWORD{0xFFFFFFFF}}) {
        SetLastError(0);
        EXPECT_FALSE(Beep(bad, 100)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(beeper.calls(),
              (std::vector<RecordingBeeper::Call>{{37, 100, 5000}, {32767, 0, 5250}}));
}

// A beep returns when its duration has passed on the process clock, with or without sound.
TEST(Beep, TakesItsDurationOnTheProcessClock) {
    RecordingBeeper recordingThatWaits(true);
    SilentBeeper silent;
    for (IBeeper* beeper :
         {static_cast<IBeeper*>(&recordingThatWaits), static_cast<IBeeper*>(&silent)}) {
        ManualClock clock;
        ScopedClock scopedClock(clock);
        ScopedBeeper scoped(*beeper);
        std::atomic<bool> done{false};
        // Another thread moves the clock; the beep ends once 5 s have passed on it.
        std::thread mover([&] {
            while (!done) {
                clock.Advance(250);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const uint64_t start = GetTickCount64();
        EXPECT_TRUE(Beep(800, 5000));
        EXPECT_GE(GetTickCount64() - start, 5000u);
        done = true;
        mover.join();
    }
}

// The speaker gets the tone's frequency, then 0, as two EV_SND/SND_TONE events.
TEST(Beep, SpeakerWritesToneOnAndOff) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        SpeakerBeeper speaker(p[1]);  // owns and closes the write end
        speaker.Beep(1200, 0);
    }
    input_event ev[3] = {};
    const ssize_t n = read(p[0], ev, sizeof ev);
    close(p[0]);
    ASSERT_EQ(n, static_cast<ssize_t>(2 * sizeof(input_event)));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ev[i].type, EV_SND);
        EXPECT_EQ(ev[i].code, SND_TONE);
    }
    EXPECT_EQ(ev[0].value, 1200);
    EXPECT_EQ(ev[1].value, 0);
}

class BeepSelection : public ::testing::Test {
  protected:
    BeepSelection() {
        char tmpl[] = "/tmp/beep_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directory(dir_ / "input");
        // Nodes named as evdev nodes that are no devices: the capability query fails.
        std::ofstream(dir_ / "input" / "event0") << "x";
        std::ofstream(dir_ / "input" / "event1") << "x";
        std::ofstream(dir_ / "file") << "";
    }
    ~BeepSelection() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(BeepSelection, NoToneDeviceNoTerminalIsSilent) {
    EXPECT_EQ(OpenToneDevice((dir_ / "input").string()), -1);
    EXPECT_EQ(OpenToneDevice((dir_ / "missing").string()), -1);
    for (const fs::path& tty : {dir_ / "missing", dir_ / "file"}) {
        SCOPED_TRACE(tty.string());
        auto beeper = DefaultBeeper((dir_ / "input").string(), tty.string());
        EXPECT_NE(dynamic_cast<SilentBeeper*>(beeper.get()), nullptr);
    }
}

TEST_F(BeepSelection, TerminalRingsTheBell) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    {
        auto beeper = DefaultBeeper((dir_ / "input").string(), slave);
        ASSERT_NE(dynamic_cast<TerminalBellBeeper*>(beeper.get()), nullptr);
        beeper->Beep(440, 0);
        beeper->Beep(440, 0);
    }
    // The terminal may hand the two bytes over in two reads.
    std::string got;
    while (got.size() < 2) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
        char buf[8];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "\a\a");
    close(master);
}

}  // namespace
}  // namespace plat
