/*
 * Builds the printer command that selects a code page, and tests whether two bytes form one
 * double-byte character. Single-byte pages come from a lookup table that supplies the two
 * parameter bytes. Pages 932, 936, 949 and 950 are handled by a switch once the table misses. The
 * pair test works on those same four pages.
 */
#include "printer/translate/charset.h"

#include "printer/translate/bytes.h"

namespace printer {

namespace {

struct Page {
    LONG charset;
    uint8_t table;          // 1B 74 n
    uint8_t international;  // 1B 52 n
};

constexpr Page kPages[] = {
    {437, 0x00, 0}, {998, 0x00, 0}, {254, 0xFE, 0}, {857, 0xFE, 0},  {255, 0xFF, 0},
    {850, 0x02, 0}, {852, 0x12, 0}, {858, 0x13, 0}, {860, 0x03, 0},  {863, 0x04, 1},
    {865, 0x05, 0}, {866, 0x11, 0}, {999, 0x10, 0}, {1252, 0x10, 0},
};

}  // namespace

// A page found in the table gives 1B 74 table 1B 52 international, and CapCharacterSet 11 appends
// five more bytes. For example, 863 on a model without 11 yields 1B 74 04 1B 52 01.
std::string CharacterSetCommand(LONG charset, LONG capCharacterSet) {
    const bool doubleByte = capCharacterSet == 11;
    for (const Page& p : kPages) {
        if (p.charset != charset) continue;
        std::string s = Bytes({0x1B, 0x74, p.table, 0x1B, 0x52, p.international});
        if (doubleByte) s += Bytes({0x1C, 0x43, 0x00, 0x1C, 0x2E});
        return s;
    }
    switch (charset) {
        case 932:
            // Code page 932 has a command only for CapCharacterSet 11 or 10; any other capability
            // gets an empty string.
            if (capCharacterSet == 11)
                return Bytes({0x1B, 0x74, 0x01, 0x1C, 0x43, 0x01, 0x1B, 0x52, 0x08});
            if (capCharacterSet == 10) return Bytes({0x1B, 0x74, 0x01, 0x1B, 0x52, 0x08});
            return {};
        case 936:
        case 949:
        case 950:
            return Bytes({0x1B, 0x74, 0x00, 0x1B, 0x52, 0x00, 0x1C, 0x26});
    }
    return {};
}

bool IsDoubleByteCodePage(LONG charset) {
    return charset == 932 || charset == 936 || charset == 949 || charset == 950;
}

bool IsDoubleBytePair(LONG charset, uint8_t lead, uint8_t trail) {
    if (charset == 932) {
        const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        return isLead && trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
    }
    if (!IsDoubleByteCodePage(charset)) return false;
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

}  // namespace printer
