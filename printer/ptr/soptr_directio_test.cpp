// DirectIO and CheckHealth through the control on the loop printer: the command table's
// bytes and refusals, the recovery that needs no claim, the counters, the label commands,
// and the three health check levels (the interactive one scripted through the operator UI).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "platform/ui/web.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "sim/printer.h"
#include "tests/support/model_profile.h"
#include "tests/support/webdriver.h"

namespace soptr_test {
namespace {

class DirectIo : public Printer {
  protected:
    void SetUp() override {
        Printer::SetUp();
        plat::SetOperatorUi(&ui_);
    }
    void TearDown() override {
        plat::SetOperatorUi(nullptr);
        Printer::TearDown();
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
    // DirectIO with its two in/out arguments.
    static LONG Direct(App& app, LONG command, LONG* data, std::string* text) {
        return app.Call("DirectIO", {command, data, text});
    }
    static LONG Direct(App& app, LONG command, LONG data = 0, std::string text = {}) {
        return Direct(app, command, &data, &text);
    }
    // A device entry from a model profile with `extra` values, the simulator's `control`
    // lines applied before it is claimed and enabled.
    std::shared_ptr<sim::Printer> Profile(App& app, const char* file, const std::string& name,
                                          const std::string& extra = {},
                                          const std::vector<std::string>& control = {}) {
        const std::string p = NewPort();
        reg.Import(testenv::ModelProfile(
            file, name, "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n" + extra));
        auto printer = PrinterAt(p);
        for (const std::string& line : control) EXPECT_EQ(printer->Control(line), "ok") << line;
        Enabled(app, name);
        printer->ClearReceived();
        return printer;
    }

    // One DirectIO call and what it must give: its codes and the hex the printer received
    // (a part of it), or "" for nothing sent.
    struct Row {
        std::string what;
        LONG command, data;
        std::string text;
        LONG rc, rcx;
        const char* sent;
    };
    static void RunRows(App& app, sim::Printer& printer, const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            printer.ClearReceived();
            EXPECT_EQ(Direct(app, r.command, r.data, r.text), r.rc);
            EXPECT_EQ(Result(app), std::make_pair(r.rc, r.rcx));
            const std::string got = sim::ToHex(printer.Received());
            if (*r.sent)
                EXPECT_NE(got.find(r.sent), std::string::npos) << got;
            else
                EXPECT_EQ(got, "");
        }
    }

    plat::ScriptedUi ui_;
};

// The commands every model takes, and the refusals of the table, on a receipt printer.
TEST_F(DirectIo, TheCommandTable) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "D1");
    RunRows(app, *printer,
            {
                {"raw bytes", 0, 0, "AB\n", 0, 0, "41 42 0A"},
                {"hex text", 5, 0, "1B40", 0, 0, "1B 40"},
                {"odd hex text", 5, 0, "1B4", OPOS_E_ILLEGAL, KAVRO_E_ARG3, ""},
                {"not hex", 5, 0, "1G", OPOS_E_ILLEGAL, KAVRO_E_ARG3, ""},
                {"an internal command", 2, 0, "\x1b\x40", 0, 0, "1B 40"},
                {"a plain job", 100, 0, "CD\n", 0, 0, "43 44 0A"},
                {"the sensors", 150, 1000, "", 0, 0, "1D 72 01"},
                {"sensors, negative wait", 150, -1, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"download switch without download memory", 3, 0, "", OPOS_E_ILLEGAL,
                 KAVRO_E_NOTSUPPORTED, ""},
                {"raster switch", 110, 2, "", 0, 0, ""},
                {"download by 110 without download memory", 110, 1, "", OPOS_E_ILLEGAL,
                 KAVRO_E_NOTSUPPORTED, ""},
                {"slip kind, bad data", 120, 2, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"slip kind on a receipt printer", 120, 0, "", OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED,
                 ""},
                {"slip side, bad data", 121, 5, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"slip side on a receipt printer", 121, 0, "", OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED,
                 ""},
                {"counter reset, data below 10", 130, 9, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"counter read, data above 198", 131, 199, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"counters on a model without them", 130, 10, "", OPOS_E_ILLEGAL,
                 KAVRO_E_NOTSUPPORTED, ""},
                {"label counter without label paper", 7, 0, "0", OPOS_E_ILLEGAL,
                 KAVRO_E_NOTSUPPORTED, ""},
                {"label feed without label paper", 200, 0, "", OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED,
                 ""},
                {"buzzer without an announciator", 400, 0, "3;250", OPOS_E_ILLEGAL,
                 KAVRO_E_NOTSUPPORTED, ""},
                {"cutter without its option", 500, 1, "", OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED, ""},
                {"recovery", 300, 0, "", 0, 0, "10 05 02 1B 3D 01"},
                {"an unknown command", 999, 0, "", OPOS_E_ILLEGAL, KAVRO_E_ARG1, ""},
            });
    // Not claimed.
    App other;
    ASSERT_EQ(other.Call("Open", {std::string("D1")}), OPOS_SUCCESS);
    EXPECT_EQ(Direct(other, 5, 0, "1B40"), OPOS_E_CLAIMED);
}

