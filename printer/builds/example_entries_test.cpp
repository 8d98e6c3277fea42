// The example device entries of config/examples, imported as docs/configuration.md says,
// print a receipt with a centred bold title, a bold total and the cut on the simulated
// printer, on the network and on USB, and their drawer opens.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/programs.h"
#include "tests/support/testenv.h"

namespace {

using testenv::Programs;

// One test case: `file` is an entry file under config/examples, and `printer` and `drawer` are the
// device names it defines. PrintTo makes gtest show a case by its file name.
struct Example {
    const char* file;
    const char* printer;
    const char* drawer;
    friend void PrintTo(const Example& e, std::ostream* os) { *os << e.file; }
};

// Each test gets its own Programs environment named "example-entries". SetUp leaves a possim
// process running in `p.possim`, which the tests end with a "sim ... quit" command before they
// read the printed paper.
class ExampleEntries : public ::testing::TestWithParam<Example> {
  protected:
    // Imports the example's entries, starts the simulator as their printer and points the
    // entries at it.
    void SetUp() override {
        const Example& e = GetParam();
        ASSERT_EQ(p.Run("posreg", {"register-all"}).status, 0);
        std::string entries =
            testenv::ReadFile(std::string(KAVRO_SOURCE_DIR) + "/config/examples/" + e.file);
        ASSERT_FALSE(entries.empty());
        // Only usb-printer.reg takes the USB path. Any other example file goes through the network
        // branch below.
        const bool usb = std::string(e.file) == "usb-printer.reg";
        const std::string dev = (p.dir / "dev").string();
        // Every quoted occurrence of the example's real device path is rewritten to "sim:" plus
        // the test's own dev path, so the imported entries reach the simulator's USB device.
        if (usb) Replace(entries, "\"/dev/usb/lp0\"", "\"sim:" + dev + "\"");
        // The simulator owns the status port on its address.
        entries +=
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS "
            "KIT\\KAVRO1.6]\n\"StatusLocalPort\"=dword:00000000\n";
        const auto file = p.dir / "entries.reg";
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before posreg imports the file.
        std::ofstream(file) << entries;
        ASSERT_EQ(p.Run("posreg", {"import", file.string()}).status, 0);

        // Both ways of starting possim share these arguments: the device it stands in for, and
        // printed.txt as the file its rendered paper goes to.
        const std::vector<std::string> render = {"--device", e.printer, "--render", printed()};
        if (usb) {
            std::vector<std::string> args = {"--usb", dev, "--control", ctl};
            args.insert(args.end(), render.begin(), render.end());
            p.possim = p.Spawn("possim", args, p.dir / "possim.out", p.dir / "possim.err");
            // The simulator counts as ready once its stdout holds a first complete line. If
            // WaitUntil gives up, the assertion fails and shows possim's stderr.
            ASSERT_TRUE(Programs::WaitUntil([&] {
                return testenv::ReadFile(p.dir / "possim.out").find('\n') != std::string::npos;
            })) << testenv::ReadFile(p.dir / "possim.err");
            return;
        }
        // On the network the simulator reports its address, and the entries are then pointed at
        // it.
        const std::string address = p.StartPossim(ctl, render);
        ASSERT_FALSE(address.empty());
        // The printer and the drawer both get "Port" = "NET<address>", the entry form the Ethernet
        // build reads.
        for (const std::string& key :
             {std::string("POSPrinter\\") + e.printer, std::string("CashDrawer\\") + e.drawer})
            ASSERT_EQ(p.Run("posreg", {"set", "HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + key,
                                       "Port", "sz", "NET" + address})
                          .status,
                      0);
    }

    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    static void Replace(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    std::string printed() const { return (p.dir / "printed.txt").string(); }

    // `p` is declared before `ctl`, and members are initialized in declaration order. `ctl` can
    // therefore read `p.dir`; swapping the two would read an unconstructed `p`.
    Programs p{"example-entries"};
    std::string ctl = (p.dir / "sim.ctl").string();
};

// One posctl session prints the receipt, then opens the drawer under the alias "drawer". It closes
// the drawer, switches back with "use", closes the printer, and finally tells the simulator to
// quit.
TEST_P(ExampleEntries, PrintTheStyledReceiptWithItsCutAndOpenTheDrawer) {
    const Example& e = GetParam();
    const std::string printer = e.printer, drawer = e.drawer;
    const auto run = p.Run(
        "posctl",
        {"-e",
         "open POSPrinter " + printer,
         "-e",
         "claim 5000",
         "-e",
         "set DeviceEnabled TRUE",
         "-e",
         R"(call PrintNormal 2 "\x1b|cA\x1b|bC\x1b|2CKAVRO STORE\n")",
         "-e",
         R"(call PrintNormal 2 "Coffee                              2.50\n\x1b|bCTOTAL                               2.50\n")",
         "-e",
         R"(call PrintNormal 2 "\x1b|3lF\x1b|P")",
         "-e",
         "expect ResultCode 0",
         "-e",
         "open CashDrawer " + drawer + " as drawer",
         "-e",
         "claim 5000",
         "-e",
         "set DeviceEnabled TRUE",
         "-e",
         "call OpenDrawer",
         "-e",
         "expect ResultCode 0",
         "-e",
         "close",
         "-e",
         "use " + printer,
         "-e",
         "close",
         "-e",
         "sim " + ctl + " quit"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Exited waits for possim, so printed.txt and possim.out are complete before they are read
    // below.
    EXPECT_EQ(p.Exited(p.possim), 0);
    const std::string paper = testenv::ReadFile(printed());
    EXPECT_NE(paper.find("|          K A V R O   S T O R E           |   bold, double width"),
              std::string::npos)
        << paper;
    EXPECT_NE(paper.find("|TOTAL                               2.50  |   bold"), std::string::npos)
        << paper;
    EXPECT_NE(paper.find("cut (full)"), std::string::npos) << paper;
    EXPECT_NE(testenv::ReadFile(p.dir / "possim.out").find("drawer pulse"), std::string::npos)
        << testenv::ReadFile(p.dir / "possim.out");
}

// The USB printer prints a receipt on its printer pipe while another process shows text
// on its customer display over the display pipe: both come out right.
TEST_P(ExampleEntries, AReceiptPrintsWhileTheDisplayShowsText) {
    const Example& e = GetParam();
    if (std::string(e.file) != "usb-printer.reg") GTEST_SKIP() << "the display is on USB";
    // The display client runs 20 rounds of two row writes, each checked, so its session is long
    // enough to overlap the receipt printing.
    std::vector<std::string> display = {"-e", "open LineDisplay LD-C6", "-e", "claim 5000",
                                        "-e", "set DeviceEnabled TRUE"};
    for (int i = 0; i < 20; ++i) {
        for (const char* line :
             {R"(call DisplayTextAt 0 0 "  Welcome to KAVRO" 0)",
              R"(call DisplayTextAt 1 0 "Coffee          2.50" 0)", "expect ResultCode 0"}) {
            display.push_back("-e");
            display.push_back(line);
        }
    }
    // It ends by clearing the screen and writing row 1 only. The expected screen below is
    // therefore a blank row 0 beside the TOTAL row.
    for (const char* line : {"call ClearText", R"(call DisplayTextAt 1 0 "TOTAL           2.50" 0)",
                             "expect ResultCode 0", "close"}) {
        display.push_back("-e");
        display.push_back(line);
    }
    // Spawn does not wait, so the receipt session below runs while the display client is still
    // writing.
    const pid_t shown = p.Spawn("posctl", display, p.dir / "display.out", p.dir / "display.err");
    const auto receipt =
        p.Run("posctl", {"-e", "open POSPrinter " + std::string(e.printer), "-e", "claim 5000",
                         "-e", "set DeviceEnabled TRUE", "-e",
                         R"(call PrintNormal 2 "\x1b|cA\x1b|bCKAVRO STORE\n")", "-e",
                         R"(call PrintNormal 2 "Coffee                              2.50\n\x1b|P")",
                         "-e", "expect ResultCode 0", "-e", "close"});
    EXPECT_EQ(receipt.status, 0) << receipt.out << receipt.err;
    EXPECT_EQ(p.Exited(shown), 0) << testenv::ReadFile(p.dir / "display.out")
                                  << testenv::ReadFile(p.dir / "display.err");
    const auto screen =
        p.Run("posctl", {"-e", "sim " + ctl + " display", "-e", "sim " + ctl + " quit"});
    EXPECT_NE(screen.out.find("[                    ] [TOTAL           2.50]"), std::string::npos)
        << screen.out;
    EXPECT_EQ(p.Exited(p.possim), 0);
    const std::string paper = testenv::ReadFile(printed());
    EXPECT_NE(paper.find("KAVRO STORE"), std::string::npos) << paper;
    EXPECT_NE(paper.find("|Coffee                              2.50  |"), std::string::npos)
        << paper;
}

// Each case is named by its printer device name, for example NetPrinter.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleEntries,
                         ::testing::Values(Example{"network-printer.reg", "NetPrinter",
                                                   "NetDrawer"},
                                           Example{"usb-printer.reg", "UsbPrinter", "UsbDrawer"}),
                         [](const auto& param) { return std::string(param.param.printer); });

}  // namespace
