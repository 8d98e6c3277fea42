// Printing through the control: the bytes the printer receives for PrintNormal,
// PrintImmediate and PrintTwoNormal, the argument and state refusals, BinaryConversion of
// print data, and the metric property setters with their read-backs.
#include <gtest/gtest.h>

#include <iterator>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "platform/registry/registry.h"
#include "posframe/reginfo.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

std::string H(const std::string& hex) {
    std::string out, error;
    EXPECT_TRUE(sim::ParseHex(hex, &out, &error)) << error;
    return out;
}

// What the first job after Claim restores on the receipt of kModel: font, the spacing of
// 30 dots for the receipt, draft quality, code page 437.
const std::string kReceiptRestore =
    "1B 21 00 1B 63 31 02 1B 33 1E 1B 55 00 1D 62 00 1B 74 00 1B 52 00";
// The rotation the printer was left in is not known after Claim: normal.
const std::string kRotationNormal = "1B 7B 00";

class Printing : public Printer {
  protected:
    // A printer of model profile `file` on a loop device of its own, claimed and enabled.
    std::shared_ptr<sim::Printer> Profile(App& app, const char* file, const std::string& name) {
        const std::string p = NewPort();
        reg.Import(testenv::ModelProfile(file, name,
                                         "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
        auto printer = PrinterAt(p);
        Enabled(app, name);
        return printer;
    }
    LONG Print(App& app, LONG station, const std::string& data) {
        return app.Call("PrintNormal", {station, data});
    }
    std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
};

TEST_F(Printing, PrintNormalSendsTheRestoreOnceThenOnlyTheData) {
    App app;
    Enabled(app);
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "Hello\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 " + kReceiptRestore + " " + kRotationNormal +
                                               " 1B 63 30 02 48 65 6C 6C 6F 0A");
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "Wo\x1b|bC"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 1B 63 30 02 57 6F")
        << "nothing more to restore; a model without bold prints none";
    // The journal's line: the receipt's open line is fed first, then the journal's restore.
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_JOURNAL, "J\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()),
              "1B 3D 01 1B 63 30 02 1B 64 01 1B 21 00 1B 63 31 01 1B 33 18 1B 55 00 1D 62 00 1B 74 "
              "00 1B 52 00 "
              "1B 63 30 01 4A 0A");
}

// "Utf8Text": UTF-8 print data is converted to the code page of CharacterSet when the
// product configuration or the device entry switches it on (the device entry first);
// without it the bytes go to the printer as they are.
TEST_F(Printing, Utf8TextIsConvertedToTheCodePageWhenSwitchedOn) {
    const std::string product = std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig();
    std::string model = kModel;
    model.replace(model.find("437,932"), 7, "437,1252");
    const struct {
        const char* what;
        int product, entry;  // -1: no value
        bool converted;
    } cases[] = {
        {"no setting", -1, -1, false},
        {"on in the product configuration", 1, -1, true},
        {"off in the device entry, on in the product configuration", 1, 0, false},
        {"on in the device entry", -1, 1, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.product < 0)
            plat::reg::DeleteValue(product, "Utf8Text");
        else
            ASSERT_EQ(plat::reg::SetDword(product, "Utf8Text", c.product), ERROR_SUCCESS);
        const std::string name = "U" + std::to_string(n++), portText = NewPort();
        const std::string entryValue =
            c.entry < 0 ? "" : "\"Utf8Text\"=dword:0000000" + std::to_string(c.entry) + "\n";
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("POSPrinter", name, portText, model + entryValue));
        auto printer = PrinterAt(portText);
        App app;
        Enabled(app, name);
        ASSERT_EQ(app.Set("CharacterSet", 1252).first, OPOS_SUCCESS);
        printer->ClearReceived();
        ASSERT_EQ(Print(app, PTR_S_RECEIPT,
                        "Caf\xC3\xA9 \xE2\x82\xAC"
                        "2.50\n"),
                  OPOS_SUCCESS);
        ASSERT_EQ(app.Call("PrintImmediate", {PTR_S_RECEIPT, std::string("\xC3\xA9\n")}),
                  OPOS_SUCCESS);
        const std::string received = sim::ToHex(printer->Received());
        EXPECT_NE(received.find("1B 74 10 1B 52 00"), std::string::npos) << received;
        const std::string data = c.converted ? "43 61 66 E9 20 80 32 2E 35 30 0A"
                                             : "43 61 66 C3 A9 20 E2 82 AC 32 2E 35 30 0A";
        const std::string immediate = c.converted ? "E9 0A" : "C3 A9 0A";
        EXPECT_NE(received.find("1B 63 30 02 " + data + " 1B 3D 01 1B 63 30 02 " + immediate),
                  std::string::npos)
            << received;
        if (c.converted) {
            const std::string rendering = printer->RenderPrinted();
            EXPECT_NE(rendering.find("|Caf\u00e9 \u20ac"
                                     "2.50 "),
                      std::string::npos)
                << rendering;
        }
    }
}