// The counter commands of a label printer with label paper in, and their refusals.
TEST_F(DirectIo, LabelCommands) {
    App app;
    auto printer = Profile(app, "m4-double-byte-label.reg", "L1", {}, {"id type 06"});
    RunRows(app, *printer,
            {
                {"counter 7", 7, 0, "3", 0, 0, "1D 43 30 03 00"},
                {"counter 201", 201, 2, "1", 0, 0, "1D 43 30 01 02"},
                {"counter setting", 202, 0, "1;2;3;4;5", 0, 0,
                 "1D 43 3B 31 3B 32 3B 33 3B 34 3B 35 3B"},
                {"a first number above 65535", 10, 0, "65536;0;0;0;0", OPOS_E_ILLEGAL, KAVRO_E_ARG3,
                 ""},
                {"30 digits", 12, 0, std::string(30, '9'), OPOS_E_ILLEGAL, KAVRO_E_ARG3, ""},
                {"label length", 204, 258, "", 0, 0, "1D 43 32 02 01"},
                {"label length above 65535", 204, 65536, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"label start", 203, 0, "", 0, 0, "1D 63"},
                {"label feed", 200, 0, "", 0, 0, "1D 0C"},
            });
}

// Command 300 on an object that is open but not claimed takes the port for the call; while
// another object holds the printer it is refused.
TEST_F(DirectIo, RecoveryWithoutAClaim) {
    App app;
    ASSERT_EQ(app.Call("Open", {std::string("P1")}), OPOS_SUCCESS);
    sim->ClearReceived();
    EXPECT_EQ(Direct(app, 300), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "10 05 02 1B 3D 01");
    EXPECT_EQ(app.Number("Claimed"), 0);

    App holder;
    Claimed(holder, "P2");
    EXPECT_EQ(Direct(app, 300), OPOS_E_CLAIMED);
    // The port was given back: the holder still prints.
    ASSERT_EQ(holder.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(holder.Call("PrintNormal", {PTR_S_RECEIPT, std::string("x\n")}), OPOS_SUCCESS);
}

// The maintenance counter's answer comes back in String without its first character; no
// answer gives 10015.
TEST_F(DirectIo, CounterAnswerAndSilence) {
    App app;
    auto printer =
        Profile(app, "m1-receipt.reg", "C1", "\"CapPtrElse\"=dword:00008009\n", {"counter 20 123"});
    LONG data = 20;
    std::string text;
    ASSERT_EQ(Direct(app, 131, &data, &text), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(text, "123");
    EXPECT_NE(sim::ToHex(printer->Received()).find("1D 67 32 00 14 00"), std::string::npos);
    ASSERT_EQ(Direct(app, 130, 20), OPOS_SUCCESS);
    EXPECT_EQ(printer->Control("counter 20"), "0");
    ASSERT_EQ(printer->Control("mute on"), "ok");
    EXPECT_EQ(Direct(app, 131, &data, &text), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTCOMPLETED);
    // The sensor query times out as such.
    EXPECT_EQ(Direct(app, 150, 100), OPOS_E_TIMEOUT);
}

// The slip's side (121): a latch that matches asks nothing; the printer's slip mode decides
// whether the form is turned; a form that does not come back is 10015.
TEST_F(DirectIo, SlipSideChange) {
    App app;
    auto printer = Profile(app, "m2-journal-receipt-slip.reg", "T1",
                           "\"CapPtrElse\"=dword:00042119\n", {"id type 42", "slipmode 8"});
    ASSERT_EQ(printer->Control("slip insert"), "ok");
    ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    ASSERT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    const std::string backPath = "1D 28 47 02 00 30 44";
    const std::string turn = "1D 28 47 02 00 54 01";
    const auto side = [&](LONG data, const char* slipMode) {
        EXPECT_EQ(printer->Control(std::string("slipmode ") + slipMode), "ok");
        printer->ClearReceived();
        return Direct(app, 121, data);
    };

    // To the front (the latch then says so), and the front again: nothing asked.
    ASSERT_EQ(side(0, "8"), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(side(0, "8"), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "");

    // A slip mode that does not allow the turn is refused.
    EXPECT_EQ(side(1, "5"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_WRONGMODE);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 1D 72 03");

    // To the back: the back path and the turn; the form comes back.
    ASSERT_EQ(side(1, "8"), OPOS_SUCCESS) << Result(app).second;
    std::string got = sim::ToHex(printer->Received());
    EXPECT_NE(got.find(backPath + " " + turn), std::string::npos) << got;

    // Refused to the front, the back path is still left.
    EXPECT_EQ(side(0, "5"), OPOS_E_ILLEGAL);
    got = sim::ToHex(printer->Received());
    EXPECT_NE(got.find("1D 28 47 02 00 30 04 1D 72 03"), std::string::npos) << got;
    EXPECT_NE(got.find(backPath), std::string::npos) << got;
    EXPECT_EQ(got.find(turn), std::string::npos) << got;

    // The form goes out and stays out.
    ASSERT_EQ(printer->Control("slip turn off"), "ok");
    EXPECT_EQ(side(0, "8"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTCOMPLETED);
    EXPECT_NE(sim::ToHex(printer->Received()).find(turn), std::string::npos);
}

// The cutter's cut with feed (500), after the feed that ends a line left open.
TEST_F(DirectIo, CutWithFeed) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "K1", "\"KindOfCutter\"=dword:00001d0e\n");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("open line")}), OPOS_SUCCESS);
    RunRows(app, *printer,
            {{"a feed of 5", 500, 5, "", 0, 0, "1B 64 01 1D 56 62 05"},
             {"Data above a byte", 500, 256, "", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""}});
    // The line was ended: no feed in front now.
    printer->ClearReceived();
    ASSERT_EQ(Direct(app, 500, 0), OPOS_SUCCESS);
    const std::string got = sim::ToHex(printer->Received());
    EXPECT_NE(got.find("1D 56 62 00"), std::string::npos) << got;
    EXPECT_EQ(got.find("1B 64 01"), std::string::npos) << got;
}

