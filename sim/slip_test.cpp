// The slip station: what the operator and the received commands do to a form, the
// sensors both sensor sets show for it (automatic status frames, real-time replies),
// its control lines, and each form as a page of the printout.
#include <gtest/gtest.h>

#include "sim/printer.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using test::Bytes;
using test::RecordingSink;

// Steps: "> HEX" is received by the printer, anything else is a control line that must
// answer "ok".
void Steps(Printer& p, const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        if (step.rfind("> ", 0) == 0) {
            p.Receive(Bytes(step.substr(2)));
        } else {
            ASSERT_EQ(p.Control(step), "ok") << step;
        }
    }
}

// Frames by state (sensors s0..s3 of both sets, active-low in bytes 2 and 3):
//   no form              0000  10 00 60 6F
//   no form, waiting     1000  10 00 60 6A
//   at the entrance      0110  10 00 00 0F
//   entrance, waiting    1110  10 00 00 0A
//   loaded               0111  10 00 00 05
TEST(SlipStation, SensorsFollowTheForm) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        const char* frames;  // every frame after the first one (10 00 60 6F)
        const char* reply;   // to 10 04 05 and to 10 04 06 at the end
        const char* station;
    } cases[] = {
        {"a slip select without a form waits",
         {"> 1B 63 30 04"},
         "10 00 60 6A",
         "7A",
         "form=none waiting=on hold=off"},
        {"a form inserted while waiting is pulled straight in",
         {"> 1B 63 30 04", "slip insert"},
         "10 00 60 6A 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"a form at the entrance is pulled in by the select",
         {"slip insert", "> 1B 63 30 04"},
         "10 00 00 0F 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"the validation select pulls it in too",
         {"slip insert", "> 1B 63 30 08"},
         "10 00 00 0F 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"a held form waits at the entrance until let go",
         {"slip hold on", "slip insert", "> 1B 63 30 04", "slip hold off"},
         "10 00 00 0F 10 00 00 0A 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"a form inserted while held is not pulled in",
         {"slip hold on", "> 1B 63 30 04", "slip insert"},
         "10 00 60 6A 10 00 00 0A",
         "12",
         "form=entrance waiting=on hold=on"},
        {"form feed in slip mode ejects the form",
         {"slip insert", "> 1B 63 30 04 0C"},
         "10 00 00 0F 10 00 00 05 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
        {"release with the form held stops at the entrance",
         {"slip insert", "> 1B 63 30 04", "slip hold on", "> 1B 71"},
         "10 00 00 0F 10 00 00 05 10 00 00 0F",
         "1E",
         "form=entrance waiting=off hold=on"},
        {"form feed on the roll leaves the form; release ejects it anyway",
         {"slip insert", "> 1B 63 30 04 1B 63 30 02 0C", "> 10 04 05", "> 1B 71"},
         "10 00 00 0F 10 00 00 05 1E 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
        {"release without a loaded form changes nothing",
         {"slip hold on", "> 1B 63 30 04 1B 71", "slip insert", "> 1B 71"},
         "10 00 60 6A 10 00 00 0A",
         "12",
         "form=entrance waiting=on hold=on"},
        {"end of waiting without a form leaves slip mode",
         {"> 1B 63 30 04 10 05 03"},
         "10 00 60 6A 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
        {"end of waiting with a form loaded keeps slip mode",
         {"slip insert", "> 1B 63 30 04 10 05 03"},
         "10 00 00 0F 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"end of waiting is taken while deselected",
         {"> 1B 63 30 04 1B 3D 02 10 05 03 1B 3D 01"},
         "10 00 60 6A 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
        {"a deselected printer takes no select and no release",
         {"slip insert", "> 1B 3D 02 1B 63 30 04 1B 3D 01", "> 1B 63 30 04 1B 3D 02 1B 71"},
         "10 00 00 0F 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"the operator takes the form out of the print position",
         {"slip insert", "> 1B 63 30 04", "slip remove"},
         "10 00 00 0F 10 00 00 05 10 00 60 6F",
         "7A",
         "form=none waiting=off hold=off"},
        {"print and feed selects the slip of a slip-only model",
         {"layout receipt off", "layout journal off", "slip insert", "> 1B 64 01"},
         "10 00 00 0F 10 00 00 05",
         "12",
         "form=loaded waiting=off hold=off"},
        {"print and feed is no select on a model with a roll",
         {"slip insert", "> 1B 64 01"},
         "10 00 00 0F",
         "1E",
         "form=entrance waiting=off hold=off"},
        {"a restart ends the waiting, the form stays",
         {"slip hold on", "slip insert", "> 1B 63 30 04",
          "> 1D 28 45 03 00 01 49 4E 1D 28 45 04 00 02 4F 55 54"},
         "10 00 00 0F 10 00 00 0A",  // automatic status is off after the restart
         "1E",
         "form=entrance waiting=off hold=on"},
        {"a power cycle ends the waiting",
         {"notice off", "> 1B 63 30 04", "power off", "power on", "> 1D 61 FF"},
         "10 00 60 6A 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
        {"raw sensors stand until the station next changes",
         {"paper slip near-end", "slip b 0000", "slip insert"},
         "10 00 20 20 10 00 20 6C 10 00 00 0F",
         "1E",
         "form=entrance waiting=off hold=off"},
        {"a form put in place by paper slip ok goes on from there",
         {"paper slip ok", "> 1B 63 30 04 0C"},
         "10 00 00 05 10 00 60 6F",
         "7E",
         "form=none waiting=off hold=off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        RecordingSink s;
        ASSERT_TRUE(p.Attach(&s));
        Steps(p, {"> 1D 61 FF"});
        Steps(p, c.steps);
        Steps(p, {"> 10 04 05 10 04 06"});
        EXPECT_EQ(s.Hex(), std::string("10 00 60 6F ") + c.frames + " " + c.reply + " " + c.reply);
        EXPECT_EQ(p.Control("slip station"), c.station);
        const PrinterState state = p.State();
        EXPECT_EQ(state.slipA, state.slipB) << "both sensor sets";
        p.Detach(&s);
    }
}

// Every step sends its own frame while the bytes are taken in, however they were cut.
TEST(SlipStation, EachStepInItsOwnFrameInAnyPieces) {
    const std::string stream = Bytes("1D 61 FF 1B 63 30 04 41 0A 10 05 03 1B 63 30 08 10 04 05");
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Printer p;
        RecordingSink s;
        ASSERT_TRUE(p.Attach(&s));
        p.Receive(stream.substr(0, cut));
        p.Receive(stream.substr(cut));
        EXPECT_EQ(s.Hex(), "10 00 60 6F 10 00 60 6A 10 00 60 6F 10 00 60 6A 7A");
        p.Detach(&s);
    }
}

TEST(SlipStation, ControlLines) {
    Printer p;
    EXPECT_EQ(p.Control("slip remove"), "error: there is no form in the slip station");
    EXPECT_EQ(p.Control("slip insert"), "ok");
    EXPECT_EQ(p.Control("slip insert"), "error: a form is already in the slip station (entrance)");
    EXPECT_EQ(p.Control("receive 1B 63 30 04"), "ok");
    EXPECT_EQ(p.Control("slip insert"), "error: a form is already in the slip station (loaded)");
    EXPECT_EQ(p.Control("SLIP Station"), "form=loaded waiting=off hold=off");
    EXPECT_EQ(p.Slip(), (SlipStation{SlipForm::kLoaded, false, false}));
    const std::string status = p.Control("status");
    for (const char* line : {"slip hold", "slip hold maybe", "slip hold on now", "slip insert now",
                             "slip station x"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(p.Control(line).rfind("error: ", 0), 0u);
        EXPECT_EQ(p.Control("slip station"), "form=loaded waiting=off hold=off");
        EXPECT_EQ(p.Control("status"), status);
    }
    EXPECT_EQ(p.Control("slip remove"), "ok");
    EXPECT_EQ(p.Control("slip station"), "form=none waiting=off hold=off");
    EXPECT_NE(p.Control("help").find("slip insert|remove"), std::string::npos);
}

// Each form pulled in and let go is a page: what was printed on it, between a header and
// an end line; text printed on the slip without a form stays outside the pages.
TEST(SlipStation, EachFormIsAPageOfThePrintout) {
    Printer p;
    Steps(p, {"layout slip 24",
              "> 1B 63 30 04 6E 6F 6E 65 0A",  // "none": waiting, no form yet
              "slip insert",                   // pulled straight in: form 1
              "> 6F 6E 65 0A 1B 64 01 0C",     // "one", a feed, the form out
              "slip insert",
              "> 1B 63 30 08 74 77 6F 0A 1B 71",  // validation: form 2
              "> 1B 63 30 02 72 0A"});            // on the receipt
    EXPECT_EQ(p.Printed().SlipForms(), (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));
    EXPECT_EQ(p.RenderPrinted(),
              "== receipt (42 columns) ==\n"
              "|r                                         |\n"
              "\n"
              "== slip (24 columns) ==\n"
              "|none                    |\n"
              "\n"
              "====== slip form 1 =======\n"
              "|one                     |\n"
              "|                        |\n"
              "=== end of slip form 1 ===\n"
              "\n"
              "====== slip form 2 =======\n"
              "|two                     |\n"
              "=== end of slip form 2 ===\n");

    // Forgetting what was printed while a form is in print position keeps its page open.
    Steps(p, {"slip insert", "> 1B 63 30 04", "printed clear", "> 74 68 72 65 65 0A"});
    EXPECT_EQ(p.RenderPrinted(),
              "== slip (24 columns) ==\n"
              "====== slip form 1 =======\n"
              "|three                   |\n");
}

}  // namespace
}  // namespace sim
