// The check reader in the slip path: the read command's reply in both forms, MICR mode and
// how it ends, the steps after a read and where the check ends up, the '9' mode reports,
// the real-time MICR mode reply, the control lines, and the checks in the rendering.
#include <gtest/gtest.h>

#include "sim/printer.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using test::Bytes;
using test::RecordingSink;

// The read command as a host sends it (read command byte 32), and the code line
// "T12T 34O" the checks below carry.
constexpr const char* kRead = "1B 3D 01 1B 66 00 10 1B 64 00 1C 61 30 32";
// Control line that puts an E-13B check with this code line at the slip entrance; most cases start
// from it.
constexpr const char* kCheck = "check insert e13b T12T 34O";
// The read reply carries the code line as these bytes; the expected strings below splice it in.
const std::string kLine = "54 31 32 54 20 33 34 4F";

// Steps: "> HEX" is received by the printer ("R" in it stands for the read command),
// anything else is a control line that must answer "ok".
void Steps(Printer& p, const std::vector<std::string>& steps) {
    // Steps run in order, so a control line can change the printer state between two received
    // chunks.
    for (const std::string& step : steps) {
        // rfind at position 0 is a prefix test for "> ".
        if (step.rfind("> ", 0) == 0) {
            std::string hex = step.substr(2);
            // Each 'R' is expanded in place. No hex digit is 'R' and kRead holds none, so the loop
            // ends after the last one.
            for (size_t at; (at = hex.find('R')) != std::string::npos;) hex.replace(at, 1, kRead);
            p.Receive(Bytes(hex));
        } else {
            // ASSERT in a helper only returns from Steps; the calling test goes on and fails on
            // its own expectations.
            ASSERT_EQ(p.Control(step), "ok") << step;
        }
    }
}

// Builds the expected reply of the "micr" control line. unreadable is fixed at 0 because the
// printer uses the count up on each read; ControlLines spells out a nonzero count itself.
std::string Micr(const char* mode, const char* frame, const char* reporting, const char* failure,
                 int reads, const char* check) {
    return std::string("mode=") + mode + " frame=" + frame + " reporting=" + reporting +
           " failure=" + failure + " unreadable=0 reads=" + std::to_string(reads) +
           " check=" + check;
}