// Full-slip or validation printing (120): refused with a form in; otherwise the
// capability and the slip's select strings follow.
TEST_F(DirectIo, SlipKindOfCommand120) {
    App app;
    auto printer = Profile(app, "m2-journal-receipt-slip.reg", "V1",
                           "\"CapPtrElse\"=dword:00040919\n\"CapSlip\"=dword:00026dfe\n");
    ASSERT_EQ(app.Number("CapSlpFullslip"), 1);
    for (LONG kind : {1, 0, 1}) {
        ASSERT_EQ(Direct(app, 120, kind), OPOS_SUCCESS) << Result(app).second;
        EXPECT_EQ(app.Number("CapSlpFullslip"), kind == 0);
    }
    // A form goes in with the validation print select.
    ASSERT_EQ(printer->Control("slip insert"), "ok");
    ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    printer->ClearReceived();
    ASSERT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    EXPECT_NE(sim::ToHex(printer->Received()).find("1B 63 30 08"), std::string::npos)
        << sim::ToHex(printer->Received());
    // With the form in, the kind cannot change.
    EXPECT_EQ(Direct(app, 120, 0), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_WRONGMODE);
    EXPECT_EQ(app.Number("CapSlpFullslip"), 0);
}

// The firmware page through the service: the sheet claims the idle printer, shows the
// paper width of that Claim, and writes memory switch 8 only when the width changes.
TEST_F(DirectIo, TheSheetWritesThePaperWidth) {
    App app;
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile(
        "m1-receipt.reg", "F1",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n\"CapPtrElse\"=dword:00010409\n"));
    auto printer = PrinterAt(p);
    ASSERT_EQ(app.Call("Open", {std::string("F1")}), OPOS_SUCCESS);
    const std::string write = "1D 28 45 0A 00 03 08 32 32 32 32 32 31 32 32";
    bool shownChecked = true;
    ui_.SheetActions([&](plat::PropertySheet& sheet) {
        ASSERT_EQ(sheet.PageCount(), 2u);
        ASSERT_TRUE(sheet.SetActivePage(1));
        for (const plat::Control& c : sheet.Page(1).Controls())
            if (c.kind == plat::ControlKind::Check) shownChecked = c.checked;
        sheet.Apply();  // nothing changed: nothing written
        EXPECT_EQ(sim::ToHex(printer->Received()).find(write), std::string::npos);
        for (const plat::Control& c : sheet.Page(1).Controls()) {
            if (c.kind == plat::ControlKind::Check) {
                EXPECT_TRUE(sheet.Click(c.id));
            }
        }
        sheet.Ok();
    });
    EXPECT_EQ(Direct(app, -88127, 1), OPOS_SUCCESS);
    EXPECT_FALSE(shownChecked) << "80 mm at the sheet's Claim";
    EXPECT_NE(sim::ToHex(printer->Received()).find(write), std::string::npos);
    EXPECT_EQ(printer->Control("switch 8"), "00000100");
    EXPECT_EQ(app.Number("Claimed"), 0);
}

