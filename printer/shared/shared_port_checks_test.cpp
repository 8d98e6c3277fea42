// The pre-output checks on the cached status (automatic status has arrived, so no check
// sends anything but the slip status request before a refusal for the slip state, which
// the frames do not carry).
#include <gtest/gtest.h>

#include <memory>

#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/shared/fake_status_driver.h"
#include "printer/shared/shared_port.h"

namespace {

// Status and layout of one case.
enum : unsigned {
    // Each bit sets one condition of a case, so a case combines them with |. kNoAutoStatus and
    // kUnclaimed work the other way round: setting them takes automatic status or the claim away.
    kOffline = 1 << 0,
    kCover = 1 << 1,
    kFeeding = 1 << 2,
    kJrnEmpty = 1 << 3,
    kRecEmpty = 1 << 4,
    kSlipMode = 1 << 5,
    kForm = 1 << 6,
    kMicr = 1 << 7,
    kUnrec = 1 << 8,
    kMech = 1 << 9,
    kCutter = 1 << 10,
    kAutoRec = 1 << 11,
    kNoAutoStatus = 1 << 12,
    kUnclaimed = 1 << 13,
};
// The station layout of a case, passed to SetStationCaps as journal, receipt, slip and slip empty
// sensor.
enum : unsigned { kJrn = 1, kRec = 2, kSlp = 4, kSlpEmptySensor = 8 };
constexpr unsigned kAllCaps = kJrn | kRec | kSlp | kSlpEmptySensor;

class CheckFixture : public ::testing::Test {
  protected:
    // The port owns the driver, so fake_ stays valid exactly as long as port_. Requests 1 and 3
    // are refused, so a full or error status request sent by a check fails at once instead of
    // waiting.
    CheckFixture() {
        auto driver = std::make_unique<FakeStatusDriver>();
        fake_ = driver.get();
        port_ = std::make_unique<SharedPort>(std::move(driver));
        fake_->Attach(port_.get());
        fake_->SetAnswer(1, {FakeStatusDriver::Mode::Refuse, 0});
        fake_->SetAnswer(3, {FakeStatusDriver::Mode::Refuse, 0});
    }

    // Reset comes first so that the claim, caps and cache of the previous row don't carry over.
    // Reset keeps MICR mode, so each row sets it again. SignalStatusBack comes last, after the
    // cache is filled, and makes the checks go by the cache.
    void Apply(unsigned state, unsigned caps) {
        port_->Reset();
        port_->SetStationCaps(!(state & kNoAutoStatus), caps & kJrn, caps & kRec, caps & kSlp,
                              caps & kSlpEmptySensor, FALSE);
        if (!(state & kUnclaimed)) port_->SetPrinterClaimed();
        SharedPortStatus st;
        st.online = !(state & kOffline);
        st.coverOpen = state & kCover;
        st.feeding = state & kFeeding;
        st.journalEmpty = state & kJrnEmpty;
        st.receiptEmpty = state & kRecEmpty;
        st.unrecoverableError = state & kUnrec;
        st.mechanicalError = state & kMech;
        st.cutterError = state & kCutter;
        st.recoverableError = state & kAutoRec;
        port_->StoreStatus(st);
        // The answer to request 6 matches the cached slip state, so a row gets the same result
        // whether or not the check asks the printer.
        port_->StoreSlipStatus(false, false, state & kSlipMode, state & kForm);
        fake_->SetAnswer(
            6, {FakeStatusDriver::Mode::Inline, SlipReply(state & kSlipMode, state & kForm)});
        port_->SetMicrMode(state & kMicr);
        port_->SignalStatusBack();
    }
    // The validation slip's status reply (active-low): slip mode, form (in slip mode).
    static BYTE SlipReply(bool slipMode, bool form) {
        // Slip mode clears 0x04, and a form in slip mode clears 0x08. For example, (true, true)
        // gives 0x12 | 0x60 = 0x72, (true, false) gives 0x7A, and (false, false) gives 0x7E.
        return static_cast<BYTE>(0x12 | (slipMode ? 0 : 0x04) | (slipMode && form ? 0 : 0x08) |
                                 0x60);
    }
    // Every block sent is the slip status request.
    void ExpectOnlySlipRequests() {
        // Accepts the slip status request both with and without its leading three bytes.
        for (const auto& b : fake_->Blocks()) {
            const std::string& req = b.bytes;
            EXPECT_TRUE(req == std::string("\x1b\x3d\x01\x10\x04\x06", 6) ||
                        req == std::string("\x10\x04\x06", 3));
        }
    }

