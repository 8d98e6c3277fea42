// DirectIO's hex text and the label printer's counter commands, from tables.
#include "printer/ptr/direct_commands.h"

#include <gtest/gtest.h>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

// Each case is either decoded to the bytes shown or refused with 300003. Spaces, a "0x" prefix, an
// odd length and a non-hex digit are all refusals.
TEST(DirectCommands, HexText) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: refused with 300003
    } const cases[] = {
        {"1B40", "1B 40"}, {"1b4a0F", "1B 4A 0F"}, {"", ""},          {"1B4", nullptr},
        {"1G", nullptr},   {"1B 40", nullptr},     {"0x1B", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The marker text proves that a refused decode leaves the output as it was.
        std::string out = "unchanged";
        const Outcome o = HexTextBytes(c.text, &out);
        if (c.bytes) {
            EXPECT_TRUE(o.ok());
            EXPECT_EQ(testhex::Hex(out), c.bytes);
        } else {
            EXPECT_EQ(o.rc, OPOS_E_ILLEGAL);
            EXPECT_EQ(o.rcx, KAVRO_E_ARG3);
            EXPECT_EQ(out, "unchanged");
        }
    }
}

// A single table holds the accepted and the refused cases; `extended` says which argument a
// refusal blames. Data is the second argument and String the third.
TEST(DirectCommands, CounterAndLabelCommands) {
    // Thirty digits exceed any 64-bit value, so a parser that accumulated without a bound would
    // wrap around; these cases must still be refused.
    const std::string thirty(30, '9');
    struct Case {
        long command, data;
        std::string text;
        const char* bytes;  // nullptr: refused
        long extended;
    } const cases[] = {
        {7, 0, "0", "1D 43 30 00 00", 0},
        {8, 0, "5", "1D 43 30 05 01", 0},
        {9, 0, "3", "1D 43 30 03 02", 0},
        {7, 0, "6", nullptr, KAVRO_E_ARG3},
        {7, 0, "", nullptr, KAVRO_E_ARG3},
        {7, 0, "12", nullptr, KAVRO_E_ARG3},
        {201, 2, "1", "1D 43 30 01 02", 0},
        {201, 3, "1", nullptr, KAVRO_E_ARG2},
        {201, -1, "1", nullptr, KAVRO_E_ARG2},
        {10, 0, "65535;0;255;0;65535",
         "1D 43 3B 36 35 35 33 35 3B 30 3B 32 35 35 3B 30 3B 36 35 35 33 35 3B", 0},
        {202, 0, "1;2;3;4;5", "1D 43 3B 31 3B 32 3B 33 3B 34 3B 35 3B", 0},
        {10, 0, "65536;0;0;0;0", nullptr, KAVRO_E_ARG3},
        {10, 0, "0;0;256;0;0", nullptr, KAVRO_E_ARG3},
        {10, 0, "1;2;3;4", nullptr, KAVRO_E_ARG3},
        {10, 0, "1;2;3;4;5;", nullptr, KAVRO_E_ARG3},
        {10, 0, "1;2;3;4;5;6", nullptr, KAVRO_E_ARG3},
        {10, 0, "1;;3;4;5", nullptr, KAVRO_E_ARG3},
        {10, 0, "1;2;3;4;" + thirty, nullptr, KAVRO_E_ARG3},
        {10, 0, "1;2;3;4;+5", nullptr, KAVRO_E_ARG3},
        {12, 0, "65535", "1D 43 32 FF FF", 0},
        {12, 0, "65536", nullptr, KAVRO_E_ARG3},
        {12, 0, thirty, nullptr, KAVRO_E_ARG3},
        {12, 0, "", nullptr, KAVRO_E_ARG3},
        {204, 258, "", "1D 43 32 02 01", 0},
        {204, 65536, "", nullptr, KAVRO_E_ARG2},
        {204, -1, "", nullptr, KAVRO_E_ARG2},
        {200, 0, "", "1D 0C", 0},
        {203, 0, "", "1D 63", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.data) + " " + c.text);
        // Every command in the table must also be recognised by IsCounterCommand.
        EXPECT_TRUE(IsCounterCommand(c.command));
        std::string out;
        const Outcome o = CounterCommandBytes(c.command, c.data, c.text, &out);
        if (c.bytes) {
            // On failure, the extended code is printed to show which check refused the case.
            EXPECT_TRUE(o.ok()) << o.rcx;
            EXPECT_EQ(testhex::Hex(out), c.bytes);
        } else {
            EXPECT_EQ(o.rc, OPOS_E_ILLEGAL);
            EXPECT_EQ(o.rcx, c.extended);
        }
    }
    // The numbers just outside each accepted range, plus 0 and 5, must not be recognised.
    for (long other : {0L, 5L, 11L, 13L, 199L, 205L}) EXPECT_FALSE(IsCounterCommand(other));
}

}  // namespace
}  // namespace printer