// The sheet's own claims (a model whose compatible mode is asked at Claim) leave an
// application's claim as it was; an object that holds none (the printer held by another
// object) ends the sheet without one.
TEST_F(DirectIo, TheSheetKeepsTheApplicationsClaim) {
    App app;
    Profile(app, "m1-receipt.reg", "W1", "\"CapPtrElse\"=dword:00004009\n");
    EXPECT_EQ(Direct(app, -88127, 1), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("Claimed"), 1);
    EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("still mine\n")}), OPOS_SUCCESS);

    App other;
    ASSERT_EQ(other.Call("Open", {std::string("W1")}), OPOS_SUCCESS);
    EXPECT_EQ(Direct(other, -88127, 1), OPOS_SUCCESS);
    EXPECT_EQ(other.Number("Claimed"), 0);
    EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("and still\n")}), OPOS_SUCCESS);
}

TEST_F(DirectIo, BitmapSwitchesOfCommand110) {
    App app;
    // Download memory, no raster firmware.
    Profile(app, "m1-receipt.reg", "B1",
            "\"RecDownLoadXY\"=dword:00000400\n\"RomIDBorder\"=dword:00000000\n");
    EXPECT_EQ(Direct(app, 110, 3), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTSUPPORTED);
    EXPECT_EQ(Direct(app, 110, 1), OPOS_SUCCESS);
    EXPECT_EQ(Direct(app, 110, 0), OPOS_SUCCESS);
    App plain;
    Profile(plain, "m0-empty.reg", "B0");
    EXPECT_EQ(Direct(plain, 110, 0), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(plain).second, KAVRO_E_NOCAPABILITY);
}

