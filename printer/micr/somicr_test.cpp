// The MICR service through the generic MICR control, against the simulated printer on the
// loop port: claim with the printer's set-up, the state and argument checks, the read of
// a check with its events and properties, and the health check and DirectIO.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_micr.h"
#include "include/portdrv_codes.h"
#include "micrline/micrline_cases.h"
#include "platform/ui/ui.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "sim/loop_device.h"
#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/receipt_printer.h"

namespace soptr_test {
namespace {

// DirectIO of the settings dialog.
constexpr LONG kSettingsCommand = -88127;

// The check reader of a journal, receipt and slip printer (model profile m2).
class Micr : public Printer {
  protected:
    void SetUp() override {
        Printer::SetUp();
        reg.Import(testenv::ModelProfile("m2-journal-receipt-slip.reg", "MP",
                                         "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + port + "\"\n"));
        AddReader("Check");
    }
    // A reader entry on the printer's port; `values` are added to (and override) the
    // defaults: E-13B, read command 0x30, no special handling.
    void AddReader(const std::string& name, const std::string& values = "",
                   const std::string& uses = "MP") {
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("MICR", name, port,
                         "\"INFVersion\"=dword:000f6180\n\"Uses\"=\"" + uses +
                             "\"\n\"ReadCommand\"=dword:00000030\n\"Settings\"=dword:00000008\n"
                             "\"DataWaitTime\"=dword:00001388\n" +
                             values));
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
    void Ready(App& app, const std::string& name = "Check") {
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS) << Result(app).second;
        ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
        ASSERT_EQ(app.Set("DataEventEnabled", 1).first, OPOS_SUCCESS);
    }
};

TEST_F(Micr, ClaimSetsThePrinterUp) {
    const struct {
        const char* values;
        const char* setup;
    } rows[] = {
        {"", "1B 3D 01 1D 61 FF"},
        {"\"Capability\"=dword:00000001\n", "1B 3D 01 1D 61 FF 1C 28 65 02 00 33 01"},
        {"\"SpecificSetting\"=dword:00000001\n\"RomIDBorder\"=dword:000000ff\n",
         "1B 3D 01 1D 61 FF 1B 3D 01 1C 28 66 08 00 30 FF 31 01 32 31 33 31"},
        {"\"SpecificSetting\"=dword:00000001\n\"RomIDBorder\"=dword:000000ff\n"
         "\"Settings\"=dword:00000009\n",
         "1B 3D 01 1D 61 FF 1B 3D 01 1C 28 66 08 00 30 FF 31 01 32 30 33 31"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.values);
        const std::string name = "R" + std::to_string(n++);
        AddReader(name, r.values);
        App app("OPOS.MICR");
        sim->ClearReceived();
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS) << Result(app).second;
        // The m2 printer entry asks for the eject direction too.
        std::string expected = r.setup;
        const size_t first = expected.find(" 1B 3D 01 1C 28 66");
        const std::string eject = " 1B 46 01";
        expected.insert(first == std::string::npos ? expected.size() : first, eject);
        EXPECT_EQ(sim::ToHex(sim->Received()), expected);
        EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    }
}