// After an immediate job the printer's settings are not known: the next job restores them.
// CutPaper: the cut string of each cutter family by percentage, the refused arguments, a
// line the receipt left unfinished fed out before the cut.
TEST_F(Printing, CutPaperCutsByTheCutterFamilyAndPercentage) {
    struct Case {
        LONG percentage;
        LONG rc, rcx;
        const char* cut;  // after the job's select bytes; "" when nothing is sent
    };
    const Case gs[] = {{-1, OPOS_E_ILLEGAL, KAVRO_E_ARG1, ""},
                       {101, OPOS_E_ILLEGAL, KAVRO_E_ARG1, ""},
                       {0, 0, 0, ""},
                       {1, 0, 0, "1D 56 01"},
                       {79, 0, 0, "1D 56 01"},
                       {80, 0, 0, "1D 56 01"},
                       {99, 0, 0, "1D 56 01"},
                       {100, 0, 0, "1D 56 00"}};
    const Case esc[] = {{1, 0, 0, "1B 6D"},  {79, 0, 0, "1B 6D"},  {80, 0, 0, "1B 69"},
                        {99, 0, 0, "1B 69"}, {100, 0, 0, "1B 69"}, {0, 0, 0, ""}};
    // The job's select bytes before the cut and the completion request after it.
    struct Cutter {
        const char* file;
        const Case* cases;
        size_t count;
        std::string select, request, full;
    } cutters[] = {
        {"m1-receipt.reg", gs, std::size(gs), "1B 3D 01 ", " 1D 72 01", "1D 56 00"},  // 1D06
        {"m2-journal-receipt-slip.reg", esc, std::size(esc), "1B 3D 01 1B 63 30 02 ", " 1B 76",
         "1B 69"},  // 1B03
    };
    for (const Cutter& cutter : cutters) {
        SCOPED_TRACE(cutter.file);
        App app;
        auto printer = Profile(app, cutter.file, "Cut");
        ASSERT_EQ(Print(app, PTR_S_RECEIPT, "\n"), OPOS_SUCCESS);  // the restore goes out first
        for (size_t i = 0; i < cutter.count; ++i) {
            const Case& c = cutter.cases[i];
            SCOPED_TRACE(c.percentage);
            printer->ClearReceived();
            EXPECT_EQ(app.Call("CutPaper", {c.percentage}), c.rc);
            EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
            EXPECT_EQ(sim::ToHex(printer->Received()),
                      *c.cut ? cutter.select + c.cut + cutter.request : "");
        }
        // An unfinished line is fed out first, once.
        ASSERT_EQ(Print(app, PTR_S_RECEIPT, "A"), OPOS_SUCCESS);
        printer->ClearReceived();
        ASSERT_EQ(app.Call("CutPaper", {100}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("CutPaper", {100}), OPOS_SUCCESS);
        EXPECT_EQ(sim::ToHex(printer->Received()), cutter.select + "1B 64 01 " + cutter.full +
                                                       cutter.request + " " + cutter.select +
                                                       cutter.full + cutter.request);
    }
}

// CutPaper without a receipt or without its cutter; inside a transaction the cut is kept
// with the transaction's data, the open line fed, and nothing is sent until it ends.
TEST_F(Printing, CutPaperRefusalsAndTransactions) {
    App empty;
    Profile(empty, "m0-empty.reg", "Empty");
    EXPECT_EQ(empty.Call("CutPaper", {100}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(empty).second, KAVRO_E_NOSTATION);

    const std::string p = NewPort();
    reg.Import("Windows Registry Editor Version 5.00\n\n" +
               Entry("POSPrinter", "NoCut", p,
                     std::string(kModel) + "\"CapReceipt\"=dword:00002880\n"
                                           "\"CapTransaction\"=dword:00000001\n"));
    auto printer = PrinterAt(p);
    App app;
    Enabled(app, "NoCut");
    EXPECT_EQ(app.Call("CutPaper", {100}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOCAPABILITY);
    ASSERT_EQ(app.Call("Close"), OPOS_SUCCESS);

    App txn;
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n" +
        Entry("POSPrinter", "Txn", p, std::string(kModel) + "\"CapTransaction\"=dword:00000001\n"));
    Enabled(txn, "Txn");
    ASSERT_EQ(Print(txn, PTR_S_RECEIPT, "\n"), OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(txn.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(Print(txn, PTR_S_RECEIPT, "B"), OPOS_SUCCESS);
    ASSERT_EQ(txn.Call("CutPaper", {90}), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "") << "kept until the transaction ends";
    ASSERT_EQ(txn.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    const std::string sent = sim::ToHex(printer->Received());
    EXPECT_NE(sent.find("42 1B 64 01 1D 56 01"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 8), "1D 56 01") << "the cut ends the transaction";

    // Queued: the unfinished line of the job before is fed out before the cut too.
    ASSERT_EQ(txn.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(Print(txn, PTR_S_RECEIPT, "C"), OPOS_SUCCESS);
    ASSERT_EQ(txn.Call("CutPaper", {100}), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> g(txn.lock);
            int completed = 0;
            for (const auto& e : txn.events) completed += e.name == "OutputCompleteEvent";
            return completed == 2;
        },
        kWait));
    const std::string queued = sim::ToHex(printer->Received());
    EXPECT_NE(queued.find("43 1B 3D 01 1B 63 30 02 1B 64 01 1D 56 00"), std::string::npos)
        << queued;
}

TEST_F(Printing, PrintImmediateLeavesTheNextJobAFullRestore) {
    App app;
    Enabled(app);
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "A\n"), OPOS_SUCCESS);
    sim->ClearReceived();
    ASSERT_EQ(app.Call("PrintImmediate", {PTR_S_RECEIPT, std::string("I\n")}), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 1B 63 30 02 49 0A");
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "B\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 " + kReceiptRestore + " 1B 63 30 02 42 0A");
}

TEST_F(Printing, RefusalsOfThePrintMethods) {
    App app;
    ASSERT_EQ(app.Call("Open", {"P1"}), OPOS_SUCCESS);
    EXPECT_EQ(Print(app, PTR_S_RECEIPT, "x"), OPOS_E_NOTCLAIMED);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(Print(app, PTR_S_RECEIPT, "x"), OPOS_E_DISABLED);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    sim->ClearReceived();
    struct Case {
        const char* method;
        LONG station;
        const char* data1;
        const char* data2;
        LONG binary;
        LONG rc, rcx;
    } cases[] = {
        {"PrintNormal", 8, "x", nullptr, 0, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"PrintNormal", PTR_S_SLIP, "x", nullptr, 0, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
        {"PrintImmediate", 0, "x", nullptr, 0, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"PrintImmediate", PTR_S_SLIP, "x", nullptr, 0, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
        {"PrintNormal", PTR_S_RECEIPT, "414", nullptr, OPOS_BC_NIBBLE, OPOS_E_ILLEGAL,
         KAVRO_E_ARG2},
        {"PrintNormal", PTR_S_RECEIPT, "4G", nullptr, OPOS_BC_NIBBLE, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"PrintNormal", PTR_S_RECEIPT, "256", nullptr, OPOS_BC_DECIMAL, OPOS_E_ILLEGAL,
         KAVRO_E_ARG2},
        {"PrintNormal", PTR_S_RECEIPT, "06506", nullptr, OPOS_BC_DECIMAL, OPOS_E_ILLEGAL,
         KAVRO_E_ARG2},
        {"PrintTwoNormal", 7, "x", "y", 0, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"PrintTwoNormal", PTR_TWO_SLIP_RECEIPT, "x", "y", 0, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
        {"PrintTwoNormal", PTR_TWO_RECEIPT_JOURNAL, "x", "y", 0, OPOS_E_ILLEGAL,
         KAVRO_E_NOCAPABILITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.data1);
        ASSERT_EQ(app.Set("BinaryConversion", c.binary).first, OPOS_SUCCESS);
        const LONG rc =
            c.data2 ? app.Call(c.method, {c.station, std::string(c.data1), std::string(c.data2)})
                    : app.Call(c.method, {c.station, std::string(c.data1)});
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
    }
    EXPECT_EQ(sim->Received(), "") << "a refused call sends nothing";
}

// Print data under BinaryConversion: nibbles and decimals decode to the same bytes; with
// none, 00 and 80..FF pass as they are.
TEST_F(Printing, BinaryConversionOfPrintData) {
    App app;
    Enabled(app);
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, ""), OPOS_SUCCESS);  // the restore goes out first
    const struct {
        LONG mode;
        std::string data;
    } cases[] = {
        {OPOS_BC_NIBBLE, "4142303?"},
        {OPOS_BC_DECIMAL, "065066048063"},
        {OPOS_BC_NONE, std::string("AB0?", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(app.Set("BinaryConversion", c.mode).first, OPOS_SUCCESS);
        sim->ClearReceived();
        ASSERT_EQ(Print(app, PTR_S_RECEIPT, c.data), OPOS_SUCCESS);
        EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 1B 63 30 02 41 42 30 3F");
    }
    ASSERT_EQ(app.Set("BinaryConversion", OPOS_BC_NONE).first, OPOS_SUCCESS);
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, std::string("\x00\x80\xFF", 3)), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()), "1B 3D 01 1B 63 30 02 00 80 FF");
}

// Each setter against values it takes and values it refuses, with what reads back.
TEST_F(Printing, MetricSetters) {
    App app;
    Enabled(app);
    struct Case {
        const char* prop;
        LONG value;
        LONG rc, rcx;
        LONG readBack;  // -1: not checked
    } cases[] = {
        {"CharacterSet", 932, 0, 0, 932},
        {"CharacterSet", 850, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, 932},
        {"RecLineChars", 42, 0, 0, 42},
        {"RecLineChars", 50, 0, 0, 56},   // the second font's longest line
        {"RecLineHeight", -1, 0, 0, 17},  // chosen with the second font
        {"RecLineChars", 57, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, 56},
        {"RecLineChars", 0, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, 56},
        {"RecLineChars", 1, 0, 0, 42},
        {"JrnLineChars", 43, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, 42},
        {"RecLineSpacing", 40, 0, 0, 40},
        {"RecLineSpacing", 300, 0, 0, 255},  // the command byte's largest
        {"RecLineSpacing", -5, 0, 0, 24},    // the station's minimum
        {"RecLineSpacing", 10, 0, 0, 24},
        {"SlpLineSpacing", 30, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION, -1},
        {"SlpLetterQuality", 1, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION, -1},
        {"RecLetterQuality", 7, 0, 0, 1},
        {"MapMode", 0, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, PTR_MM_DOTS},
        {"MapMode", 5, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE, PTR_MM_DOTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prop) + " " + std::to_string(c.value));
        EXPECT_EQ(app.Set(c.prop, c.value), std::make_pair(c.rc, c.rcx));
        if (c.readBack >= 0) {
            EXPECT_EQ(app.Number(c.prop), c.readBack);
        }
    }
    // The settings reach the printer in the next job's restore string (this model has no
    // command for code page 932).
    sim->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "x"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(sim->Received()),
              "1B 3D 01 1B 21 00 1B 63 31 02 1B 33 18 1B 55 01 1D 62 01 " + kRotationNormal +
                  " 1B 63 30 02 78");
}

