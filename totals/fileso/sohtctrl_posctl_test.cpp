// The file hard totals as an application reaches them: posctl drives the hard totals
// control, which drives the FileTotals service on a folder mapped as drive D:; binary data
// with 00 bytes goes in and comes back identical, and the file is on the card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/programs.h"

namespace {

using testenv::Programs;

TEST(FileTotalsPosctl, BinaryDataThroughTheControl) {
    Programs p("totals-posctl");
    ASSERT_EQ(p.Run("posreg", {"register-all"}).status, 0);
    const std::filesystem::path card = p.dir / "card";
    std::filesystem::create_directories(card);
    std::ofstream(p.dir / "entries.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Daily]\n"
           "@=\"FileTotals.HardTotals\"\n\"DeviceDrive\"=\"D:\"\n"
           "\"CapSingleFile\"=dword:00000000\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\FileTotals\\Drives]\n\"D:\"=\""
        << card.string() << "\"\n";
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "entries.reg").string()}).status, 0);

    Programs::Session s(p, "posctl", "totals");
    s.Send("open HardTotals Daily");
    ASSERT_EQ(s.WaitLine("open Daily:"), "open Daily: 0 (OPOS_SUCCESS)") << s.Output();
    s.Send("claim 1000");
    ASSERT_EQ(s.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0");
    s.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(s.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
    s.Send("call Create \"day\" &0 16 0");
    ASSERT_EQ(s.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << s.Output();
    const std::string handle = s.WaitLine("  ARG2 = ").substr(9);
    ASSERT_FALSE(handle.empty());
    s.Send("call Write " + handle + " \"a\\x00b\\x00\" 4 4");
    EXPECT_EQ(s.WaitLine("Write:"), "Write: 0 (OPOS_SUCCESS) 0") << s.Output();
    s.Send("call Read " + handle + " &\"\" 3 6");
    EXPECT_EQ(s.WaitLine("Read:"), "Read: 0 (OPOS_SUCCESS) 0") << s.Output();
    EXPECT_EQ(s.WaitLine("  ARG2 = "), "  ARG2 = \"\\x00a\\x00b\\x00\\x00\"") << s.Output();
    s.Send("close");
    EXPECT_EQ(s.WaitLine("close:"), "close: 0 (OPOS_SUCCESS)");
    EXPECT_EQ(s.Finish(), 0);

    // On the card: the name, then the 16 data bytes with what was written at offset 4.
    const std::string file = testenv::ReadFile(card / "KAVROHARDTOTALS" / (handle + ".TOT"));
    ASSERT_EQ(file.size(), 32u) << handle;
    EXPECT_EQ(file.substr(0, 3), "day");
    EXPECT_EQ(file.substr(16 + 4, 4), std::string("a\0b\0", 4));
}

}  // namespace