TEST_F(Micr, AClaimWithoutStatusIsGivenBack) {
    App app("OPOS.MICR");
    ASSERT_EQ(app.Call("Open", {"Check"}), OPOS_SUCCESS);
    ASSERT_EQ(sim->Control("mute on"), "ok");
    EXPECT_EQ(app.Call("Claim", {1000}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOANSWER);
    EXPECT_EQ(app.Number("Claimed"), 0);
    // The claim was given back: a second object claims once the printer answers again.
    ASSERT_EQ(sim->Control("mute off"), "ok");
    App other("OPOS.MICR");
    ASSERT_EQ(other.Call("Open", {"Check"}), OPOS_SUCCESS);
    EXPECT_EQ(other.Call("Claim", {5000}), OPOS_SUCCESS) << Result(other).second;
}

TEST_F(Micr, EntryProblemsAtOpen) {
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    AddReader("OldEntry", "\"INFVersion\"=dword:00000001\n");
    AddReader("NoPrinter", "", "Missing");
    App app("OPOS.MICR");
    EXPECT_EQ(app.Call("Open", {"OldEntry"}), OPOS_E_NOSERVICE);
    EXPECT_EQ(ui.count(), 1u);  // the stop box about the entry
    App other("OPOS.MICR");
    EXPECT_EQ(other.Call("Open", {"NoPrinter"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(other).second, KAVRO_E_CONFIG);
    plat::SetOperatorUi(nullptr);
}

// Every method's answer before it reaches the printer: closed, not claimed, claimed by
// another object, disabled, and its arguments.
TEST_F(Micr, StateAndArgumentChecks) {
    App app("OPOS.MICR");
    EXPECT_EQ(app.Call("BeginInsertion", {0}), OPOS_E_CLOSED);
    ASSERT_EQ(app.Call("Open", {"Check"}), OPOS_SUCCESS);
    for (const char* m : {"EndInsertion", "EndRemoval", "ClearInput"})
        EXPECT_EQ(app.Call(m), OPOS_E_NOTCLAIMED) << m;
    App holder("OPOS.MICR");
    Ready(holder);
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_E_CLAIMED);
    EXPECT_EQ(app.Call("Claim", {0}), OPOS_E_TIMEOUT);
    EXPECT_EQ(app.Call("Claim", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(holder.Call("Release"), OPOS_SUCCESS);

    ASSERT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);  // counted
    EXPECT_EQ(app.Number("Claimed"), 2);
    EXPECT_EQ(app.Call("BeginInsertion", {0}), OPOS_E_DISABLED);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Call("BeginInsertion", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_EXTERNAL}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTSUPPORTED);
    EXPECT_EQ(app.Call("CheckHealth", {9}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERNAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Complete");
    int32_t data = 0;
    std::string text;
    EXPECT_EQ(app.Call("DirectIO", {7, &data, &text}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    data = 0;
    EXPECT_EQ(app.Call("DirectIO", {kSettingsCommand, &data, &text}), OPOS_SUCCESS);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(app.Set("BinaryConversion", 3), std::make_pair(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE));
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Release"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTCLAIMED);
}

// A check read end to end: inserted at the reader, read, its DataEvent with the parsed
// fields, moved to the print position, removed; MICR mode is off after the read (else
// BeginRemoval would refuse).
TEST_F(Micr, ACheckIsReadDeliveredAndRemoved) {
    App app("OPOS.MICR");
    Ready(app);
    ASSERT_EQ(app.Set("AutoDisable", 1).first, OPOS_SUCCESS);
    const micrline::cases::MicrCase& c = micrline::cases::kParseCases[0];
    ASSERT_EQ(sim->Control(std::string("check insert e13b ") + c.line), "ok");
    EXPECT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    sim->ClearReceived();
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    const std::string sent = sim::ToHex(sim->Received());
    EXPECT_NE(sent.find("1B 3D 01 1B 66 00 10 1B 64 00 1C 61 30 30"), std::string::npos) << sent;
    EXPECT_NE(sent.find("1C 61 31"), std::string::npos) << sent;  // to the print position
    EXPECT_EQ(app.Number("DeviceEnabled"), 0);                    // AutoDisable

    ASSERT_TRUE(app.WaitNamed("DataEvent", 1));
    EXPECT_EQ(app.Named("DataEvent")[0].a, 0);
    EXPECT_EQ(app.String("RawData"), c.rawData);
    EXPECT_EQ(app.String("TransitNumber"), c.transitNumber);
    EXPECT_EQ(app.String("AccountNumber"), c.accountNumber);
    EXPECT_EQ(app.String("SerialNumber"), c.serialNumber);
    EXPECT_EQ(app.Number("CheckType"), c.checkType);
    EXPECT_EQ(app.Number("DataCount"), 0);
    EXPECT_TRUE(app.Named("ErrorEvent").empty());

    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Call("BeginRemoval", {5000}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.Call("EndRemoval"), OPOS_SUCCESS) << Result(app).second;
}

// The settings through the operator UI: the choices, their enable rules, and the entry
// they are written to (seen in the next claim's handling select).
TEST_F(Micr, TheSettingsDialogWritesTheEntry) {
    AddReader("Set", "\"SpecificSetting\"=dword:00000001\n\"RomIDBorder\"=dword:000000ff\n");
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    constexpr int kCheck = 1, kOk = 3;
    ui.Answer(kCheck);  // automatic removal on read errors
    ui.Answer(kCheck);  // insertion errors: not available beside it, so unchanged
    ui.Answer(kCheck);  // the font: CMC7
    ui.Answer(kOk);     // the parity test: not available with CMC7
    {
        App app("OPOS.MICR");
        ASSERT_EQ(app.Call("Open", {"Set"}), OPOS_SUCCESS);
        int32_t data = 1;
        std::string text;
        EXPECT_EQ(app.Call("DirectIO", {kSettingsCommand, &data, &text}), OPOS_SUCCESS);
    }
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[1].text.find("(not available)"), std::string::npos);
    EXPECT_NE(shown[3].text.find("(not available)"), std::string::npos);
    plat::SetOperatorUi(nullptr);

    App app("OPOS.MICR");
    sim->ClearReceived();
    ASSERT_EQ(app.Call("Open", {"Set"}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS);
    // Removal on read errors selects 30 in the handling select.
    EXPECT_NE(sim::ToHex(sim->Received()).find("1C 28 66 08 00 30 FF 31 01 32 30 33 31"),
              std::string::npos);
}

// The interactive health check: the operator reads a check into the dialog's field.
TEST_F(Micr, TheInteractiveHealthCheckReadsACheck) {
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    constexpr int kRead = 1, kClose = 2;
    ui.Answer(kRead);
    ui.Answer(kClose);
    App app("OPOS.MICR");
    Ready(app);
    ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Complete");
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "MICR   Check Health Interactive");
    EXPECT_EQ(shown[1].field, "t123456780t1234567890o1001");  // lower case, as read
    // The read went to the dialog, not to the application.
    EXPECT_EQ(app.Number("DataCount"), 0);
    EXPECT_EQ(sim->Slip().form, sim::SlipForm::kNone);  // removed again
    plat::SetOperatorUi(nullptr);
}

// Removal refusals: a check still at the reader, and a printer still in MICR mode (its
// read started by another program).
TEST_F(Micr, RemovalRefusals) {
    App app("OPOS.MICR");
    Ready(app);
    ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
    ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS);  // the service has seen it
    EXPECT_EQ(app.Call("EndRemoval"), OPOS_E_EXTENDED);
    EXPECT_EQ(Result(app).second, OPOS_EMICR_CHECK);
    ASSERT_EQ(sim->Control("receive 1B 66 00 10 1B 64 00 1C 61 30 30"), "ok");
    EXPECT_EQ(app.Call("BeginRemoval", {0}), OPOS_E_FAILURE);
    EXPECT_EQ(Result(app).second, KAVRO_E_MICRMODE);
}

// Reads that go wrong, each from a fresh check: what EndInsertion answers and which
// events reach the application.
TEST_F(Micr, ReadsThatGoWrong) {
    const struct {
        const char* name;
        const char* values;              // the reader's entry
        std::vector<const char*> setup;  // simulator lines before the read
        bool insert;
        LONG rc, rcx;
        std::vector<std::pair<LONG, LONG>> errors;  // ErrorEvents (rc, rcx) in order
        std::vector<LONG> data;                     // DataEvent statuses
    } rows[] = {
        {"unreadable",
         "",
         {"check unreadable 2"},
         true,
         OPOS_SUCCESS,
         0,
         // the read with errors, then the end of a batch that held one
         {{OPOS_E_FAILURE, KAVRO_EMICR_BADCHARS}, {OPOS_E_FAILURE, KAVRO_EMICR_BATCHERRORS}},
         {1}},
        {"no check", "", {}, false, OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK, {}, {}},
        {"insertion problem",
         "\"Settings\"=dword:0000000a\n",
         {"check fail insertion"},
         true,
         OPOS_E_ILLEGAL,
         KAVRO_EMICR_INSERTION,
         {{OPOS_E_ILLEGAL, KAVRO_EMICR_INSERTION}},
         {}},
        // the seven form carries the cause
        {"path problem",
         "\"Settings\"=dword:0000000a\n",
         {"micr frame seven", "check fail path"},
         true,
         OPOS_E_ILLEGAL,
         KAVRO_EMICR_READFAILED,
         {{OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED}},
         {}},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "W" + std::to_string(n++);
        AddReader(name, r.values);
        App app("OPOS.MICR");
        Ready(app, name);
        for (const char* line : r.setup) ASSERT_EQ(sim->Control(line), "ok") << line;
        if (r.insert) {
            ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
            EXPECT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
        }
        EXPECT_EQ(app.Call("EndInsertion"), r.rc);
        EXPECT_EQ(Result(app).second, r.rcx);
        ASSERT_TRUE(app.WaitNamed("DataEvent", r.data.size()));
        // Each delivered read switches data events off; the batch's end comes after it.
        ASSERT_EQ(app.Set("DataEventEnabled", 1).first, OPOS_SUCCESS);
        ASSERT_TRUE(app.WaitNamed("ErrorEvent", r.errors.size()));
        std::vector<std::pair<LONG, LONG>> errors;
        for (const auto& e : app.Named("ErrorEvent")) errors.emplace_back(e.a, e.b);
        EXPECT_EQ(errors, r.errors);
        std::vector<LONG> data;
        for (const auto& e : app.Named("DataEvent")) data.push_back(e.a);
        EXPECT_EQ(data, r.data);
        if (sim->Slip().form != sim::SlipForm::kNone) {
            ASSERT_EQ(sim->Control("slip remove"), "ok");
        }
        ASSERT_EQ(sim->Control("check fail none"), "ok");
        ASSERT_EQ(sim->Control("micr frame underscore"), "ok");
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    }
}

// An application that closes the reader from inside its DataEvent handler: the delivery
// ends, the object closes, nothing is left behind.
TEST_F(Micr, CloseFromInsideTheDataEvent) {
    App app("OPOS.MICR");
    Ready(app);
    LONG closed = -1;
    app.onEvent = [&](const testapp::Event& e, DispParams&) {
        if (e.name == "DataEvent") closed = app.Call("Close");
    };
    ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
    ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS);
    app.Call("EndInsertion");
    ASSERT_TRUE(app.WaitNamed("DataEvent", 1));
    EXPECT_EQ(closed, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    // The reader opens and claims again.
    EXPECT_EQ(app.Call("Open", {"Check"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Claim", {5000}), OPOS_SUCCESS);
}

// Blocks the port refuses: the read command (EndInsertion answers with the port's code,
// MICR mode off), and the command that takes the read check on (sent again, once, after
// the next status frame).
TEST_F(Micr, RefusedBlocks) {
    const std::string device = port.substr(5);
    const std::string read("\x1c\x61\x30\x30", 4), onward("\x1c\x61\x31", 3);
    App app("OPOS.MICR");
    Ready(app);
    ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
    ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    ASSERT_TRUE(sim::RefuseLoopOutput(device, read, 1, PD_E_NOPOWER));
    sim->ClearReceived();
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOPOWER);
    EXPECT_EQ(sim->Received().find(read), std::string::npos);

    // The read is judged (and the onward command refused) before its DataEvent is queued;
    // the drawer opened from the handler makes the printer send a status frame.
    ASSERT_TRUE(sim::RefuseLoopOutput(device, onward, 1, PD_E_NOPOWER));
    app.onEvent = [&](const testapp::Event& e, DispParams&) {
        if (e.name == "DataEvent") {
            EXPECT_EQ(sim->Control("drawer open"), "ok");
        }
    };
    sim->ClearReceived();
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    ASSERT_TRUE(app.WaitNamed("DataEvent", 1));
    const std::string sent = sim->Received();
    const size_t at = sent.find(read);
    ASSERT_NE(at, std::string::npos) << sim::ToHex(sent);
    EXPECT_NE(sent.find(onward, at), std::string::npos) << sim::ToHex(sent);
    EXPECT_EQ(sent.find(onward, sent.find(onward, at) + 1), std::string::npos) << "sent once";
    EXPECT_EQ(sim->Slip().form, sim::SlipForm::kLoaded);
}

// The read's wait ended by the printer: a reply that never comes (the data wait), the
// printer going offline or off while the read is out. MICR mode is off after each (a
// BeginRemoval would refuse with 10018 otherwise).
TEST_F(Micr, TheReadWaitEndsWhateverThePrinterDoes) {
    const struct {
        const char* name;
        const char* during;  // a simulator line once the read command is out ("" none)
        LONG rc, rcx;
    } rows[] = {
        {"no reply", "", OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK},
        {"offline", "cover open", OPOS_E_OFFLINE, 0},
        {"switched off", "power off", OPOS_E_ILLEGAL, KAVRO_E_NOPOWER},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "T" + std::to_string(n++);
        AddReader(name);
        App app("OPOS.MICR");
        Ready(app, name);
        ASSERT_EQ(sim->Control("check insert e13b T123456780T1234567890O1001"), "ok");
        ASSERT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
        ASSERT_EQ(sim->Control("answer none"), "ok");
        sim->ClearReceived();
        std::thread printer([&] {
            // Once the read command is out, the printer does what the row says.
            if (*r.during && WaitReceived(*sim, std::string("\x1c\x61\x30\x30", 4))) {
                EXPECT_EQ(sim->Control(r.during), "ok");
            }
        });
        EXPECT_EQ(app.Call("EndInsertion"), r.rc);
        EXPECT_EQ(Result(app).second, r.rcx);
        printer.join();
        for (const char* line : {"answer now", "cover close", "power on"})
            ASSERT_EQ(sim->Control(line), "ok");
        EXPECT_FALSE(app.Call("BeginRemoval", {0}) == OPOS_E_FAILURE &&
                     Result(app).second == KAVRO_E_MICRMODE);
        if (sim->Slip().form != sim::SlipForm::kNone) {
            ASSERT_EQ(sim->Control("slip remove"), "ok");
        }
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    }
}

// A check read the way a user reads one: possim as a network printer of model profile m2
// with its check reader, the Ethernet build under the generic MICR control, driven by a
// posctl script.
// possim as the network printer "Slip" of model profile m2 with its check reader "Check";
// the simulator's address ("" when it did not start).
std::string StartCheckReader(testenv::Registry& reg, testenv::Programs& programs,
                             const std::string& control) {
    const std::string address =
        testenv::StartNetworkPrinter(reg, programs, control, "m2-journal-receipt-slip.reg", "Slip");
    if (address.empty()) return address;
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\MICR\\Check]\n"
        "@=\"SOKAVRO4.MICR\"\n\"Port\"=\"NET" +
        address +
        "\"\n\"OutputBuf\"=dword:00001000\n\"INFVersion\"=dword:000f6180\n"
        "\"Uses\"=\"Slip\"\n\"ReadCommand\"=dword:00000030\n\"Settings\"=dword:00000008\n");
    return address;
}

TEST(MicrPosctl, ACheckReadOnTheNetworkPrinter) {
    testenv::Registry reg;
    testenv::Programs programs("micr", reg.dir() / "registry.reg");
    const std::string control = (programs.dir / "ctl").string();
    const std::string rendering = (programs.dir / "printed.txt").string();
    ASSERT_FALSE(StartCheckReader(reg, programs, control).empty());
    std::ofstream(programs.dir / "check.pos")
        << "open MICR Check\n"
           "claim 5000\n"
           "set DeviceEnabled TRUE\n"
           "set DataEventEnabled TRUE\n"
           "set AutoDisable TRUE\n"
           "sim "
        << control
        << " check insert e13b T123456780T1234567890O1001\n"
           "call BeginInsertion 5000\n"
           "call EndInsertion\n"
           "wait DataEvent 10000\n"
           "expect RawData \"t123456780t1234567890o1001\"\n"
           "expect TransitNumber \"123456780\"\n"
           "expect AccountNumber \"1234567890\"\n"
           "expect SerialNumber \"1001\"\n"
           "expect CheckType 1\n"
           "expect DataCount 0\n"
           "expect DeviceEnabled FALSE\n"
           "set DeviceEnabled TRUE\n"
           "call BeginRemoval 5000\n"
           "call EndRemoval\n"
           "release\n"
           "close\n"
           "sim "
        << control << " render " << rendering << "\nsim " << control << " quit\n";
    const auto run = programs.Run("posctl", {"--script", (programs.dir / "check.pos").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* call :
         {"claim", "BeginInsertion", "EndInsertion", "BeginRemoval", "EndRemoval"})
        EXPECT_NE(run.out.find(std::string(call) + ": 0 (OPOS_SUCCESS) 0"), std::string::npos)
            << call << "\n"
            << run.out;
    EXPECT_NE(run.out.find("event DataEvent 0"), std::string::npos) << run.out;
    EXPECT_EQ(programs.Exited(programs.possim), 0);
    const std::string printed = testenv::ReadFile(rendering);
    EXPECT_NE(printed.find("check 1 (E-13B): T123456780T1234567890O1001"), std::string::npos)
        << printed;
}

// The reader's claim while another process has the printer's port: refused at once with
// 10016 and nothing left claimed; it succeeds once that process has let the port go.
TEST(MicrPosctl, AClaimWhileAnotherProcessHoldsThePort) {
    testenv::Registry reg;
    testenv::Programs programs("micr-procs", reg.dir() / "registry.reg");
    const std::string control = (programs.dir / "ctl").string();
    ASSERT_FALSE(StartCheckReader(reg, programs, control).empty());
    testenv::Programs::Session printer(programs, "posctl", "printer"),
        reader(programs, "posctl", "reader");
    printer.Send("open POSPrinter Slip");
    ASSERT_EQ(printer.WaitLine("open Slip:"), "open Slip: 0 (OPOS_SUCCESS)");
    printer.Send("claim 5000");
    ASSERT_EQ(printer.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << printer.Output();

    reader.Send("open MICR Check");
    ASSERT_EQ(reader.WaitLine("open Check:"), "open Check: 0 (OPOS_SUCCESS)");
    reader.Send("claim 1000");
    EXPECT_EQ(reader.WaitLine("claim:"), "claim: 106 (OPOS_E_ILLEGAL) 10016 (KAVRO_E_INUSE)")
        << reader.Output();
    reader.Send("get Claimed");
    EXPECT_EQ(reader.WaitLine("Claimed"), "Claimed = 0") << reader.Output();

    printer.Send("close");
    ASSERT_EQ(printer.WaitLine("close:"), "close: 0 (OPOS_SUCCESS)");
    reader.Send("claim 5000");
    EXPECT_EQ(reader.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << reader.Output();
    reader.Send("close");
    EXPECT_EQ(reader.WaitLine("close:"), "close: 0 (OPOS_SUCCESS)");
    EXPECT_EQ(printer.Finish(), 0);
    EXPECT_EQ(reader.Finish(), 0);
}

}  // namespace
}  // namespace soptr_test