// Sensor frames (ready printer): no form 10 00 60 6F, no form waiting 10 00 60 6A, at the
// entrance 10 00 00 0F, at the entrance waiting 10 00 00 0A, loaded 10 00 00 05.
// 10 04 08 01 answers 12 in MICR mode, 16 out of it, 1E out of it while waiting.
TEST(MicrReader, Sequences) {
    // Shorthand for kLine inside the expected byte strings.
    const std::string L = kLine;
    // The check= field has the form "font:line", with the font in lower case.
    const std::string E13b = "e13b:T12T 34O";
    // One scenario: control lines and received bytes, then the expected output and the final slip
    // and MICR state.
    struct Case {
        const char* name;
        // Each entry goes through Steps, so "> " entries are bytes and the rest are control lines.
        std::vector<std::string> steps;
        std::string sends;  // after the frame of 1D 61 FF
        // Expected reply of "slip station" after the steps.
        const char* station;
        // Expected reply of "micr" after the steps; reads counts every read taken, including
        // failed ones.
        std::string micr;
    } cases[] = {
        {"a good read answers the code line; 1C 61 31 moves the check to the print position",
         {kCheck, "> R", "> 10 04 08 01", "> 1C 61 31", "> 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 12 10 00 00 05 16",
         "form=loaded waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"the seven form; 1C 61 32 ejects the check",
         {"micr frame seven", "check insert cmc7 T12T 34O", "> R", "> 1C 61 32 10 04 08 01"},
         "10 00 00 0F 37 2A 40 40 1F " + L + " 00 10 00 60 6F 16",
         "form=none waiting=off hold=off",
         Micr("off", "seven", "off", "none", 1, "none")},
        {"unreadable characters are '?'; 1C 61 30 00 leaves the check at the entrance",
         {kCheck, "check unreadable 3", "> R", "> 1C 61 30 00 10 04 08 01"},
         "10 00 00 0F 5F 40 3F 3F 3F 54 20 33 34 4F 00 16",
         "form=entrance waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"an insertion problem gives no characters",
         {"micr frame seven", kCheck, "check fail insertion", "> R", "> 10 04 08 01"},
         "10 00 00 0F 37 2A 70 44 1F 00 12",
         "form=entrance waiting=off hold=off",
         Micr("on", "seven", "off", "none", 1, E13b.c_str())},
        {"a path problem gives no characters",
         {"micr frame seven", kCheck, "check fail path", "> R"},
         "10 00 00 0F 37 2A 70 45 1F 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "seven", "off", "none", 1, E13b.c_str())},
        {"a read problem without a count reads none of the characters",
         {"micr frame seven", kCheck, "check fail read", "> R"},
         "10 00 00 0F 37 2A 70 48 1F 3F 3F 3F 3F 20 3F 3F 3F 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "seven", "off", "none", 1, E13b.c_str())},
        {"a failure and a count are for the next read only",
         {kCheck, "check fail read", "check unreadable 1", "> R", "> R"},
         "10 00 00 0F 5F 70 3F 31 32 54 20 33 34 4F 00 5F 40 " + L + " 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 2, E13b.c_str())},
        {"without a check: an insertion problem, the failure stays; 10 05 03 ends MICR mode",
         {"micr frame seven", "check fail path", "> R", "> 10 04 08 01", "> 10 05 03 10 04 08 01"},
         "37 2A 70 44 1F 00 12 16",
         "form=none waiting=off hold=off",
         Micr("off", "seven", "off", "path", 1, "none")},
        {"a form without a code line is a read problem",
         {"micr frame seven", "slip insert", "> R"},
         "10 00 00 0F 37 2A 70 48 1F 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "seven", "off", "none", 1, "none")},
        {"mode reports come in order with the reply and the sensors",
         {"> 1C 28 65 02 00 33 01", kCheck, "> R", "> 1C 61 31"},
         "10 00 00 0F 39 40 40 00 5F 40 " + L + " 00 39 41 40 00 10 00 00 05",
         "form=loaded waiting=off hold=off",
         Micr("off", "underscore", "on", "none", 1, E13b.c_str())},
        {"10 05 03 ends MICR mode with a report",
         {"> 1C 28 65 02 00 33 01", "> R", "> 10 05 03", "> 10 05 03"},
         "39 40 40 00 5F 70 00 39 41 40 00",
         "form=none waiting=off hold=off",
         Micr("off", "underscore", "on", "none", 1, "none")},
        {"1B 40 ends the mode reports, not MICR mode",
         {"> 1C 28 65 02 00 33 01 1B 40", kCheck, "> R 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 12",
         "form=entrance waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, E13b.c_str())},
        {"1C 28 65 02 00 33 00 stops the reports",
         {"> 1C 28 65 02 00 33 01 1C 28 65 02 00 33 00", "> R"},
         "5F 70 00",
         "form=none waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, "none")},
        {"1C 61 32 ejects a check outside MICR mode too",
         {kCheck, "> 1C 61 32 10 04 08 01"},
         "10 00 00 0F 10 00 60 6F 16",
         "form=none waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 0, "none")},
        {"an ejected check the operator holds stays at the entrance",
         {"slip hold on", kCheck, "> R", "> 1C 61 32"},
         "10 00 00 0F 5F 40 " + L + " 00",
         "form=entrance waiting=off hold=on",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"a held check waits at the entrance for the print position until let go",
         {"slip hold on", kCheck, "> R", "> 1C 61 31 10 04 08 01", "slip hold off",
          "> 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 10 00 00 0A 1E 10 00 00 05 16",
         "form=loaded waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"a waiting printer pulls a check in; a loaded check is read and ejected",
         {"> 1B 63 30 04", kCheck, "> R", "> 1C 61 32"},
         "10 00 60 6A 10 00 00 05 5F 40 " + L + " 00 10 00 60 6F",
         "form=none waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, "none")},
        {"the read ends the waiting for a slip form",
         {"> 1B 63 30 04 10 04 08 01", "> R"},
         "10 00 60 6A 1E 10 00 60 6F 5F 70 00",
         "form=none waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, "none")},
        {"1C 61 31 without a check moves nothing and does not wait",
         {"> R", "> 1C 61 31 10 04 08 01"},
         "5F 70 00 16",
         "form=none waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, "none")},
        {"the validation path moves the check to the print position",
         {kCheck, "> R", "> 1D 28 47 02 00 30 44 1D 28 47 02 00 54 01 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 10 00 00 05 16",
         "form=loaded waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"1C 61 30 00 alone reads nothing",
         {kCheck, "> 1B 3D 01 1C 61 30 00 10 04 08 01"},
         "10 00 00 0F 16",
         "form=entrance waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 0, E13b.c_str())},
        {"a read command byte 00 reads at the end of the read command",
         {kCheck, "> 1B 3D 01 1B 66 00 10 1B 64 00 1C 61 30 00", "> 1C 61 30 00 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 16",
         "form=entrance waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 1, E13b.c_str())},
        {"a real-time query inside the read command does not split it",
         {kCheck, "> 1B 3D 01 1B 66 00 10 1B 64 00 10 04 08 01 1C 61 30 00"},
         "10 00 00 0F 16 5F 40 " + L + " 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, E13b.c_str())},
        {"handling select and 1C 63 are taken without effect",
         {"> 1B 3D 01 1C 28 66 08 00 30 FF 31 01 32 31 33 31 1B 3D 01 1C 63 10 04 08 01"},
         "16",
         "form=none waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 0, "none")},
        {"a power cycle ends MICR mode and the reports; the check stays",
         {"notice off", "> 1C 28 65 02 00 33 01", kCheck, "> R", "power off", "power on",
          "> 1D 61 FF 10 04 08 01", "> R"},
         "10 00 00 0F 39 40 40 00 5F 40 " + L + " 00 10 00 00 0F 16 5F 40 " + L + " 00",
         "form=entrance waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 2, E13b.c_str())},
        {"taking the check out leaves MICR mode on",
         {kCheck, "> R", "slip remove", "> 10 04 08 01"},
         "10 00 00 0F 5F 40 " + L + " 00 10 00 60 6F 12",
         "form=none waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, "none")},
        {"a deselected printer reads nothing but answers the real-time query",
         {kCheck, "> 1B 3D 02 1B 66 00 10 1B 64 00 1C 61 30 32 10 04 08 01"},
         "10 00 00 0F 16",
         "form=entrance waiting=off hold=off",
         Micr("off", "underscore", "off", "none", 0, E13b.c_str())},
        {"answer none: the read is taken and not answered",
         {"answer none", kCheck, "> R 10 04 08 01"},
         "10 00 00 0F 12",
         "form=entrance waiting=off hold=off",
         Micr("on", "underscore", "off", "none", 1, E13b.c_str())},
    };
    // Every case gets a fresh printer and sink, so no MICR mode, failure or check carries over
    // between cases.
    for (const Case& c : cases) {
        // Puts the case name on every failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        Printer p;
        RecordingSink s;
        ASSERT_TRUE(p.Attach(&s));
        // 1D 61 FF is sent before the case steps, and its reply 10 00 60 6F opens every expected
        // string.
        Steps(p, {"> 1D 61 FF"});
        Steps(p, c.steps);
        EXPECT_EQ(s.Hex(), "10 00 60 6F " + c.sends);
        // A check that is ejected ends as form=none; one left at the entrance or loaded keeps its
        // place.
        EXPECT_EQ(p.Control("slip station"), c.station);
        EXPECT_EQ(p.Control("micr"), c.micr);
        // Detached before the sink leaves scope, so the printer keeps no pointer to it.
        p.Detach(&s);
    }
}

// The read, its reports and the steps after it give the same bytes however the input
// was cut.
TEST(MicrReader, ReadInAnyPieces) {
    // One stream with the reports turned on, a read, a query, 1C 61 31 and a second query. The
    // bytes between them decide where a cut can split a command.
    const std::string stream = Bytes(std::string("1D 61 FF 1C 28 65 02 00 33 01 ") + kRead +
                                     " 10 04 08 01 1B 3D 01 1C 61 31 10 04 08 01");
    // The same bytes the Sequences case "mode reports come in order" expects, plus the two query
    // answers.
    const std::string expected =
        "10 00 00 0F 39 40 40 00 5F 40 " + kLine + " 00 12 39 41 40 00 10 00 00 05 16";
    // Cuts must ascend. Each piece goes in as a separate Receive call, and the tail after the last
    // cut goes in last.
    const auto run = [&](const std::vector<size_t>& cuts) {
        Printer p;
        RecordingSink s;
        EXPECT_TRUE(p.Attach(&s));
        // The check goes in before any byte, so every run reads the same code line.
        EXPECT_EQ(p.Control(kCheck), "ok");
        size_t from = 0;
        for (size_t to : cuts) {
            p.Receive(stream.substr(from, to - from));
            from = to;
        }
        p.Receive(stream.substr(from));
        p.Detach(&s);
        return s.Hex();
    };
    // Cuts at 0 and at stream.size() give an empty first or last piece, which must change nothing.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ASSERT_EQ(run({cut}), expected) << "cut at " << cut;
    }
    std::vector<size_t> everyByte;
    // Cuts at 1..size-1 feed the stream one byte per Receive call.
    for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(run(everyByte), expected) << "one byte at a time";
}

TEST(MicrReader, ControlLines) {
    Printer p;
    // A fresh printer: no mode, no reports, no failure, no reads and no check.
    EXPECT_EQ(p.Control("micr"), Micr("off", "underscore", "off", "none", 0, "none"));
    // The line is the rest of the control line, its inner spaces and case kept.
    EXPECT_EQ(p.Control("CHECK Insert CMC7   a1  B2 \t"), "ok");
    // Keywords are matched without case but stored lower case, as "cmc7". The line keeps its inner
    // spaces and loses the trailing ones.
    EXPECT_EQ(p.Control("micr"), Micr("off", "underscore", "off", "none", 0, "cmc7:a1  B2"));
    // Only one form fits the slip station; the check already at the entrance blocks a second
    // insert.
    EXPECT_EQ(p.Control("check insert e13b 123"),
              "error: a form is already in the slip station (entrance)");
    EXPECT_EQ(p.Control("check fail Path"), "ok");
    // 128 is accepted here, while 129, -1 and x are refused in the list below.
    EXPECT_EQ(p.Control("check unreadable 128"), "ok");
    EXPECT_EQ(p.Control("micr frame seven"), "ok");
    // Snapshots taken so that each refused line can be shown to change neither the MICR state nor
    // the status.
    const std::string micr = p.Control("micr");
    EXPECT_EQ(micr,
              "mode=off frame=seven reporting=off failure=path unreadable=128 reads=0 "
              "check=cmc7:a1  B2");
    const std::string status = p.Control("status");
    for (const char* line :
         {"check", "check insert", "check insert e13b", "check insert ocr 123", "check fail",
          "check fail jam", "check fail read now", "check unreadable", "check unreadable 129",
          "check unreadable -1", "check unreadable x", "check eject", "micr frame",
          "micr frame eight", "micr mode on", "micr x y z"}) {
        SCOPED_TRACE(line);
        // rfind at 0 tests that the reply starts with "error: ".
        EXPECT_EQ(p.Control(line).rfind("error: ", 0), 0u);
        EXPECT_EQ(p.Control("micr"), micr);
        EXPECT_EQ(p.Control("status"), status);
    }
    // Code lines a reply could not carry, or that would read as unreadable, are refused.
    ASSERT_EQ(p.Control("slip remove"), "ok");
    // Refused lines: a '?', which would read as unreadable, a control byte, a non-ASCII UTF-8
    // character, and a line one longer than kMaxCodeLine.
    for (const std::string& line :
         {std::string("check insert e13b 12?4"), std::string("check insert e13b 12\x01"),
          std::string("check insert e13b 1\xC3\xA9"),
          "check insert e13b " + std::string(kMaxCodeLine + 1, '1')}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(p.Control(line).rfind("error: ", 0), 0u);
        EXPECT_EQ(p.Control("slip station"), "form=none waiting=off hold=off");
    }
    // Exactly kMaxCodeLine characters is the longest line accepted.
    EXPECT_EQ(p.Control("check insert e13b " + std::string(kMaxCodeLine, '1')), "ok");
    // A plain form inserted later is no check.
    ASSERT_EQ(p.Control("slip remove"), "ok");
    ASSERT_EQ(p.Control("slip insert"), "ok");
    // A form put in with "slip insert" carries no code line, so check= reads none.
    EXPECT_NE(p.Control("micr").find(" check=none"), std::string::npos);
    // The help text names the insert syntax with both fonts.
    EXPECT_NE(p.Control("help").find("check insert e13b|cmc7 LINE"), std::string::npos);
}

// After the stations, the rendering lists each check read: its font and code line, and
// the characters the printer replied with.
TEST(MicrReader, RenderingListsTheChecksRead) {
    Printer p;
    // Traces three checks. Check 1 is read with two unreadable characters, so its first two become
    // '?'; the read without a check lists nothing; check 2 fails insertion and reads nothing;
    // check 3 fails reading with one unreadable character. The failure and the count apply to the
    // next read only.
    Steps(p, {"layout receipt 10", "> 41 0A", kCheck, "check unreadable 2", "> R", "> 1C 61 32",
              "> R",  // no check: nothing to list
              "check insert cmc7 A1 B2", "check fail insertion", "> R", "check fail read",
              "check unreadable 1", "> R", "> 1C 61 32"});
    // Receipt output comes first, then the checks section. A failed read still lists the check,
    // with the failure named after the characters.
    EXPECT_EQ(p.RenderPrinted(),
              "== receipt (10 columns) ==\n"
              "|A         |\n"
              "\n"
              "== checks read ==\n"
              "check 1 (E-13B): T12T 34O\n"
              "  read: ??2T 34O\n"
              "check 2 (CMC7): A1 B2\n"
              "  nothing read (read failed: insertion problem)\n"
              "check 3 (CMC7): A1 B2\n"
              "  read: ?1 B2   (read failed: read problem)\n");

    // "printed clear" empties the receipt and the check list together.
    Steps(p, {"printed clear"});
    EXPECT_EQ(p.RenderPrinted(), "(nothing printed)\n");

    // The list is bounded: the oldest are dropped and counted, the numbers go on.
    Steps(p, {kCheck});
    // kMaxChecks + 1 reads of the same check, which stays at the entrance with no eject in
    // between. Each read adds an entry, so exactly one is dropped.
    for (size_t i = 0; i <= Printout::kMaxChecks; ++i) p.Receive(Bytes(kRead));
    // The kept list never grows past kMaxChecks.
    EXPECT_EQ(p.Printed().ChecksRead().size(), Printout::kMaxChecks);
    // The dropped read is counted in a line, and numbering goes on from 2 instead of starting
    // again at 1.
    const std::string head =
        "== checks read ==\n"
        "(1 earlier checks not kept)\n"
        "check 2 (E-13B): T12T 34O\n"
        "  read: T12T 34O\n"
        "check 3 ";
    // Only the head is compared; the later entries repeat check 2.
    EXPECT_EQ(p.RenderPrinted().substr(0, head.size()), head);
}

}  // namespace
}  // namespace sim
