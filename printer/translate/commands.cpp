/*
 * Builds the service's fixed command strings from byte lists: initialisation, announciator
 * settings, completion requests, job-number text and the recovery command. It also removes listed
 * commands from generated bytes for the two-feed models. InitCommand appends each optional part in
 * a fixed order, gated by the model's option bits, station presence and settings. The stripping
 * walks the bytes and drops each match of a small table of command forms.
 */
#include "printer/translate/commands.h"

#include <algorithm>
#include <cstdio>

#include "platform/ascii.h"
#include "printer/translate/bytes.h"

namespace printer {

namespace {

using plat::HexDigit;

// Length of the command at p that the two-feed models do not take, else 0.
size_t StrippedAt(const uint8_t* p, size_t n) {
    // Each form matches on its first two bytes, and on the third as well when c is non-zero;
    // length covers the command with all its parameters.
    struct Form {
        uint8_t a, b, c;  // c: third byte, 0 when any
        size_t length;
    };
    static constexpr Form kForms[] = {
        {0x1C, 0x21, 0, 3}, {0x1C, 0x2D, 0, 3}, {0x1B, 0x63, 0x31, 4}, {0x1B, 0x33, 0, 3},
        {0x1B, 0x55, 0, 3}, {0x1D, 0x62, 0, 3}, {0x1D, 0x50, 0, 4},    {0x1B, 0x4A, 0, 3},
    };
    for (const Form& f : kForms) {
        // A form is tried only when at least its length remains, so a command cut short by the end
        // of the data is kept, as a lone 1B 33 shows. The first matching form wins.
        if (n < f.length || p[0] != f.a || p[1] != f.b || (f.c && p[2] != f.c)) continue;
        return f.length;
    }
    return 0;
}

}  // namespace

const std::string& RecoveryCommand() {
    // Built once, on the first call; every caller gets a reference to the same string.
    static const std::string kCommand =
        Bytes({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08});
    return kCommand;
}

std::string InitCommand(const ModelData& m, DWORD settings, bool recovering, bool parallelBuild) {
    std::string cmd = Bytes({0x00, 0x00, 0x1B, 0x3D, 0x01, 0x10, 0x05, 0x03});
    // Only the non-recovering path includes 1B 40; the rest of the sequence is identical in both
    // cases.
    if (!recovering) cmd += Bytes({0x1B, 0x40});
    cmd += Bytes({0x1B, 0x63, 0x34, 0xFC});
    if (parallelBuild) cmd += Bytes({0x1B, 0x63, 0x33, 0x0C});
    if (m.asbCustomize) cmd += Bytes({0x1D, 0x28, 0x42, 0x03, 0x00, 0x61, 0x46, 0x37});
    if (m.Option(kElseAutoStatus)) cmd += Bytes({0x1D, 0x61, 0xFF});
    if (m.Option(kElseSecondStatus)) cmd += Bytes({0x1D, 0x6A, 0x03});
    cmd += Bytes({0x1B, 0x61, 0x00});
    if (m.Option(kElseMarginReset)) cmd += Bytes({0x1D, 0x4C, 0x00, 0x00});
    if (m.Present(kSlip)) cmd += Bytes({0x1B, 0x66, 0x00, 0x0A});
    cmd += Bytes({0x1B, 0x21, 0x00});
    if (m.DoubleByte()) cmd += Bytes({0x1C, 0x21, 0x00});
    if (m.Option(kElseEjectDirection))
        cmd += Bytes({0x1B, 0x46, static_cast<uint8_t>((settings & kSetReverseFeedSlip) ? 1 : 0)});
    if (m.Option(kElseAnnouncer)) cmd += AnnounciatorCommands(m.announciators);
    return cmd;
}

std::string AnnounciatorCommands(const std::vector<AnnounciatorRecord>& records) {
    std::string cmd;
    for (const AnnounciatorRecord& r : records) {
        // A silent buzzer sends pattern 30, repeat count 0 and time 1 in place of the record's
        // values. The LED command always carries the record's own four values.
        const bool silent = r.buzzerPattern == kBuzzerNoSound;
        cmd += Bytes({0x1B, 0x28, 0x41, 0x06, 0x00, 0x31, r.code[0], r.code[1],
                      silent ? uint8_t{0x30} : r.buzzerPattern,
                      silent ? uint8_t{0} : r.buzzerRepeats, silent ? uint8_t{1} : r.buzzerTime});
        cmd += Bytes({0x1B, 0x28, 0x43, 0x07, 0x00, 0x31, r.code[0], r.code[1], r.ledColour,
                      r.ledPattern, r.ledRepeats, r.ledTime});
    }
    return cmd;
}

unsigned NextJobNumber(unsigned n) {
    // Wraps from FFFF, or anything above it, to 1 and never yields 0. For example,
    // NextJobNumber(0xFFFE) is FFFF and NextJobNumber(0xFFFF) is 1.
    return n >= kMaxJobNumber ? 1 : n + 1;
}

std::string JobNumberText(unsigned n) {
    char text[8];
    // The mask keeps the text at four digits for any n, so the buffer always holds it with its
    // terminator. For example, 0x1AF prints as 01AF.
    std::snprintf(text, sizeof text, "%04X", n & kMaxJobNumber);
    return text;
}

bool ParseJobNumber(std::string_view text, unsigned* n) {
    if (text.size() != 4) return false;
    unsigned v = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    // 0000 is refused because NextJobNumber never produces it. On failure *n is left untouched.
    if (v == 0) return false;
    *n = v;
    return true;
}

std::string CompletionRequest(DWORD syncType, std::string_view id) {
    switch (syncType) {
        case 1:
            return Bytes({0x1D, 0x72, 0x01});
        case 2:
            return Bytes({0x1B, 0x76});
        case 3:
            // At most the first four characters of id are sent; a shorter id sends fewer.
            return Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30}) + std::string(id.substr(0, 4));
    }
    return {};
}

uint64_t TransmissionBudgetMs(uint64_t length, DWORD outputBuf, DWORD lineSpeed) {
    if (outputBuf > 64) {
        // Clamping to 1..38400 avoids a division by zero and gives faster lines the budget of
        // 38400. For example, 3840 bytes at 115200 give 3840*24000/38400+15000 = 17400 ms.
        const uint64_t speed = std::clamp<uint64_t>(lineSpeed, 1, 38400);
        return length * 24000 / speed + 15000;
    }
    // With an OutputBuf of 64 or less, each byte gets 50 ms: 100 bytes give 10000 ms.
    return length * 50 + 5000;
}

std::string StripForTwoFeedModel(std::string_view generated) {
    const auto* p = reinterpret_cast<const uint8_t*>(generated.data());
    const size_t n = generated.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        // A match skips its whole length. Otherwise one byte is copied and the scan resumes at the
        // next byte.
        if (const size_t skip = StrippedAt(p + i, n - i)) {
            i += skip;
            continue;
        }
        out += static_cast<char>(p[i++]);
    }
    return out;
}

}  // namespace printer
