// The registry device entry, the program path setting and the real program starter.
#include "printer/setup/device_entry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/testenv.h"

namespace printer::setup {
namespace {

// Values imported into the test registry read back by type: a dword asked for as a string is
// nullopt, as is a missing name.
TEST(RegistryDeviceEntry, ReadsAndWritesThePrinterEntry) {
    testenv::Registry reg;
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Ptr1]\n"
        "\"Announciator0\"=\"A,0001,310101,30300101\"\n"
        "\"Options\"=dword:00000002\n"
        "\"Port\"=dword:00000001\n");
    RegistryDeviceEntry entry("Ptr1");
    EXPECT_EQ(entry.String("Announciator0"), "A,0001,310101,30300101");
    EXPECT_EQ(entry.Dword("Options"), 2u);
    EXPECT_EQ(entry.Dword("Missing"), std::nullopt);
    EXPECT_EQ(entry.String("Port"), std::nullopt);  // a number is no string
    EXPECT_EQ(entry.String("Options"), std::nullopt);
    ASSERT_TRUE(entry.WriteDword("Settings", 5));
    ASSERT_TRUE(entry.WriteString("Announciator1", "B,0002,310101,30300101"));
    // A second entry object sees the write, since every call looks the entry up afresh.
    EXPECT_EQ(RegistryDeviceEntry("Ptr1").Dword("Settings"), 5u);
    EXPECT_EQ(entry.String("Announciator1"), "B,0002,310101,30300101");

    // No Ptr2 key exists: reads are empty, and writes fail rather than creating it.
    RegistryDeviceEntry gone("Ptr2");
    EXPECT_EQ(gone.Dword("Options"), std::nullopt);
    EXPECT_FALSE(gone.WriteDword("Settings", 1));
}

TEST(FlashLogoProgram, ProductValueElseOnThePath) {
    testenv::Registry reg;
    // With an empty test registry the product key cannot be opened.
    EXPECT_EQ(FlashLogoProgram(), "FlashLogo");
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
        "\"FlashLogoProgram\"=\"/opt/logo/flashlogo\"\n");
    EXPECT_EQ(FlashLogoProgram(), "/opt/logo/flashlogo");
}

// Children of this process: all of them, or only those that have ended and nobody
// collected.
int Children(bool zombiesOnly) {
    int n = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    // Entries that are not processes, such as ".", or a process that has gone meanwhile, fail to
    // open and are skipped by the getline check.
    while (dirent* e = readdir(d)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may itself hold spaces or ')', so the state and parent
        // pid are read after the last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid() && (state == 'Z' || !zombiesOnly))
            ++n;
    }
    closedir(d);
    return n;
}

TEST(PosixSpawner, StartsWithoutWaitingAndLeavesNoZombie) {
    PosixSpawner spawner;
    EXPECT_EQ(spawner.Spawn({"true"}), 0);  // on the PATH
    // The argument "a b" reaches the program as one word, since no shell splits it; the exit code
    // 3 is never looked at.
    EXPECT_EQ(spawner.Spawn({"/bin/sh", "-c", "exit 3", "a b"}), 0);
    // Until both are gone: a child nobody collects stays behind as a zombie.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms, for up to 10 s, until the reaper threads have collected both children.
    while (Children(false) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Children(true), 0);
}

TEST(PosixSpawner, FailuresAreErrnoValues) {
    testenv::Registry reg;  // a folder of the test's own
    const std::string plain = (reg.dir() / "plain").string();
    // A plain file without execute permission: running it gives EACCES, and using it as a folder
    // gives ENOTDIR.
    std::ofstream(plain) << "not a program\n";
    struct Case {
        std::string program;
        int error;
    } cases[] = {
        {"kavro-no-such-program", ENOENT},
        {(reg.dir() / "missing").string(), ENOENT},
        {plain + "/inside", ENOTDIR},
        {plain, EACCES},  // not executable
    };
    PosixSpawner spawner;
    for (const Case& c : cases) {
        const int error = spawner.Spawn({c.program, "1", "2"});
        EXPECT_EQ(error, c.error) << c.program;
        EXPECT_FALSE(SpawnErrorText(error).empty());
    }
    // An empty command line fails before any spawn, with ENOENT.
    EXPECT_EQ(spawner.Spawn({}), ENOENT);
}

}  // namespace
}  // namespace printer::setup
