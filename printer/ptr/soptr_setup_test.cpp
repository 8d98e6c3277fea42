// The printer's set-up at Claim: the exact bytes each model profile sends to the printer,
// and what a printer that does not answer does to the claim.
#include <gtest/gtest.h>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

class Setup : public Printer {
  protected:
    // A printer of model profile `file` on a loop device of its own.
    std::shared_ptr<sim::Printer> Profile(const char* file, const std::string& name) {
        const std::string p = NewPort();
        reg.Import(testenv::ModelProfile(file, name,
                                         "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
        return PrinterAt(p);
    }
};

// A printer whose type has no cutter: the capability goes, and a cut escape cuts nothing.
TEST_F(Setup, APrinterWithoutCutterCutsNothing) {
    auto printer = Profile("m1-receipt.reg", "NoCutter");
    ASSERT_EQ(printer->Control("id type 00"), "ok");
    App app;
    Enabled(app, "NoCutter");
    EXPECT_EQ(app.Number("CapRecPapercut"), 0);
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("A\x1b|P")}), OPOS_SUCCESS);
    const std::string sent = sim::ToHex(printer->Received());
    for (const char* cut : {"1D 56", "1B 69", "1B 6D"})
        EXPECT_EQ(sent.find(cut), std::string::npos) << cut << " in " << sent;
}

// Firmware without typefaces: the list is empty after Claim, and a typeface escape selects
// nothing.
TEST_F(Setup, TypefacesSwitchedOffAtClaimAreOffInPrinting) {
    auto printer = Profile("m4-double-byte-label.reg", "NoTypefaces");
    App app;
    ASSERT_EQ(app.Call("Open", {std::string("NoTypefaces")}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("FontTypefaceList"), "MINCHO,GOTHIC");
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.String("FontTypefaceList"), "");
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|2fTx\n")}), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()).find("1B 4D"), std::string::npos)
        << sim::ToHex(printer->Received());
}

// A printer found in compatible mode at Claim: the journal's compatible list is the one
// shown and the one LineChars is checked against.
TEST_F(Setup, CompatibleModeFoundAtClaimSwitchesTheLineLists) {
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile(
        "m4-double-byte-label.reg", "Compatible",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p +
            "\"\n\"CapJournal\"=dword:00002880\n\"LineChars\"=dword:02818290\n"
            "\"LineSpacing\"=dword:016eab30\n\"JrnLineWidth\"=dword:000001f8\n"
            "\"JrnLineCharsList\"=\"42\"\n\"JrnLineCharsList2\"=\"35\"\n"
            "\"JrnBasePitch\"=dword:0002bfd4\n\"JrnDpi\"=dword:0002bfd4\n"
            "\"JrnLF\"=dword:0abb0a48\n\"JrnCharWidth\"=dword:0001d51a\n"
            "\"JrnCharHeight\"=dword:00005dd1\n"));
    auto printer = PrinterAt(p);
    ASSERT_EQ(printer->Control("config compatible on"), "ok");
    App app;
    ASSERT_EQ(app.Call("Open", {std::string("Compatible")}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("JrnLineCharsList"), "42");
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("JrnLineCharsList"), "35");
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Set("JrnLineChars", 42).first, OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Set("JrnLineChars", 35).first, OPOS_SUCCESS);
}

