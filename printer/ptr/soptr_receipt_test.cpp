// A receipt and a slip printed the way a user would: possim on a loopback address of its
// own as a network printer of a model profile, the Ethernet build through the generic
// control driven by a posctl script, and what the simulated printer printed read back from
// its rendering.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/receipt_printer.h"
#include "tests/support/testenv.h"

namespace soptr_test {
namespace {

// Five lines are printed on the simulated network receipt printer through posctl, and its
// rendering must match the expected receipt exactly.
TEST(Receipt, PrintedThroughPosctlOnTheNetworkPrinterAndRendered) {
    testenv::Registry reg;
    testenv::Programs programs("receipt", reg.dir() / "registry.reg");
    const std::string control = (programs.dir / "ctl").string();
    const std::string rendering = (programs.dir / "printed.txt").string();
    // Starting the printer must return a non-empty value before the script runs.
    ASSERT_FALSE(testenv::StartReceiptPrinter(reg, programs, control).empty());

    // The script opens, claims and enables the printer, then sends five PrintNormal calls to
    // station 2. It releases and closes, then tells the simulator to render and quit. The escapes
    // are UnifiedPOS ones: |cA centers, |bC is bold, |2C is double width, |N resets, |rA
    // right-aligns, |2lF feeds two lines and |P cuts.
    std::ofstream(programs.dir / "receipt.pos")
        << "open POSPrinter Receipt\n"
           "claim 5000\n"
           "set DeviceEnabled TRUE\n"
           "call PrintNormal 2 \"\\x1b|cA\\x1b|bC\\x1b|2CKAVRO STORE\\n\"\n"
           "call PrintNormal 2 \"Coffee                              2.50\\n\"\n"
           "call PrintNormal 2 \"Cake                                2.50\\n\"\n"
           "call PrintNormal 2 \"\\x1b|bCTOTAL\\x1b|N                               5.00\\n\"\n"
           "call PrintNormal 2 \"\\x1b|rAThank you\\n\\x1b|2lF\\x1b|P\"\n"
           "release\n"
           "close\n"
           "sim "
        << control << " render " << rendering
        << "\n"
           "sim "
        << control << " quit\n";
    const auto run = programs.Run("posctl", {"--script", (programs.dir / "receipt.pos").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    size_t printed = 0;
    // Each match moves the search one character past where it began, so every success line is
    // counted once. There should be one per PrintNormal, five in all.
    for (size_t at = 0;
         (at = run.out.find("PrintNormal: 0 (OPOS_SUCCESS) 0", at)) != std::string::npos; ++at)
        ++printed;
    EXPECT_EQ(printed, 5u) << run.out;
    // The simulator must exit with 0 after the script's quit command.
    EXPECT_EQ(programs.Exited(programs.possim), 0);

    // The receipt is 42 columns wide. The two-line feed shows as two blank rows before the full
    // cut, and attributes are noted to the right of their rows.
    EXPECT_EQ(testenv::ReadFile(rendering),
              "== receipt (42 columns) ==\n"
              "|          K A V R O   S T O R E           |   bold, double width\n"
              "|Coffee                              2.50  |\n"
              "|Cake                                2.50  |\n"
              "|TOTAL                               5.00  |   bold\n"
              "|                                 Thank you|\n"
              "|                                          |\n"
              "|                                          |\n"
              "~~~~~~~~~~~~~~~~ cut (full) ~~~~~~~~~~~~~~~~\n");
}

// A check endorsed the way the printer's docs show it: the operator's form inserted with a
// control line, three lines printed on it, the form ejected and taken.
TEST(Slip, EndorsedThroughPosctlOnTheNetworkPrinterAndRendered) {
    testenv::Registry reg;
    testenv::Programs programs("slip", reg.dir() / "registry.reg");
    const std::string control = (programs.dir / "ctl").string();
    const std::string rendering = (programs.dir / "printed.txt").string();
    // The simulator is given a journal, receipt and slip model profile, under the device name
    // "Slip".
    ASSERT_FALSE(
        testenv::StartNetworkPrinter(reg, programs, control, "m2-journal-receipt-slip.reg", "Slip")
            .empty());

    // The simulator is told to insert a form before BeginInsertion, so the insertion wait has a
    // form to find. The three lines go to station 4, and removal follows before release.
    std::ofstream(programs.dir / "slip.pos")
        << "open POSPrinter Slip\n"
           "claim 5000\n"
           "set DeviceEnabled TRUE\n"
           "sim "
        << control
        << " slip insert\n"
           "call BeginInsertion 5000\n"
           "call EndInsertion\n"
           "call PrintNormal 4 \"Pay to the order of KAVRO STORE\\n\"\n"
           "call PrintNormal 4 \"Five dollars and 00/100\\n\"\n"
           "call PrintNormal 4 \"For deposit only 2026-12-13\\n\"\n"
           "call BeginRemoval 5000\n"
           "call EndRemoval\n"
           "release\n"
           "close\n"
           "sim "
        << control << " render " << rendering
        << "\n"
           "sim "
        << control << " quit\n";
    const auto run = programs.Run("posctl", {"--script", (programs.dir / "slip.pos").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Every insertion and removal call must appear in posctl's output with OPOS_SUCCESS.
    for (const char* call : {"BeginInsertion", "EndInsertion", "BeginRemoval", "EndRemoval"})
        EXPECT_NE(run.out.find(std::string(call) + ": 0 (OPOS_SUCCESS) 0"), std::string::npos)
            << call << "\n"
            << run.out;
    EXPECT_EQ(programs.Exited(programs.possim), 0);

    // The three printed lines must land on a single slip form, 60 columns wide.
    EXPECT_EQ(testenv::ReadFile(rendering),
              "== slip (60 columns) ==\n"
              "======================== slip form 1 =========================\n"
              "|Pay to the order of KAVRO STORE                             |\n"
              "|Five dollars and 00/100                                     |\n"
              "|For deposit only 2026-12-13                                 |\n"
              "===================== end of slip form 1 =====================\n");
}

}  // namespace
}  // namespace soptr_test
