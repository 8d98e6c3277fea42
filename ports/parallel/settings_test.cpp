// A parallel printer's device entry: the open table of its settings, and the port opened
// (a pseudo terminal stands in for the lp device).
#include "ports/parallel/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "include/portdrv_codes.h"
#include "ports/conformance/fake_svc.h"
#include "tests/support/testenv.h"

namespace parallel {
namespace {

// Builds one key of registry-import text under the POSPrinter class key, with the Port string and
// the caller's value lines.
std::string Entry(const std::string& name, const std::string& port, const std::string& values) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + name +
           "]\n\"Port\"=\"" + port + "\"\n" + values + "\n";
}

TEST(ParallelSettings, TheOpenTable) {
    // 0x200 is 512, the OutputBuf each accepted entry needs.
    const std::string buf = "\"OutputBuf\"=dword:00000200\n";
    testenv::Registry reg;
    // "Lower" checks the case-blind LPT and a Device override; "Long" has 20 characters, above
    // kMaxPortText; "Buf0" and "NoBuf" fail only on OutputBuf.
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n" + Entry("Good", "LPT2", buf) +
        Entry("Lower", "lpt1", buf + "\"Timeout\"=dword:000001f4\n\"Device\"=\"/dev/usb/lp0\"\n") +
        Entry("Port0", "LPT0", buf) + Entry("Port4", "LPT4", buf) + Entry("Empty", "", buf) +
        Entry("Long", "LPT1 the counter one", buf) + Entry("Com", "COM1", buf) +
        Entry("Buf0", "LPT1", "\"OutputBuf\"=dword:00000000\n") + Entry("NoBuf", "LPT1", ""));
    portconf::FakeSvc svc;
    Settings s;
    ASSERT_EQ(ReadSettings("Good", &svc, &s), PD_OK);
    EXPECT_EQ(s.port, 2);
    // With no Device value, LPT2 gives /dev/lp1.
    EXPECT_EQ(s.path, "/dev/lp1");
    EXPECT_EQ(s.outputBuf, 512u);
    EXPECT_EQ(s.idleSleep, 20u);
    EXPECT_EQ(s.inputSleep, 10u);
    EXPECT_EQ(s.timeout, 1000u);
    // Reuses s; 0x1f4 is 500, below the 60000 cap, so it is kept as given.
    ASSERT_EQ(ReadSettings("Lower", &svc, &s), PD_OK);
    EXPECT_EQ(s.path, "/dev/usb/lp0");
    EXPECT_EQ(s.timeout, 500u);
    for (const char* refused : {"Port0", "Port4", "Empty", "Long", "Com", "Buf0", "NoBuf"})
        EXPECT_EQ(ReadSettings(refused, &svc, &s), PD_E_NOPORT) << refused;
    // No entry of that name: PD_E_OPEN, not PD_E_NOPORT.
    EXPECT_EQ(ReadSettings("Missing", &svc, &s), PD_E_OPEN);
}

TEST(ParallelSettings, OpeningThePort) {
    // A pseudo terminal's slave stands as the port; it is not an lp device, so OpenPort skips
    // LPABORT on it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string path = ::ptsname(master);
    plat::UniqueFd port, second;
    // A path that does not exist gives PD_E_NOPORT.
    EXPECT_EQ(OpenPort("/dev/lp-no-such", &port), PD_E_NOPORT);
    ASSERT_EQ(OpenPort(path, &port), PD_OK);
    // While the first descriptor holds the path, a second open is refused.
    EXPECT_EQ(OpenPort(path, &second), PD_E_INUSE) << "one object at a time";
    // Closing the first descriptor frees the path for the next open.
    port.Reset();
    EXPECT_EQ(OpenPort(path, &second), PD_OK);
    ::close(master);
}

}  // namespace
}  // namespace parallel