// Heights, spacings and widths read in the MapMode's units, and back in dots unchanged.
TEST_F(Printing, MapModeConvertsTheMetricsBothWays) {
    App app;
    Enabled(app);
    ASSERT_EQ(app.Set("RecLineSpacing", 36).first, OPOS_SUCCESS);
    const struct {
        LONG mode, height, spacing, width;
    } modes[] = {
        {PTR_MM_DOTS, 24, 36, 504},       {PTR_MM_TWIPS, 192, 288, 4032},  // x 1440 / 180
        {PTR_MM_ENGLISH, 133, 200, 2800},                                  // x 1000 / 180
        {PTR_MM_METRIC, 338, 508, 7112},                                   // x 2540 / 180
        {PTR_MM_DOTS, 24, 36, 504},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        ASSERT_EQ(app.Set("MapMode", m.mode).first, OPOS_SUCCESS);
        EXPECT_EQ(app.Number("RecLineHeight"), m.height);
        EXPECT_EQ(app.Number("RecLineSpacing"), m.spacing);
        EXPECT_EQ(app.Number("RecLineWidth"), m.width);
    }
    // A spacing given in 0.01 mm is taken in dots of the station.
    ASSERT_EQ(app.Set("MapMode", PTR_MM_METRIC).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("RecLineSpacing", 508).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("MapMode", PTR_MM_DOTS).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("RecLineSpacing"), 36);
}

