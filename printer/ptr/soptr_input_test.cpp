// What the printer reports, as the application sees it: automatic status records (fed
// whole and cut at every byte) against the status events and sensor properties they must
// give, and the second status stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

constexpr const char* kReady = "10 00 60 6F";

class Input : public Printer {
  protected:
    // Enabled, the enabling's report taken, the printer quiet but for what is injected.
    void Quiet(App& app, const std::string& name = "P1", size_t report = 3) {
        Enabled(app, name);
        ASSERT_TRUE(app.WaitStatus(report));
        ASSERT_EQ(app.Sim("mute on"), "ok");
        app.Forget();
    }
    // Sends `hex` to the service as the printer would, in two pieces cut at `cut`.
    void Inject(App& app, const std::string& hex, size_t cut) {
        std::string bytes, error;
        ASSERT_TRUE(sim::ParseHex(hex, &bytes, &error)) << error;
        cut = std::min(cut, bytes.size());
        for (const std::string& piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
            if (!piece.empty()) {
                ASSERT_EQ(app.Sim("inject " + sim::ToHex(piece)), "ok");
            }
        }
    }
    // The status events of what was injected: an unsolicited status byte (90) goes behind
    // it and comes back as a DirectIOEvent once everything before it was handed over.
    std::vector<LONG> Settle(App& app) {
        const auto marks = [&] {
            std::lock_guard<std::mutex> g(app.lock);
            return std::count_if(app.events.begin(), app.events.end(), [](const testapp::Event& e) {
                return e.name == "DirectIOEvent" && e.a == 0x90;
            });
        };
        const auto before = marks();
        EXPECT_EQ(app.Sim("inject 90"), "ok");
        EXPECT_TRUE(PumpUntil([&] { return marks() > before; }, kWait));
        return app.Statuses();
    }
};

TEST_F(Input, StatusRecordsGiveTheirEventsAndProperties) {
    struct Case {
        const char* name;
        const char* frames;
        std::vector<LONG> events;
        LONG coverOpen, recNearEnd, recEmpty, jrnNearEnd, jrnEmpty;
    } cases[] = {
        {"cover opens", "30 00 60 6F", {PTR_SUE_COVER_OPEN}, 1, 0, 0, 0, 0},
        {"cover opens and closes",
         "30 00 60 6F 10 00 60 6F",
         {PTR_SUE_COVER_OPEN, PTR_SUE_COVER_OK},
         0,
         0,
         0,
         0,
         0},
        {"receipt near end, empty, replaced",
         "10 00 62 6F 10 00 6A 6F 10 00 60 6F",
         {PTR_SUE_REC_NEAREMPTY, PTR_SUE_REC_EMPTY, PTR_SUE_REC_PAPEROK},
         0,
         0,
         0,
         0,
         0},
        {"receipt near end and empty at once", "10 00 6A 6F", {PTR_SUE_REC_EMPTY}, 0, 0, 1, 0, 0},
        {"receipt empty, then near end",
         "10 00 6A 6F 10 00 62 6F",
         {PTR_SUE_REC_EMPTY, PTR_SUE_REC_NEAREMPTY},
         0,
         1,
         0,
         0,
         0},
        {"journal near end", "10 00 61 6F", {PTR_SUE_JRN_NEAREMPTY}, 0, 0, 0, 1, 0},
        {"journal empty", "10 00 65 6F", {PTR_SUE_JRN_EMPTY}, 0, 0, 0, 0, 1},
        {"the same record again", "10 00 60 6F 10 00 60 6F", {}, 0, 0, 0, 0, 0},
        // A record among other answers is taken as it comes; a broken one changes nothing.
        {"between a reply and a string",
         "12 30 00 60 6F 5F 41 00",
         {PTR_SUE_COVER_OPEN},
         1,
         0,
         0,
         0,
         0},
        {"a broken record", "30 00 F0 6F", {}, 0, 0, 0, 0, 0},
    };
    App app;
    Quiet(app);
    for (const Case& c : cases) {
        const std::string stream = c.frames;
        const size_t length = (stream.size() + 1) / 3;
        for (size_t cut = 0; cut <= length; ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            Inject(app, kReady, 4);  // back to a ready printer
            Settle(app);
            app.Forget();
            Inject(app, stream, cut);
            EXPECT_EQ(Settle(app), c.events);
            EXPECT_EQ(app.Number("CoverOpen"), c.coverOpen);
            EXPECT_EQ(app.Number("RecNearEnd"), c.recNearEnd);
            EXPECT_EQ(app.Number("RecEmpty"), c.recEmpty);
            EXPECT_EQ(app.Number("JrnNearEnd"), c.jrnNearEnd);
            EXPECT_EQ(app.Number("JrnEmpty"), c.jrnEmpty);
        }
    }
}

// A handler reads the state its event reports: the properties change before the event
// is queued.
TEST_F(Input, AHandlerReadsTheStateItsEventReports) {
    App app;
    Quiet(app);
    std::vector<std::pair<LONG, LONG>> seen;  // event, the property it reports at that time
    app.onStatus = [&](LONG code) {
        if (code == PTR_SUE_COVER_OPEN || code == PTR_SUE_COVER_OK)
            seen.emplace_back(code, app.Number("CoverOpen"));
        if (code == PTR_SUE_REC_EMPTY || code == PTR_SUE_REC_PAPEROK)
            seen.emplace_back(code, app.Number("RecEmpty"));
    };
    std::vector<std::pair<LONG, LONG>> expected;
    for (int round = 0; round < 10; ++round) {
        Inject(app, "30 00 60 6F", 4);
        Settle(app);
        Inject(app, kReady, 4);
        Settle(app);
        Inject(app, "10 00 68 6F", 4);
        Settle(app);
        Inject(app, kReady, 4);
        Settle(app);
        expected.insert(expected.end(), {{PTR_SUE_COVER_OPEN, 1},
                                         {PTR_SUE_COVER_OK, 0},
                                         {PTR_SUE_REC_EMPTY, 1},
                                         {PTR_SUE_REC_PAPEROK, 0}});
    }
    EXPECT_EQ(seen, expected);
}

// The second stream: its state at enabling, then every change.
TEST_F(Input, TheSecondStatusStream) {
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile("m4-double-byte-label.reg", "Second",
                                     "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
    auto printer = PrinterAt(p);
    ASSERT_EQ(printer->Control("second 1 on"), "ok");
    App app;
    Enabled(app, "Second");
    // Cover and receipt, then the stream: bit 1 set (2007), bit 2 clear, bit 5 clear.
    ASSERT_TRUE(app.WaitStatus(5));
    const std::vector<LONG> all = app.Statuses();
    EXPECT_EQ(std::vector<LONG>(all.begin() + 2, all.end()), (std::vector<LONG>{2007, 2011, 2013}));
    app.Forget();
    struct Step {
        const char* line;
        std::vector<LONG> events;
    } steps[] = {
        {"second 0 on", {}},       // bits 0 and 1: still 2007
        {"second 1 off", {2008}},  // bit 0 alone
        {"second 0 off", {2009}},  // neither
        {"second 2 on", {2010}},  {"second 5 on", {2012}}, {"second 5 off", {2013}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        ASSERT_EQ(printer->Control(s.line), "ok");
        EXPECT_EQ(Settle(app), s.events);
        app.Forget();
    }
}

}  // namespace
}  // namespace soptr_test
