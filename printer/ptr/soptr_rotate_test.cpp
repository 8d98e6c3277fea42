// RotatePrint through the control on the loop printer: the refusals, the sideways page
// sent when the rotation changes (now, queued, or inside a transaction), upside down
// carried by the jobs' prefix, and a page that could not be sent kept for the next change.
#include <gtest/gtest.h>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

class Rotation : public Printer {
  protected:
    // An m1 receipt printer with transactions (`extra` adds or replaces values), ready.
    std::shared_ptr<sim::Printer> M1(App& app, const std::string& extra = {}) {
        return ReadyProfile(app, "m1-receipt.reg", "Turn", extra, &portText);
    }
    static LONG Print(App& app, const std::string& data) {
        return app.Call("PrintNormal", {PTR_S_RECEIPT, data});
    }
    static LONG Rotate(App& app, LONG rotation, LONG station = PTR_S_RECEIPT) {
        return app.Call("RotatePrint", {station, rotation});
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
    // The page of "AB\nCD\n" on the m1 receipt (one station, so no station select; 512
    // dots across, two characters of 12 dots along, line spacing 30 dots, code page 437 and
    // font A when it went sideways) turned by `direction` (33 right, 31 left).
    static std::string Page(const std::string& direction) {
        return "1B 4C 1B 57 00 00 00 00 00 02 18 00 1B 54 " + direction +
               " 1B 74 00 1B 52 00 1B 21 00 1B 33 1E 41 42 1B 64 01 43 44 1B 64 01 1B 61 00 0C 1B "
               "33 1E";
    }
    std::string portText;
};

TEST_F(Rotation, Refusals) {
    App app;
    M1(app, "\"CapReceipt\"=dword:0002f8fe\n");  // without turning left (bit 10)
    struct Case {
        const char* what;
        LONG station, rotation, rc, rcx;
    } const cases[] = {
        {"the journal", PTR_S_JOURNAL, PTR_RP_RIGHT90, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"no slip", PTR_S_SLIP, PTR_RP_RIGHT90, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
        {"not a rotation", PTR_S_RECEIPT, 90, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"no capability", PTR_S_RECEIPT, PTR_RP_LEFT90, OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY},
        {"normal is always allowed", PTR_S_RECEIPT, PTR_RP_NORMAL, OPOS_SUCCESS, 0},
        {"right", PTR_S_RECEIPT, PTR_RP_RIGHT90, OPOS_SUCCESS, 0},
        {"right again does nothing", PTR_S_RECEIPT, PTR_RP_RIGHT90, OPOS_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Rotate(app, c.rotation, c.station), c.rc);
        EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
    }
    // Sideways there is no letter quality.
    EXPECT_EQ(app.Set("RecLetterQuality", 1).first, OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_LQSIDEWAYS);
    EXPECT_EQ(app.Set("JrnLetterQuality", 1).first, OPOS_E_ILLEGAL) << "m1 has no journal";
}

TEST_F(Rotation, ASidewaysPageIsSentWhenTheRotationChanges) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "") << "collected, not sent";
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 " + Page("33") + " 1D 72 01");

    // Sideways and back with nothing printed sends nothing.
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_LEFT90), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "");

    // Normal printing goes on as before; a line it leaves unfinished is fed out before the
    // next page.
    ASSERT_EQ(Print(app, "N"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 4E 1B 61 00 1D 72 01");
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 1B 64 01 " + Page("33") + " 1D 72 01");
}

TEST_F(Rotation, AQueuedPageGoesOutInItsTurn) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_LEFT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "after\n"), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("after") != std::string::npos; }, kWait));
    const std::string got = sim::ToHex(printer->Received());
    EXPECT_EQ(got.find("1B 3D 01 " + Page("31")), 0u) << got;
}

// A barcode printed while the station is sideways goes onto the page between the text
// around it, and out with the page.
TEST_F(Rotation, ABarcodeOnASidewaysStationGoesOntoThePage) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                        162, 300, PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
              OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "CD\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "");
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    const std::string got = sim::ToHex(printer->Received());
    // 285 dots along (the symbol), the text's line ended before it, a feed after it.
    EXPECT_NE(got.find("1B 57 00 00 00 00 00 02 1D 01 1B 54 33"), std::string::npos) << got;
    EXPECT_NE(got.find("41 42 1B 61 00 1B 64 01 1D 68 A2"), std::string::npos) << got;
    EXPECT_NE(got.find("38 39 30 00 1B 64 00 43 44 1B 64 01"), std::string::npos) << got;
}

TEST_F(Rotation, UpsideDownTravelsWithTheJobs) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(Rotate(app, PTR_RP_ROTATE180), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "") << "nothing at once";
    ASSERT_EQ(Print(app, "U\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 1B 7B 01 55 0A 1B 61 00 1D 72 01");
    printer->ClearReceived();
    ASSERT_EQ(Print(app, "V\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 56 0A 1B 61 00 1D 72 01");
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "N\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 1B 7B 00 4E 0A 1B 61 00 1D 72 01");
}

TEST_F(Rotation, InsideATransaction) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "T"), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_ROTATE180), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "U\n"), OPOS_SUCCESS);
    // A symbol printed normally is turned the right way up in the upside-down transaction.
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                        162, 300, PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
              OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "") << "nothing until the transaction ends";
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    const std::string got = sim::ToHex(printer->Received());
    // "T", its line ended, upside down; "U"; the symbol; upside down ended; then the page
    // and the station's settings again.
    const size_t on = got.find("54 1B 61 00 1B 64 01 1B 7B 01 55");
    const size_t off = got.find("1B 7B 00", on);
    const size_t page = got.find(Page("33") + " 1B 74 00 1B 52 00 1B 21 00 1B 33 1E", off);
    EXPECT_NE(on, std::string::npos) << got;
    EXPECT_NE(off, std::string::npos) << got;
    EXPECT_NE(page, std::string::npos) << got;
    EXPECT_NE(got.find("1B 7B 00 1D 68 A2"), std::string::npos) << got;
    EXPECT_NE(got.find("30 00 1B 7B 01"), std::string::npos) << got;
}

TEST_F(Rotation, APageThatCouldNotBeSentIsKept) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    Sim(app, "cover open", portText);
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 1; }, kWait));
    EXPECT_NE(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received().find("\x1b\x4c"), std::string::npos);
    Sim(app, "cover close", portText);
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 0; }, kWait));
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    // After the cover the printer gets the station's settings again, then the page, once.
    const std::string got = sim::ToHex(printer->Received());
    EXPECT_EQ(got.find("1B 3D 01"), 0u) << got;
    const size_t page = got.find(Page("33") + " 1D 72 01");
    EXPECT_NE(page, std::string::npos) << got;
    EXPECT_EQ(got.find("1B 4C", page + 1), std::string::npos) << got;
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "") << "the page went once";
}

TEST_F(Rotation, ClearOutputDropsThePageAndTurnsBack) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(Rotate(app, PTR_RP_RIGHT90), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "AB\nCD\n"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("ClearOutput", {}), OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(Rotate(app, PTR_RP_NORMAL), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "") << "no page left to send";
    ASSERT_EQ(Print(app, "N\n"), OPOS_SUCCESS);
    EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 4E 0A 1B 61 00 1D 72 01")
        << "printed as normal text";
}

}  // namespace
}  // namespace soptr_test