// A model whose entry holds no model values: open, claim and print answer with defined
// codes.
TEST_F(Printing, AnEmptyModelAnswersWithDefinedCodes) {
    App app;
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile("m0-empty.reg", "Empty",
                                     "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
    ASSERT_EQ(app.Call("Open", {"Empty"}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    for (LONG station : {PTR_S_JOURNAL, PTR_S_RECEIPT, PTR_S_SLIP}) {
        EXPECT_EQ(Print(app, station, "x"), OPOS_E_ILLEGAL);
        EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_NOSTATION);
    }
    EXPECT_EQ(app.Set("RecLineSpacing", 10), std::make_pair(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION));
    EXPECT_EQ(app.Set("CharacterSet", 437), std::make_pair(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE));
    EXPECT_EQ(app.String("CharacterSetList"), "");
}

// An entry whose model values cannot be used: OpenService fails with 10020 and the object
// stays closed.
TEST_F(Printing, AnUnusableEntryIsRefusedAtOpen) {
    App app;
    reg.Import("Windows Registry Editor Version 5.00\n\n" +
               Entry("POSPrinter", "NoDots", NewPort(),
                     "\"INFVersion\"=dword:000f6180\n\"CapReceipt\"=dword:00002000\n"));
    EXPECT_EQ(app.Call("Open", {"NoDots"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_REGVALUE);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
}

// The lists of the model read back as the string properties.
TEST_F(Printing, StringListsReadBack) {
    App app;
    Profile(app, "m2-journal-receipt-slip.reg", "M2");
    // The firmware (22) is older than the one code page 858 needs on this model (23).
    EXPECT_EQ(app.String("CharacterSetList"), "437,850");
    EXPECT_EQ(app.String("JrnLineCharsList"), "40");
    EXPECT_EQ(app.String("RecLineCharsList"), "40");
    EXPECT_EQ(app.String("SlpLineCharsList"), "60,80");
    EXPECT_EQ(app.String("ErrorString"), "");
    EXPECT_EQ(app.String("SlpBarCodeRotationList"), "0,R90,L90");
    EXPECT_EQ(app.Number("SlpLineChars"), 60);
    EXPECT_EQ(app.Number("SlpMaxLines"), 0) << "a full slip has no line limit";
}

// On a validation slip the whole call is one line: data up to the slip's width passes the
// width check (and then needs an inserted slip, which this printer has not), one more
// character is refused as too wide. Neither prints anything; the refusal for the slip
// mode asks the printer's slip status first (the status frames do not carry it).
TEST_F(Printing, AValidationLineMustFitTheSlip) {
    App app;
    auto printer = Profile(app, "m3-receipt-validation.reg", "M3");
    const std::string twenty(20, 'v');
    printer->ClearReceived();
    EXPECT_EQ(Print(app, PTR_S_SLIP, twenty + "\n"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_WRONGMODE);
    EXPECT_EQ(Print(app, PTR_S_SLIP, twenty + "v"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_ARG2);
    EXPECT_EQ(app.Call("PrintImmediate", {PTR_S_SLIP, twenty + "v"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_ARG2) << "PrintImmediate checks it too";
    EXPECT_EQ(printer->Received(), std::string("\x1b\x3d\x01\x10\x04\x06", 6));
}

// The printer was switched to slip mode and has a form after automatic status began
// (the status frames carry neither): a slip print goes, and receipt printing is refused
// until the printer is back in roll mode.
TEST_F(Printing, SlipModeSwitchedOnAtThePrinterLetsTheSlipPrint) {
    App app;
    auto printer = Profile(app, "m2-journal-receipt-slip.reg", "M2");
    ASSERT_EQ(printer->Control("slip mode on"), "ok");
    ASSERT_EQ(printer->Control("paper slip ok"), "ok");
    EXPECT_EQ(Print(app, PTR_S_SLIP, "slip\n"), OPOS_SUCCESS) << app.Number("ResultCodeExtended");
    EXPECT_EQ(Print(app, PTR_S_RECEIPT, "roll\n"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_WRONGMODE);
    ASSERT_EQ(printer->Control("slip mode off"), "ok");
    EXPECT_EQ(Print(app, PTR_S_RECEIPT, "roll\n"), OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
}

// Journal and receipt side by side: the first column is padded, the second follows.
TEST_F(Printing, PrintTwoNormalPadsTheFirstColumn) {
    App app;
    auto printer = Profile(app, "m2-journal-receipt-slip.reg", "M2");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string()}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_JOURNAL, std::string()}), OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(
        app.Call("PrintTwoNormal", {PTR_TWO_RECEIPT_JOURNAL, std::string("R1"), std::string("J1")}),
        OPOS_SUCCESS);
    // The receipt's column: 240 dots of 6-dot characters, padded while one more fits.
    // Synchronisation type 2: each job asks for its completion with 1B 76.
    std::string expected = H("1B 3D 01 1B 63 30 03") + "R1" + std::string(38, ' ') + "J1" +
                           H("0A 1B 61 00 1B 72 00 1B 76");
    EXPECT_EQ(sim::ToHex(printer->Received()), sim::ToHex(expected));
    printer->ClearReceived();
    ASSERT_EQ(
        app.Call("PrintTwoNormal", {PTR_TWO_RECEIPT_JOURNAL, std::string("R2"), std::string()}),
        OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()),
              sim::ToHex(H("1B 3D 01 1B 63 30 03 1B 7A 01") + "R2" +
                         H("0A 1B 7A 00 1B 61 00 1B 72 00 1B 76")));
    // An empty first column is the column's width of blanks, not one more.
    printer->ClearReceived();
    ASSERT_EQ(
        app.Call("PrintTwoNormal", {PTR_TWO_RECEIPT_JOURNAL, std::string(), std::string("J3")}),
        OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()),
              sim::ToHex(H("1B 3D 01 1B 63 30 03") + std::string(40, ' ') + "J3" +
                         H("0A 1B 61 00 1B 72 00 1B 76")));
}

// The lines to the cutter follow the receipt's line spacing: the cutter's distance, three
// lines at the model's 30 dots, is covered whole at any spacing.
TEST_F(Printing, LinesToTheCutterFollowTheLineSpacing) {
    App app;
    Profile(app, "m1-receipt.reg", "Cutter");
    EXPECT_EQ(app.Number("RecLinesToPaperCut"), 3);
    struct Case {
        LONG spacing, lines;
    } cases[] = {{60, 2}, {45, 2}, {30, 3}, {24, 4}};
    for (const Case& c : cases) {
        ASSERT_EQ(app.Set("RecLineSpacing", c.spacing).first, OPOS_SUCCESS);
        ASSERT_EQ(app.Number("RecLineSpacing"), c.spacing);
        EXPECT_EQ(app.Number("RecLinesToPaperCut"), c.lines) << c.spacing;
    }
}

// PrintBarCode through the service on the loop printer: the builder's bytes go out in the
// print job as they are, upside down wrapped in 1B 7B, in a transaction only at its end;
// the service's own checks come before the builder's.
class BarCodes : public Printing {};

TEST_F(BarCodes, PrintedThroughTheService) {
    App app;
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile(
        "m1-receipt.reg", "Codes",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n\"CapTransaction\"=dword:00000001\n"));
    auto printer = PrinterAt(p);
    Enabled(app, "Codes");
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "\n"), OPOS_SUCCESS);  // the restore goes out first
    const std::string upc =
        "1D 68 A2 1D 48 02 1D 77 03 1D 6B 00 30 31 32 33 34 35 36 37 38 39 30 00";
    struct Case {
        const char* what;
        LONG station, symbology, width, alignment, rotation;
        LONG rc, rcx;
        std::string sent;  // between the job's select bytes and its completion request
    } cases[] = {
        {"UPC-A at 300 dots: module 3", PTR_S_RECEIPT, PTR_BCS_UPCA, 300, PTR_BC_LEFT,
         PTR_RP_NORMAL, 0, 0, upc},
        {"centred", PTR_S_RECEIPT, PTR_BCS_UPCA, 300, PTR_BC_CENTER, PTR_RP_NORMAL, 0, 0,
         "1D 68 A2 1B 61 01 1D 48 02 1D 77 03 1D 6B 00 30 31 32 33 34 35 36 37 38 39 30 00 1B 61 "
         "00"},
        {"upside down", PTR_S_RECEIPT, PTR_BCS_UPCA, 300, PTR_BC_LEFT, PTR_RP_ROTATE180, 0, 0,
         "1B 7B 01 " + upc + " 1B 7B 00"},
        {"the journal", PTR_S_JOURNAL, PTR_BCS_UPCA, 300, PTR_BC_LEFT, PTR_RP_NORMAL,
         OPOS_E_ILLEGAL, KAVRO_E_ARG1, ""},
        {"no slip", PTR_S_SLIP, PTR_BCS_UPCA, 300, PTR_BC_LEFT, PTR_RP_NORMAL, OPOS_E_ILLEGAL,
         KAVRO_E_NOSTATION, ""},
        {"Code 93 in the terminated form", PTR_S_RECEIPT, PTR_BCS_Code93, 300, PTR_BC_LEFT,
         PTR_RP_NORMAL, OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED, ""},
        {"a left margin without the option", PTR_S_RECEIPT, PTR_BCS_UPCA, 300, 10, PTR_RP_NORMAL,
         OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED, ""},
        {"wider than the line", PTR_S_RECEIPT, PTR_BCS_UPCA, 100000, PTR_BC_LEFT, PTR_RP_NORMAL,
         OPOS_E_ILLEGAL, KAVRO_E_ARG5, ""},
        // Sideways: a page of its own, 512 dots across and the symbol's 285 dots along,
        // moved on by the symbol's height before it; the width is measured along the page.
        {"turned right", PTR_S_RECEIPT, PTR_BCS_UPCA, 300, PTR_BC_LEFT, PTR_RP_RIGHT90, 0, 0,
         "1B 4C 1B 57 00 00 00 00 00 02 1D 01 1B 54 33 1B 4A A2 " + upc + " 0C"},
        {"turned left, wider than a line", PTR_S_RECEIPT, PTR_BCS_UPCA, 600, PTR_BC_LEFT,
         PTR_RP_LEFT90, 0, 0,
         "1B 4C 1B 57 00 00 00 00 00 02 3A 02 1B 54 31 1B 4A A2 " +
             std::string(
                 "1D 68 A2 1D 48 02 1D 77 06 1D 6B 00 30 31 32 33 34 35 36 37 38 39 30 00") +
             " 0C"},
        {"longer than the page", PTR_S_RECEIPT, PTR_BCS_UPCA, 2001, PTR_BC_LEFT, PTR_RP_RIGHT90,
         OPOS_E_ILLEGAL, KAVRO_E_ARG5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(app.Set("RotateSpecial", c.rotation).first, OPOS_SUCCESS);
        printer->ClearReceived();
        EXPECT_EQ(app.Call("PrintBarCode", {c.station, std::string("01234567890"), c.symbology, 162,
                                            c.width, c.alignment, PTR_BC_TEXT_BELOW}),
                  c.rc);
        EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
        EXPECT_EQ(sim::ToHex(printer->Received()),
                  c.sent.empty() ? "" : "1B 3D 01 " + c.sent + " 1D 72 01");
    }
    // Sideways symbols need both sideways words in the station's rotation list.
    {
        App other;
        const std::string q = NewPort();
        reg.Import(testenv::ModelProfile("m1-receipt.reg", "RightOnly",
                                         "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + q +
                                             "\"\n\"RecBarCodeRotationList\"=\"0,R90,180\"\n"));
        auto second = PrinterAt(q);
        Enabled(other, "RightOnly");
        ASSERT_EQ(other.Set("RotateSpecial", PTR_RP_RIGHT90).first, OPOS_SUCCESS);
        EXPECT_EQ(
            other.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                        162, 300, PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
            OPOS_E_ILLEGAL);
        EXPECT_EQ(Result(other), std::make_pair(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY));
    }
    // Sideways, the text above the symbol counts to its height across the page.
    ASSERT_EQ(app.Set("RotateSpecial", PTR_RP_RIGHT90).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                        240, 300, PTR_BC_LEFT, PTR_BC_TEXT_ABOVE}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app), std::make_pair(OPOS_E_ILLEGAL, KAVRO_E_ARG4));
    ASSERT_EQ(app.Set("RotateSpecial", PTR_RP_NORMAL).first, OPOS_SUCCESS);

    // In a transaction nothing goes out until it ends.
    printer->ClearReceived();
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                        162, 300, PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
              OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "");
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    EXPECT_NE(sim::ToHex(printer->Received()).find(upc), std::string::npos)
        << sim::ToHex(printer->Received());
}

// SetLogo stores what ESC|tL and ESC|bL print; a logo holding a logo sequence, or a place
// other than top or bottom, is refused and the logos stay as they were.
TEST_F(BarCodes, LogosPrintWhereTheirSequencesStand) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "Logos");
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "\n"), OPOS_SUCCESS);  // the restore goes out first
    ASSERT_EQ(app.Call("SetLogo", {PTR_L_TOP, std::string("TOP\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("SetLogo", {PTR_L_BOTTOM, std::string("END\n")}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("SetLogo", {PTR_L_TOP, std::string("x\x1b|bLy")}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG2);
    EXPECT_EQ(app.Call("SetLogo", {3, std::string("x")}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    printer->ClearReceived();
    ASSERT_EQ(Print(app, PTR_S_RECEIPT, "\x1b|tLmid\n\x1b|bL"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()),
              "1B 3D 01 54 4F 50 0A 6D 69 64 0A 45 4E 44 0A 1B 61 00 1D 72 01");
}

}  // namespace
}  // namespace soptr_test