// What each model's printer receives during Claim, in order.
TEST_F(Setup, ClaimSendsEachModelsSetUp) {
    const std::string mode = "1B 3D 01 1D 49 04", firmware = "1B 3D 01 1D 49 03",
                      type = "1B 3D 01 1D 49 02";
    struct Case {
        const char* file;
        std::vector<std::string> blocks;
    } cases[] = {
        {"m0-empty.reg", {"00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1B 61 00 1B 21 00"}},
        // Automatic status, then the mode check; the cutter is checked with the type.
        {"m1-receipt.reg",
         {"00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 21 00", mode, type}},
        // The slip; eject direction from "Settings" flag 8; code page 858 needs the
        // firmware and, its byte 2 being 0, the type.
        {"m2-journal-receipt-slip.reg",
         {"00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 66 00 0A 1B 21 00 1B 46 "
          "01",
          mode, firmware, type}},
        // Configuration type 1 reads memory switch 1 (already "1": no write); the paper
        // width comes from memory switch 8.
        {"m3-receipt-validation.reg",
         {"1B 3D 01 1D 28 45 02 00 04 01",
          "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 66 00 0A 1B 21 00", mode,
          "1B 3D 01 1D 28 45 02 00 04 08", type}},
        // Process-ID completion from firmware 05 on; the second stream; the code page name;
        // the customised paper width; the type for label paper; compatible mode.
        {"m4-double-byte-label.reg",
         {firmware,
          "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1D 6A 03 1B 61 00 1B 21 00 1C 21 00",
          "1B 3D 01 1D 28 48 03 00 31 30 01", "1B 3D 01 1D 28 4A 02 00 01 01 1D 28 4A 02 00 02 01",
          mode, "1B 3D 01 1D 49 45", "1B 3D 01 1D 28 45 02 00 06 03", type, "1B 3D 01 1D 49 70"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = "Trace" + std::to_string(n++);
        auto printer = Profile(c.file, name);
        App app;
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        printer->ClearReceived();
        ASSERT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS) << app.Number("ResultCodeExtended");
        std::string expected;
        for (const std::string& b : c.blocks) expected += (expected.empty() ? "" : " ") + b;
        EXPECT_EQ(sim::ToHex(printer->Received()), expected);
    }
}

// A second object on the port takes the firmware and type from the first.
TEST_F(Setup, TheFirmwareIsAskedOncePerPort) {
    const std::string p = NewPort();
    const std::string lines = "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n";
    reg.Import(testenv::ModelProfile("m2-journal-receipt-slip.reg", "A", lines) +
               testenv::ModelProfile("m2-journal-receipt-slip.reg", "B", lines));
    auto printer = PrinterAt(p);
    App a, b;
    ASSERT_EQ(a.Call("Open", {"A"}), OPOS_SUCCESS);
    ASSERT_EQ(b.Call("Open", {"B"}), OPOS_SUCCESS);
    ASSERT_EQ(a.Call("Claim", {5000}), OPOS_SUCCESS);
    ASSERT_EQ(a.Call("Release"), OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(b.Call("Claim", {5000}), OPOS_SUCCESS);
    const std::string sent = sim::ToHex(printer->Received());
    EXPECT_EQ(sent.find("1D 49 03"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("1D 49 02"), std::string::npos) << sent;
}

// A printer that stays silent where the set-up waits: the claim fails with the step's
// code, the port is closed again, and a claim against a printer that answers succeeds.
TEST_F(Setup, SilenceAtEachStepFailsTheClaim) {
    struct Case {
        const char* file;
        const char* fault;
        const char* repair;
        LONG rcx;
    } cases[] = {
        {"m1-receipt.reg", "mute on", "mute off", KAVRO_E_NOANSWER},      // first status
        {"m1-receipt.reg", "answer none", "answer now", KAVRO_E_CONFIG},  // mode check
        {"m1-receipt.reg", "id mode 01", "id mode 00", KAVRO_E_CONFIG},   // not in normal mode
        {"m4-double-byte-label.reg", "answer none", "answer now", KAVRO_E_NOANSWER},  // firmware
        {"m3-receipt-validation.reg", "answer none", "answer now", 0},  // memory switch
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.fault);
        const std::string name = "Silent" + std::to_string(n++);
        auto printer = Profile(c.file, name);
        App app;
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(printer->Control(c.fault), "ok");
        EXPECT_EQ(app.Call("Claim", {1000}), OPOS_E_ILLEGAL);
        EXPECT_EQ(app.Number("ResultCodeExtended"), c.rcx);
        EXPECT_EQ(app.Number("Claimed"), 0);
        EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
        ASSERT_EQ(printer->Control(c.repair), "ok");
        EXPECT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS) << app.Number("ResultCodeExtended");
    }
}

}  // namespace
}  // namespace soptr_test
