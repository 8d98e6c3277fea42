// The status path's pure pieces from tables: the record's bits, the events of a change,
// when an error's condition has gone, and the second stream; the monitor's first-record
// and rising-edge rules.
#include "printer/ptr/status_events.h"

#include <gtest/gtest.h>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"

namespace printer {
namespace {

// Builds a record with a single bit set for each case, then checks the field it decodes to and
// whether that bit alone puts the printer in error.
TEST(StatusEvents, ARecordsBitsNameTheirConditions) {
    // 0x10 is bit 4 of the first byte, which the decoder ignores, so the record reads as online
    // and free of errors.
    const BYTE idle[4] = {0x10, 0x00, 0x00, 0x00};
    const SharedPortStatus a = DecodeStatusRecord(idle);
    EXPECT_TRUE(a.online);
    EXPECT_FALSE(PrinterInError(a));
    EXPECT_EQ(a.drawerPin, 0);

    // Each case names its field through a pointer to member, so one loop checks every bit.
    struct Case {
        BYTE rec[4];
        bool SharedPortStatus::*field;
        bool value;
    } cases[] = {
        {{0x08, 0, 0, 0}, &SharedPortStatus::online, false},
        {{0x20, 0, 0, 0}, &SharedPortStatus::coverOpen, true},
        {{0x40, 0, 0, 0}, &SharedPortStatus::feeding, true},
        {{0, 0x04, 0, 0}, &SharedPortStatus::mechanicalError, true},
        {{0, 0x08, 0, 0}, &SharedPortStatus::cutterError, true},
        {{0, 0x20, 0, 0}, &SharedPortStatus::unrecoverableError, true},
        {{0, 0x40, 0, 0}, &SharedPortStatus::recoverableError, true},
        {{0, 0, 0x01, 0}, &SharedPortStatus::journalNearEnd, true},
        {{0, 0, 0x02, 0}, &SharedPortStatus::receiptNearEnd, true},
        {{0, 0, 0x04, 0}, &SharedPortStatus::journalEmpty, true},
        {{0, 0, 0x08, 0}, &SharedPortStatus::receiptEmpty, true},
    };
    for (const Case& c : cases) {
        const SharedPortStatus s = DecodeStatusRecord(c.rec);
        // The record's first three bytes go into the failure message, so a failing case can be
        // identified.
        EXPECT_EQ(s.*(c.field), c.value)
            << int(c.rec[0]) << " " << int(c.rec[1]) << " " << int(c.rec[2]);
        // Near end alone and feeding do not stop printing; everything else does.
        const bool stops = c.field != &SharedPortStatus::feeding &&
                           c.field != &SharedPortStatus::journalNearEnd &&
                           c.field != &SharedPortStatus::receiptNearEnd;
        EXPECT_EQ(PrinterInError(s), stops);
    }
    // 0x04 is bit 2 of the first byte, the drawer pin, checked on its own because it is not an
    // error.
    const BYTE drawer[4] = {0x04, 0, 0, 0};
    EXPECT_EQ(DecodeStatusRecord(drawer).drawerPin, 1);
}

// emptyOnly keeps the cover and empty sensors but drops every near-end sensor, for the case where
// a near-end bit must be ignored.
TEST(StatusEvents, PaperIsOneStatePerStationReportedOnEveryChange) {
    SensorCaps all;
    all.cover = true;
    for (int s = 0; s < 3; ++s) all.nearEnd[s] = all.empty[s] = true;
    SensorCaps emptyOnly = all;
    for (bool& b : emptyOnly.nearEnd) b = false;
    // A station of -1 leaves all paper flags clear, so only the cover flag can be set.
    const auto view = [](bool cover, int station, bool nearEnd, bool empty) {
        SensorView v;
        v.coverOpen = cover;
        if (station >= 0) {
            v.nearEnd[station] = nearEnd;
            v.empty[station] = empty;
        }
        return v;
    };
    const SensorView ok = view(false, -1, false, false);
    struct Case {
        const char* name;
        SensorCaps caps;
        SensorView before, now;
        std::vector<LONG> events;
    } cases[] = {
        {"nothing changed", all, ok, ok, {}},
        {"cover opens", all, ok, view(true, -1, false, false), {PTR_SUE_COVER_OPEN}},
        {"cover closes", all, view(true, -1, false, false), ok, {PTR_SUE_COVER_OK}},
        {"no cover sensor", SensorCaps{}, ok, view(true, -1, false, false), {}},
        {"receipt near end", all, ok, view(false, 1, true, false), {PTR_SUE_REC_NEAREMPTY}},
        {"near end to empty",
         all,
         view(false, 1, true, false),
         view(false, 1, true, true),
         {PTR_SUE_REC_EMPTY}},
        {"empty back to near end",
         all,
         view(false, 0, true, true),
         view(false, 0, true, false),
         {PTR_SUE_JRN_NEAREMPTY}},
        {"slip empty to ok", all, view(false, 2, false, true), ok, {PTR_SUE_SLP_PAPEROK}},
        {"near end without its sensor", emptyOnly, ok, view(false, 1, true, false), {}},
        {"cover and paper in one record",
         all,
         ok,
         view(true, 0, false, true),
         {PTR_SUE_COVER_OPEN, PTR_SUE_JRN_EMPTY}},
    };
    // Compares the whole event vector, so both the order (cover first) and the absence of extra
    // events are checked.
    for (const Case& c : cases)
        EXPECT_EQ(SensorChangeEvents(c.caps, c.before, c.now), c.events) << c.name;
}

// The REC_EMPTY case with the cover open shows that an unrelated condition does not keep an error
// alive.
TEST(StatusEvents, AnErrorsConditionHasGoneOnlyWhenItsOwnSensorSaysSo) {
    SharedPortStatus fine;
    SharedPortStatus cover = fine;
    cover.coverOpen = true;
    SharedPortStatus offline = fine;
    offline.online = false;
    struct Case {
        LONG extended;
        SharedPortStatus now;
        bool slipEmpty, micrMode, gone;
    } cases[] = {
        {OPOS_EPTR_COVER_OPEN, cover, false, false, false},
        {OPOS_EPTR_COVER_OPEN, fine, false, false, true},
        {OPOS_EPTR_REC_EMPTY, cover, false, false, true},  // another condition does not hold it
        {OPOS_EPTR_SLP_EMPTY, fine, true, false, false},
        {OPOS_EPTR_SLP_EMPTY, fine, false, false, true},
        {0, offline, false, false, false},
        {0, fine, false, false, true},
        {KAVRO_E_MICRMODE, fine, false, true, false},
        {KAVRO_E_MICRMODE, fine, false, false, true},
        {KAVRO_E_NOTCOMPLETED, fine, false, false, false},  // no sensor ends it
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorConditionGone(c.extended, c.now, c.slipEmpty, c.micrMode), c.gone)
            << c.extended;
}

// 0x01 to 0x03 gives only 2007 because bit 1 outranks bit 0. 0x02 to 0x24 changes all three parts.
// 0x24 to 0x00 keeps the level at 2009, so only the two bit events appear.
TEST(StatusEvents, TheSecondStreamReportsEachOfItsThreeStatesOnChange) {
    EXPECT_EQ(SecondStreamEvents(0x00, 0x00), std::vector<LONG>{});
    EXPECT_EQ(SecondStreamEvents(0x00, 0x01), std::vector<LONG>{2008});
    EXPECT_EQ(SecondStreamEvents(0x01, 0x03), std::vector<LONG>{2007});  // bit 1 wins
    EXPECT_EQ(SecondStreamEvents(0x02, 0x24), (std::vector<LONG>{2009, 2010, 2012}));
    EXPECT_EQ(SecondStreamEvents(0x24, 0x00), (std::vector<LONG>{2011, 2013}));
    // 0x25 sets bits 0, 2 and 5, giving 2008, 2010 and 2012. A report always has all three codes.
    EXPECT_EQ(SecondStreamReport(0x00), (std::vector<LONG>{2009, 2011, 2013}));
    EXPECT_EQ(SecondStreamReport(0x25), (std::vector<LONG>{2008, 2010, 2012}));
}

TEST(StatusMonitor, TheFirstRecordsAreABaselineAndAnUnrecoverableErrorCountsOnce) {
    StatusMonitor m;
    // A second-stream record before any status record, then the first of its own: no events.
    EXPECT_TRUE(m.SecondStreamRecord(0x01).empty());
    // The second-stream record before this did not count, because no status record had been seen
    // yet.
    EXPECT_TRUE(m.FirstRecord());
    EXPECT_FALSE(m.FirstRecord());
    // Counts as the second stream's first record, so it only stores the baseline 0x05.
    EXPECT_TRUE(m.SecondStreamRecord(0x05).empty());
    BYTE now = 0;
    ASSERT_TRUE(m.SecondStream(&now));
    EXPECT_EQ(now, 0x05);
    // 0xFB masks to 0x23. The level goes from 2008 to 2007, bit 2 clears (2011) and bit 5 sets
    // (2012).
    EXPECT_EQ(m.SecondStreamRecord(0xFF & ~0x04), (std::vector<LONG>{2007, 2011, 2012}));

    // Reopening clears both baselines, so the stored stream state is unavailable again and the
    // next status record is a first record.
    m.PortOpening();
    m.PortOpened();
    EXPECT_FALSE(m.SecondStream(&now));
    EXPECT_TRUE(m.FirstRecord());

    // A rising edge counts once. A false input rearms it for the next true.
    EXPECT_TRUE(m.UnrecoverableRising(true));
    EXPECT_FALSE(m.UnrecoverableRising(true));
    EXPECT_FALSE(m.UnrecoverableRising(false));
    EXPECT_TRUE(m.UnrecoverableRising(true));
}

}  // namespace
}  // namespace printer