    FakeStatusDriver* fake_;
    std::unique_ptr<SharedPort> port_;
};

// One row of a check table: the case, the station asked for, and the expected return and extended
// codes. The error table sets station to 0 and does not use it.
struct StationRow {
    const char* name;
    unsigned state;
    unsigned caps;
    LONG station;
    LONG rc, ext;
};

TEST_F(CheckFixture, CheckStationTable) {
    const StationRow rows[] = {
        {"no auto status", kCover | kOffline | kNoAutoStatus, kAllCaps, PTR_S_RECEIPT, 0, 0},
        {"not claimed", kCover | kOffline | kUnclaimed, kAllCaps, kNoStation, 0, 0},
        // No station: only offline matters, with the reason as extended code.
        {"none online", kCover | kJrnEmpty | kSlipMode | kMicr, kAllCaps, kNoStation, 0, 0},
        {"none offline cover", kOffline | kCover | kJrnEmpty, kAllCaps, kNoStation, 108, 201},
        {"none offline jrn", kOffline | kJrnEmpty | kRecEmpty, kAllCaps, kNoStation, 108, 202},
        {"none offline jrn no cap", kOffline | kJrnEmpty, kRec, kNoStation, 108, 0},
        {"none offline rec", kOffline | kRecEmpty, kAllCaps, kNoStation, 108, 203},
        {"none offline", kOffline, kAllCaps, kNoStation, 108, 0},
        // Stations: first that holds.
        {"cover before offline", kCover | kOffline, kAllCaps, PTR_S_RECEIPT, 114, 201},
        {"jrn empty", kJrnEmpty | kRecEmpty | kOffline, kAllCaps, PTR_S_RECEIPT, 114, 202},
        {"jrn empty no cap", kJrnEmpty, kRec, PTR_S_RECEIPT, 0, 0},
        {"rec empty", kRecEmpty | kOffline, kAllCaps, PTR_S_JOURNAL, 114, 203},
        {"offline", kOffline | kFeeding | kSlipMode, kAllCaps, PTR_S_RECEIPT, 108, 0},
        {"feeding", kFeeding | kSlipMode, kAllCaps, PTR_S_SLIP, 111, 0},
        {"station 0 any mode", kSlipMode | kMicr, kAllCaps, 0, 0, 0},
        // Slip stations.
        {"slip not slip mode", 0, kAllCaps, PTR_S_SLIP, 106, 10010},
        {"slip no form", kSlipMode | kMicr, kAllCaps, PTR_S_SLIP, 114, 204},
        {"slip no form no sensor", kSlipMode, kJrn | kRec | kSlp, PTR_S_SLIP, 0, 0},
        {"slip micr", kSlipMode | kForm | kMicr, kAllCaps, PTR_S_SLIP, 111, 10018},
        {"slip ready", kSlipMode | kForm, kAllCaps, PTR_S_SLIP, 0, 0},
        {"jrn+slip", 0, kAllCaps, PTR_S_JOURNAL_SLIP, 106, 10010},
        {"rec+slip", 0, kAllCaps, PTR_S_RECEIPT_SLIP, 106, 10010},
        {"two slip jrn", 0, kAllCaps, PTR_TWO_SLIP_JOURNAL, 106, 10010},
        {"two slip rec ready", kSlipMode | kForm, kAllCaps, PTR_TWO_SLIP_RECEIPT, 0, 0},
        // MICR path.
        {"micr path micr", kMicr | kSlipMode, kAllCaps, kMicrPath, 111, 10018},
        {"micr path", kSlipMode, kAllCaps, kMicrPath, 0, 0},
        // Roll stations.
        {"rec slip mode", kSlipMode | kMicr, kAllCaps, PTR_S_RECEIPT, 106, 10010},
        {"rec micr", kMicr, kAllCaps, PTR_S_RECEIPT, 111, 10018},
        {"jrn ready", 0, kAllCaps, PTR_S_JOURNAL, 0, 0},
        {"jrn+rec slip mode", kSlipMode, kAllCaps, PTR_S_JOURNAL_RECEIPT, 106, 10010},
        {"two rec jrn micr", kMicr, kAllCaps, PTR_TWO_RECEIPT_JOURNAL, 111, 10018},
        // Errors are CheckPrinterErrors' business, not this check's.
        {"errors ignored", kUnrec | kMech, kAllCaps, PTR_S_RECEIPT, 0, 0},
    };
    for (const StationRow& r : rows) {
        Apply(r.state, r.caps);
        // Starting from -1 proves that a row expecting 0 really had ext written.
        LONG ext = -1;
        EXPECT_EQ(port_->CheckStation(&ext, r.station), r.rc) << r.name;
        EXPECT_EQ(ext, r.ext) << r.name;
    }
    // Checked once after every row has run: no row sent a full or error status request.
    ExpectOnlySlipRequests();
}

// Once automatic status flows, the frames keep everything current but the slip mode and
// the form: a check that would refuse for them asks the printer first, and an
// unanswered request leaves the last known state. A check the cache passes asks nothing.
TEST_F(CheckFixture, ARefusalForTheSlipStateRestsOnThePrintersAnswer) {
    // One case of a check against the cached slip state and the printer's answer to request 6,
    // with the number of requests it should send.
    struct Row {
        const char* name;
        bool cachedMode, cachedForm;  // what the cache held
        bool mode, form;              // what the printer answers
        bool answers;
        LONG station;
        LONG rc, ext;
        size_t asked;  // slip status requests sent
    } rows[] = {
        {"slip mode switched on", false, false, true, true, true, PTR_S_SLIP, 0, 0, 1},
        {"form inserted", true, false, true, true, true, PTR_S_SLIP, 0, 0, 1},
        {"still no form", true, false, true, false, true, PTR_S_SLIP, 114, 204, 1},
        {"slip mode switched off", true, true, false, false, true, PTR_S_RECEIPT, 0, 0, 1},
        {"still in slip mode", true, true, true, true, true, PTR_S_RECEIPT, 106, 10010, 1},
        {"no answer keeps the cache", false, false, true, true, false, PTR_S_SLIP, 106, 10010, 1},
        {"the cache passes", true, true, false, false, true, PTR_S_SLIP, 0, 0, 0},
        {"the cache passes a roll", false, false, true, true, true, PTR_S_RECEIPT, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // Apply(0, kAllCaps) gives an online printer with every station, and the next lines then
        // override only the slip cache and the answer. In the "slip mode switched on" row, for
        // example, the cache alone would refuse PTR_S_SLIP with 106/10010, but the printer answers
        // mode and form, so the check returns 0, 0 after one request.
        Apply(0, kAllCaps);
        port_->StoreSlipStatus(false, false, r.cachedMode, r.cachedForm);
        // When the request is refused, the reply byte is never delivered, so the cached state
        // decides.
        fake_->SetAnswer(
            6, {r.answers ? FakeStatusDriver::Mode::Inline : FakeStatusDriver::Mode::Refuse,
                SlipReply(r.mode, r.form)});
        // Blocks() collects across rows, so only the growth during this row is counted.
        const size_t before = fake_->Blocks().size();
        LONG ext = -1;
        EXPECT_EQ(port_->CheckStation(&ext, r.station), r.rc) << r.name;
        EXPECT_EQ(ext, r.ext) << r.name;
        EXPECT_EQ(fake_->Blocks().size() - before, r.asked) << r.name;
    }
    ExpectOnlySlipRequests();
}

// Automatic status has arrived in every row, so the error check goes by the cached error bits
// alone. The row with the cover open shows that an open cover keeps the overheat error from being
// reported.
TEST_F(CheckFixture, CheckPrinterErrorsTable) {
    const StationRow rows[] = {
        {"clean", kCover | kOffline | kFeeding, kAllCaps, 0, 0, 0},
        {"unrecoverable first", kUnrec | kMech | kCutter | kAutoRec, kAllCaps, 0, 111, 100003},
        {"mechanical", kMech | kCutter | kAutoRec, kAllCaps, 0, 111, 100005},
        {"cutter", kCutter | kAutoRec, kAllCaps, 0, 111, 100004},
        {"overheat", kAutoRec, kAllCaps, 0, 111, 100006},
        {"overheat with cover open", kAutoRec | kCover, kAllCaps, 0, 0, 0},
        {"no auto status", kUnrec | kNoAutoStatus, kAllCaps, 0, 0, 0},
        {"not claimed", kUnrec | kUnclaimed, kAllCaps, 0, 0, 0},
    };
    for (const StationRow& r : rows) {
        Apply(r.state, r.caps);
        LONG ext = -1;
        EXPECT_EQ(port_->CheckPrinterErrors(&ext), r.rc) << r.name;
        EXPECT_EQ(ext, r.ext) << r.name;
    }
    // No row sends any request, not even the slip status request.
    EXPECT_TRUE(fake_->Blocks().empty());
}

// Outside the printer's claim, or without automatic status, nothing is asked even when
// no status has arrived.
TEST_F(CheckFixture, NoRequestsOutsideTheClaim) {
    // No status is ever stored or signalled here, yet both checks return 0 with ext 0 and send
    // nothing.
    for (unsigned state : {kNoAutoStatus, kUnclaimed}) {
        port_->Reset();
        port_->SetStationCaps(!(state & kNoAutoStatus), TRUE, TRUE, FALSE, FALSE, FALSE);
        if (!(state & kUnclaimed)) port_->SetPrinterClaimed();
        LONG ext = -1;
        EXPECT_EQ(port_->CheckPrinterErrors(&ext), 0);
        EXPECT_EQ(ext, 0);
        EXPECT_EQ(port_->CheckStation(&ext, PTR_S_RECEIPT), 0);
        EXPECT_EQ(ext, 0);
    }
    EXPECT_TRUE(fake_->Blocks().empty());
}

// Fills every part of the port's state, then checks which parts Reset clears and which it keeps.
TEST_F(CheckFixture, ResetClearsTheCacheAndKeepsMicrModeAndSlipLayout) {
    port_->SetStationCaps(TRUE, TRUE, TRUE, TRUE, TRUE, TRUE);
    port_->SetPrinterClaimed();
    port_->SetMicrMode(true);
    port_->SetRomVersionId(7);
    SharedPortStatus st;
    st.online = false;
    st.coverOpen = true;
    st.drawerPin = 1;
    port_->StoreStatus(st);
    port_->SignalStatusBack();
    // 0x16 becomes the last reply. A 0x00 is not taken as a status reply and leaves it at 0x16.
    port_->PostStatusReply(0x16);
    port_->PostStatusReply(0x00);  // not a status reply: ignored

    // Reset brings back the online, cover-closed status, drawerPin -1, unclaimed, no status
    // signalled and ROM id 0. It keeps MICR mode, the last reply and the slip and full-slip caps,
    // and clears the other caps.
    port_->Reset();
    const SharedPortStatus now = port_->Status();
    EXPECT_TRUE(now.online);
    EXPECT_FALSE(now.coverOpen);
    EXPECT_EQ(now.drawerPin, -1);
    EXPECT_FALSE(port_->PrinterClaimed());
    EXPECT_FALSE(port_->StatusBackSignalled());
    EXPECT_EQ(port_->RomVersionId(), 0u);
    EXPECT_TRUE(port_->MicrMode());
    EXPECT_EQ(port_->LastReply(), 0x16);
    const SharedPortCaps caps = port_->Caps();
    EXPECT_FALSE(caps.autoStatus || caps.jrn || caps.rec || caps.slpEmptySensor);
    EXPECT_TRUE(caps.slp && caps.slpFullslip);

    // Releasing the claim also drops the cached status, so drawerPin goes back to -1.
    port_->SetPrinterClaimed();
    port_->StoreStatus(st);
    port_->ClearPrinterClaimed();
    EXPECT_EQ(port_->Status().drawerPin, -1);
}

}  // namespace