TEST_F(DirectIo, SettingsSheetAvailability) {
    App app;
    ASSERT_EQ(app.Call("Open", {std::string("P1")}), OPOS_SUCCESS);
    LONG data = 0;
    std::string text;
    EXPECT_EQ(Direct(app, -88127, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(Direct(app, -88127, 2), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, 0);
}

// The announciator records of the entry go to the printer at Claim, and DirectIO 400 to
// 402 build their direct commands from Data and String.
TEST_F(DirectIo, AnnounciatorAtClaimAndDirect) {
    App app;
    const std::string p = NewPort();
    reg.Import(
        testenv::ModelProfile("m1-receipt.reg", "A1",
                              "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p +
                                  "\"\n\"CapPtrElse\"=dword:00100009\n"
                                  "\"Announciator0\"=\"Cover open,0102,300a05,31300303\"\n"));
    auto printer = PrinterAt(p);
    Enabled(app, "A1");
    const std::string init = sim::ToHex(printer->Received());
    EXPECT_NE(init.find("1B 28 41 06 00 31 01 02 30 0A 05 1B 28 43 07 00 31 01 02 31 30 03 03"),
              std::string::npos)
        << init;
    RunRows(app, *printer,
            {
                {"buzzer", 400, 0, "3;250", 0, 0, "1B 28 41 04 00 30 30 03 02"},
                {"LED 2", 401, 2, "", 0, 0, "1B 28 43 05 00 30 30 32 01 01"},
                {"99 ms", 400, 0, "3;99", OPOS_E_ILLEGAL, KAVRO_E_ARG3, ""},
                {"index 4", 400, 4, "3;250", OPOS_E_ILLEGAL, KAVRO_E_ARG2, ""},
                {"eleven digits", 402, 0, "99999999999;1", OPOS_E_ILLEGAL, KAVRO_E_ARG3, ""},
            });
}

// The sheet behind DirectIO -88127 on the local web host, in a real browser: a box
// checked and OK pressed write "Settings" into the device entry.
TEST_F(DirectIo, TheSettingsSheetInABrowser) {
    if (!testweb::BrowserInstalled())
        GTEST_SKIP() << "needs chromium and chromium-driver (./run installs them)";
    int announce[2];
    ASSERT_EQ(::pipe2(announce, O_CLOEXEC), 0);
    plat::UniqueFd announced(announce[0]), announcer(announce[1]);
    plat::WebUi web(plat::kOperatorIdle, announcer.Get());
    ASSERT_TRUE(web.Listening());
    plat::SetOperatorUi(&web);
    App app;
    ASSERT_EQ(app.Call("Open", {std::string("P1")}), OPOS_SUCCESS);

    // The operator, once the host says the sheet is up.
    bool clicked = false;
    std::thread operatorThread([&] {
        char line[256];
        if (plat::WaitFd(announced.Get(), POLLIN, -1, plat::SteadyNowMs() + 30000) !=
                plat::WaitResult::kReady ||
            ::read(announced.Get(), line, sizeof line) <= 0)
            return;
        testweb::Chromedriver driver;
        if (!driver.ready()) return;
        const auto profile = std::filesystem::path(::testing::TempDir()) /
                             ("sheet-browser-" + std::to_string(::getpid()));
        testweb::BrowserSession browser(driver, profile.string());
        clicked = browser.ok() && browser.Open(web.Url()) == 200 &&
                  browser.Click("#c-1001:not(:checked)") && browser.Click("#ok");
        std::filesystem::remove_all(profile);
    });
    EXPECT_EQ(Direct(app, -88127, 1), OPOS_SUCCESS);
    operatorThread.join();
    plat::SetOperatorUi(&ui_);
    EXPECT_TRUE(clicked);
    DWORD settings = 0;
    ASSERT_EQ(plat::reg::GetDword(
                  "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\P1",
                  "Settings", &settings),
              ERROR_SUCCESS);
    EXPECT_EQ(settings, 1u) << "assume print complete when data sent";
}

TEST_F(DirectIo, HealthInternalAndExternal) {
    App app;
    Enabled(app);
    sim->ClearReceived();
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERNAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Complete");
    EXPECT_EQ(sim->Received(), "") << "nothing printed";
    EXPECT_EQ(app.Call("CheckHealth", {4}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);

    ASSERT_EQ(app.Call("CheckHealth", {OPOS_CH_EXTERNAL}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.String("CheckHealthText"), "External HCheck: Complete");
    const std::string text =
        "External HCheck !! \nKAVRO OPOS KIT\nServiceObjectVersion = 1008001\n"
        "DeviceName = P1\n\n";
    // Select, the receipt's restore string, normal rotation, the text.
    EXPECT_EQ(sim::ToHex(sim->Received()),
              "1B 3D 01 1B 21 00 1B 63 31 02 1B 33 1E 1B 55 00 1D 62 00 1B 74 00 1B 52 00 "
              "1B 7B 00 " +
                  sim::ToHex(text));

    // The printer off: the check fails, and still says what it checked.
    ASSERT_EQ(sim->Control("notice off"), "ok");
    ASSERT_EQ(app.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(sim->Control("power off"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("PowerState") == OPOS_PS_OFF_OFFLINE; }, kWait));
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_EXTERNAL}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERNAL}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOPOWER);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Complete");
}

TEST_F(DirectIo, HealthInteractive) {
    App app;
    Enabled(app);
    // Closed at once.
    ui_.Answer(1002);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Canceled");
    ASSERT_EQ(ui_.count(), 1u);
    EXPECT_EQ(ui_.shown()[0].caption, "POS Printer   Check Health Interactive");

    // Start on the receipt, then Close.
    sim->ClearReceived();
    ui_.Clear();
    ui_.Answer(1001);
    ui_.Answer(1002);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Complete");
    EXPECT_NE(sim->Received().find("Interactive HCheck !! \n"), std::string::npos)
        << sim::ToHex(sim->Received());
    EXPECT_EQ(ui_.count(), 2u) << "the dialog stays up after Start";
}

// The slip with automatic status: no form asks for one; the operator's Cancel leaves the
// check cancelled and prints nothing; with a form in it prints and the form goes out at
// Close.
TEST_F(DirectIo, HealthInteractiveOnTheSlip) {
    App app;
    auto printer = Profile(app, "m2-journal-receipt-slip.reg", "S1");
    ui_.Answer(1031);      // the slip
    ui_.Answer(1001);      // Start
    ui_.Answer(IDOK);      // "Please insert a slip." (still none)
    ui_.Answer(IDCANCEL);  // asked again: Cancel
    ui_.Answer(1002);      // Close
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_E_EXTENDED);
    EXPECT_EQ(Result(app).second, OPOS_EPTR_SLP_EMPTY);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Canceled");
    int prompts = 0;
    for (const auto& s : ui_.shown()) prompts += !s.dialog && s.text == "Please insert a slip.";
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(printer->Received().find("Interactive HCheck"), std::string::npos);

    ui_.Clear();
    printer->ClearReceived();
    ASSERT_EQ(printer->Control("slip insert"), "ok");
    ui_.Answer(1031);
    ui_.Answer(1001);
    ui_.Answer(1002);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Complete");
    const std::string got = printer->Received();
    EXPECT_NE(got.find("Interactive HCheck !! \n"), std::string::npos) << sim::ToHex(got);
    EXPECT_NE(got.find("\x1b\x3d\x01\x0c\x1b\x71"), std::string::npos) << "ejected at Close";
}

}  // namespace
}  // namespace soptr_test
