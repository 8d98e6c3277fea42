/*
 * Turns the raw tracks of one swipe into the Report the service raises. ProcessSwipe keeps the
 * tracks selected by tracksToRead and builds their texts. It then classifies tracks 1 and 2 with
 * Classify and parses them into a Parse, which holds one candidate account, expiration and service
 * code per track plus an error code per track. Merge joins each pair of candidates, and
 * SetErrorCodes turns pending codes into ErrorEvent result codes. TrackFields and TracksOfRecord
 * map a hook record's eight fields to tracks, and ReadError and Overflow build error reports
 * without parsing. Every Parse is local to one call, so nothing is shared between swipes.
 */
#include "wedge/msr/parse.h"

#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_msr.h"

namespace wedge::msr {

namespace {

constexpr size_t kTrack1Max = 78;       // a longer track 1 is not parsed at all
constexpr size_t kTrack2EndLimit = 40;  // track 2's end sentinel lies within these bytes
constexpr size_t kAccountMax = 19;
constexpr size_t kNameMax = 26;
constexpr size_t kNpos = std::string_view::npos;

// The byte at i, or -1 past the end: every scan stops at the end of the data.
int At(std::string_view t, size_t i) {
    // The cast to unsigned char keeps bytes of 0x80 and above non-negative, so they stay distinct
    // from the -1 end marker.
    return i < t.size() ? static_cast<unsigned char>(t[i]) : -1;
}
bool Digit(int c) {
    return c >= '0' && c <= '9';
}
// Every one of n bytes from p must be a digit; a run that reaches the end fails, because At gives
// -1 there.
bool Digits(std::string_view t, size_t p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!Digit(At(t, p + i))) return false;
    return true;
}

// YYMM with a month of 01..12.
bool DateAt(std::string_view t, size_t p) {
    if (!Digits(t, p, 2)) return false;
    const int m1 = At(t, p + 2), m2 = At(t, p + 3);
    // Only the month is range-checked, so any two-digit year passes: "2912" passes, while "2913"
    // and "2900" fail.
    return (m1 == '0' && m2 >= '1' && m2 <= '9') || (m1 == '1' && m2 >= '0' && m2 <= '2');
}
bool ServiceAt(std::string_view t, size_t p) {
    return Digits(t, p, 3);
}

// The first position at or after p holding one of stops, or the end of the data.
size_t ScanTo(std::string_view t, size_t p, std::string_view stops) {
    while (p < t.size() && stops.find(t[p]) == kNpos) ++p;
    return std::min(p, t.size());
}
std::string Take(std::string_view t, size_t from, size_t to) {
    from = std::min(from, t.size());
    // Both bounds are clamped to the data, so a field cut short by the end yields what remains:
    // Take("12", 0, 4) gives "12", and a start past the end gives "".
    return std::string(t.substr(from, std::min(to, t.size()) - from));
}

// An account number of at least two bytes starting "59" carries a three-digit country
// code after its separator.
bool CountryCode(std::string_view account, std::string_view t, size_t p) {
    return account.size() >= 2 && account[0] == '5' && account[1] == '9' && Digits(t, p, 3);
}

// Track 1 in the ISO layout: after the name field a date, then either the end sentinel
// (with the name field where the standard account lengths put it, or holding a ".") or a
// service code.
bool Track1Iso(std::string_view t) {
    // The first '^' ends the account, and the name runs to the next '^' or '?'.
    const size_t first = t.find('^');
    if (first == kNpos) return false;
    const size_t nameEnd = t.find_first_of("^?", first + 1);
    if (nameEnd == kNpos) return false;
    const size_t date = nameEnd + 1;
    if (!DateAt(t, date)) return false;
    const size_t end = t.find('?', date);
    if (end == kNpos) return false;
    const size_t j = end - date;
    // With nothing between the date and '?', the '^' must sit at 15 or 18: two leading bytes then
    // 13 or 16 account bytes.
    if (j == 4)
        return first == 15 || first == 18 ||
               t.substr(first + 1, nameEnd - first - 1).find('.') != kNpos;
    // Seven or more bytes leave room for the date and a three-digit service code before the end
    // sentinel.
    return j >= 7 && ServiceAt(t, date + 4);
}

Layout ClassifyTrack2(std::string_view t) {
    const size_t e = t.find('=');
    if (e == kNpos) return Layout::Track2Other;
    // The account is taken to start at byte 1, just after the start sentinel.
    const bool country = At(t, 1) == '5' && At(t, 2) == '9' && Digits(t, e + 1, 3);
    const size_t date = e + (country ? 4 : 1);
    if (!DateAt(t, date)) return Layout::Track2Other;
    const size_t end = t.find('?', date);
    if (end == kNpos) return Layout::Track2Other;
    const size_t j = end - date;
    // '=' at 14 or 17 means an account of 13 or 16 bytes.
    if (j == 4) return (e == 14 || e == 17) ? Layout::Track2Iso : Layout::Track2Other;
    if (j >= 7 && ServiceAt(t, date + 4)) return Layout::Track2Iso;
    return Layout::Track2Other;
}

// The candidates of one parse, and the error code of each track.
struct Parse {
    std::string account[2], expiration[2], service[2];  // from track 1 and track 2
    CardFields fields;
    // One code per track, indexed like the tracks; SetErrorCodes puts index i in byte i.
    int32_t code[3] = {0, 0, 0};
    bool failed = false;

    // Returns false so that a parser can fail with a single "return r.Fail(...)".
    bool Fail(int track, int32_t c) {
        code[track] = c;
        failed = true;
        return false;
    }
};

bool ParseTrack1(std::string_view t, Layout layout, Parse& r) {
    const bool iso = layout == Layout::Track1Iso;
    // Skips the start sentinel and the format byte.
    size_t p = 2;
    // Only format 'B' carries an account; for 'A' the name begins at byte 2.
    if (At(t, 1) == 'B') {
        const size_t from = p;
        while (p < t.size() && t[p] != '^' && t[p] != '?' && p - from < kAccountMax) ++p;
        if (At(t, p) != '^') return r.Fail(0, KAVRO_EMSR_ACCOUNT);
        r.account[0] = Take(t, from, p);
        ++p;
        // The country code is skipped only in the ISO layout, where Track1Iso has already accepted
        // the date after it.
        if (iso && CountryCode(r.account[0], t, p)) p += 3;
    }

    // Surname (spaces and all) up to "/", then the first name, then after a space the
    // middle initial and the title.
    const size_t nameStart = p;
    p = ScanTo(t, p, "/^?");
    r.fields.surname = Take(t, nameStart, p);
    if (At(t, p) == '/') {
        size_t from = ++p;
        p = ScanTo(t, p, " ?^");
        r.fields.firstName = Take(t, from, p);
        if (At(t, p) == ' ') {
            from = ++p;
            if (iso) {
                p = ScanTo(t, p, ".?^");
                r.fields.middleInitial = Take(t, from, p);
                if (At(t, p) == '.') {
                    from = ++p;
                    p = ScanTo(t, p, "?^.");
                    r.fields.title = Take(t, from, p);
                    // A second '.' within the title fails the name.
                    if (At(t, p) == '.') return r.Fail(0, KAVRO_EMSR_NAMEDOTS);
                }
            } else {
                p = ScanTo(t, p, "?^");
                r.fields.title = Take(t, from, p);
            }
        }
    }
    // The length counts separators too: "SMITH/JOHN" is 10 bytes.
    if (p - nameStart > kNameMax) return r.Fail(0, KAVRO_EMSR_NAMELENGTH);

    if (At(t, p) == '^') {
        ++p;
        if (iso) {
            r.expiration[0] = Take(t, p, p + 4);
            p = std::min(p + 4, t.size());
            // A '?' right after the date means no service code, which is the four-byte case that
            // Track1Iso accepts.
            if (At(t, p) != '?') {
                r.service[0] = Take(t, p, p + 3);
                p = std::min(p + 3, t.size());
            }
        }
        const size_t from = p;
        p = ScanTo(t, p, "?");
        r.fields.track1Discretionary = Take(t, from, p);
    }
    // Data that runs out before '?' fails the track's end check.
    if (At(t, p) != '?') return r.Fail(0, OPOS_EMSR_END);
    return true;
}

bool ParseTrack2(std::string_view t, Layout layout, Parse& r) {
    // Clears the track 2 candidates so that only this parse's values can reach Merge.
    r.account[1].clear();
    r.expiration[1].clear();
    r.service[1].clear();
    r.fields.track2Discretionary.clear();

    size_t p = 1;
    while (p < t.size() && t[p] != '=' && t[p] != '?' && p - 1 < kAccountMax) ++p;
    r.account[1] = Take(t, 1, p);
    // A '?' right after the account is a valid track holding only an account number.
    if (At(t, p) == '?') return true;
    if (At(t, p) != '=') return r.Fail(1, KAVRO_EMSR_ACCOUNT);
    ++p;
    // Track2Other keeps everything after '=' as discretionary data.
    if (layout == Layout::Track2Iso) {
        if (CountryCode(r.account[1], t, p)) p += 3;
        r.expiration[1] = Take(t, p, p + 4);
        p = std::min(p + 4, t.size());
        if (At(t, p) != '?') {
            r.service[1] = Take(t, p, p + 3);
            p = std::min(p + 3, t.size());
        }
    }
    const size_t from = p;
    p = ScanTo(t, p, "?");
    r.fields.track2Discretionary = Take(t, from, p);
    // A '?' at index 39 passes, and one at 40 or later fails.
    if (At(t, p) != '?' || p >= kTrack2EndLimit) return r.Fail(1, OPOS_EMSR_END);
    return true;
}

// Classifies and parses; false with the track's code (or none) on failure.
bool ParseTracks(std::string_view t1, std::string_view t2, bool track2Selected, Parse& r) {
    const Layout layout = Classify(t1, t2);
    switch (layout) {
        case Layout::Track2Iso:
        case Layout::Track2Other:
            return ParseTrack2(t2, layout, r);
        case Layout::Nothing:
            return true;
        case Layout::Track1Name:
        case Layout::Track1Iso:
            if (!ParseTrack1(t1, layout, r)) return false;
            // Classifying track 2 alone takes Classify's empty-track-1 path, i.e. ClassifyTrack2.
            if (track2Selected && !t2.empty()) return ParseTrack2(t2, Classify({}, t2), r);
            return true;
        case Layout::Invalid:
            break;
    }
    // Invalid fails with no code, so SetErrorCodes gives OPOS_E_FAILURE with an extended code of
    // 0.
    r.failed = true;
    return false;
}

// One value of tracks 1 and 2: the track 1 candidate when present, else track 2's; false
// when both are present and differ.
bool Merge(const std::string (&candidate)[2], std::string* out) {
    if (!candidate[0].empty() && !candidate[1].empty() && candidate[0] != candidate[1])
        return false;
    *out = candidate[0].empty() ? candidate[1] : candidate[0];
    return true;
}

// The ErrorEvent's codes: card reporting passes the code on; track reporting gives each
// track a byte of 0, 202 or 111 (any other code). ResultCode 114 when a code is pending.
void SetErrorCodes(const int32_t (&code)[3], int32_t errorReportingType, Report* report) {
    int32_t extended = 0;
    for (int i = 0; i < 3; ++i) {
        if (code[i] == 0) continue;
        if (errorReportingType == MSR_ERT_TRACK) {
            // In track mode, code[1] = OPOS_EMSR_END gives an extended code of OPOS_EMSR_END << 8.
            const int32_t byte = code[i] == OPOS_EMSR_END ? OPOS_EMSR_END : OPOS_E_FAILURE;
            extended |= byte << (8 * i);
        } else {
            // In card mode the pending code of the highest track wins.
            extended = code[i];
        }
    }
    report->kind = Report::Error;
    // With no pending code, as for the Invalid layout, the result is OPOS_E_FAILURE with an
    // extended code of 0.
    report->resultCode = extended != 0 ? OPOS_E_EXTENDED : OPOS_E_FAILURE;
    report->resultCodeExtended = extended;
}

}  // namespace

RawTrack Track(std::string_view bytes) {
    return RawTrack{static_cast<int32_t>(bytes.size()), std::string(bytes)};
}

std::array<int, 3> TrackFields(std::string_view position) {
    // With no position value, fields 0, 1 and 2 hold tracks 1, 2 and 3.
    if (position.empty()) return {0, 1, 2};
    std::array<int, 3> field = {-1, -1, -1};
    // Only the first eight bytes can name a field. For the bytes 2, 1, track 1 comes from field 1,
    // track 2 from field 0, and track 3 gets -1.
    for (size_t i = 0; i < position.size() && i < 8; ++i) {
        const int track = static_cast<unsigned char>(position[i]);
        if (track >= 1 && track <= 3 && field[track - 1] < 0)
            field[track - 1] = static_cast<int>(i);
    }
    return field;
}

RawTracks TracksOfRecord(std::span<const int32_t, 8> lengths,
                         std::span<const uint8_t* const, 8> data, std::string_view position) {
    RawTracks tracks;
    const std::array<int, 3> field = TrackFields(position);
    for (int n = 0; n < 3; ++n) {
        if (field[n] < 0) continue;
        // A negative length is kept so that ReadError can see the failure and the reader's code.
        const int32_t len = lengths[field[n]];
        tracks[n].length = len;
        // A positive length without data pointer is treated as a track not read.
        if (len > 0 && data[field[n]] != nullptr)
            tracks[n].bytes.assign(reinterpret_cast<const char*>(data[field[n]]),
                                   static_cast<size_t>(len));
        else if (len > 0)
            tracks[n].length = 0;
    }
    return tracks;
}

std::vector<std::string> SplitSwipeText(std::string_view text) {
    std::vector<std::string> fields;
    size_t from = 0;
    // At most eight fields, and a split is made only at a '|'. "a|b" gives {"a", "b"}, and ""
    // gives {""}, so there is always at least one field.
    while (fields.size() < 8) {
        const size_t bar = text.find('|', from);
        fields.emplace_back(text.substr(from, bar == kNpos ? kNpos : bar - from));
        if (bar == kNpos) break;
        from = bar + 1;
    }
    return fields;
}

Layout Classify(std::string_view track1, std::string_view track2) {
    // A track 1 that is too long makes the whole swipe Invalid, even when track 2 could be parsed.
    if (track1.size() > kTrack1Max) return Layout::Invalid;
    if (track1.empty()) return ClassifyTrack2(track2);
    const int format = At(track1, 1);
    if ((format == 'A' || format == 'B') && track1.find('^') != kNpos) {
        if (format == 'A') return Layout::Track1Name;
        return Track1Iso(track1) ? Layout::Track1Iso : Layout::Track1Name;
    }
    // Track 1 without a parsable name leaves the decision to track 2, or to Nothing when track 2
    // is empty.
    return track2.empty() ? Layout::Nothing : ClassifyTrack2(track2);
}

std::string TrackText(std::string_view track, bool addSentinels) {
    // "%AB?" without sentinels gives "AB".
    if (addSentinels || track.size() < 2) return std::string(track);
    return std::string(track.substr(1, track.size() - 2));
}

int32_t PackStatus(const std::array<std::string, 3>& tracks, bool addSentinels) {
    int32_t status = 0;
    for (int i = 0; i < 3; ++i) {
        size_t len = tracks[i].size();
        if (!addSentinels && len >= 2) len -= 2;
        // A 300-byte track with its sentinels dropped counts 298, which is clamped to 255.
        status |= static_cast<int32_t>(std::min<size_t>(len, 255)) << (8 * i);
    }
    return status;
}

Report ProcessSwipe(const RawTracks& tracks, const Options& options) {
    Report report;
    std::array<std::string, 3> t;  // the selected tracks, sentinels kept
    for (int i = 0; i < 3; ++i)
        if ((options.tracksToRead & (1 << i)) != 0 && tracks[i].length > 0) t[i] = tracks[i].bytes;
    // With no selected track read, the report keeps kind None.
    if (t[0].empty() && t[1].empty() && t[2].empty()) return report;
    for (int i = 0; i < 3; ++i) report.trackData[i] = TrackText(t[i], options.addSentinels);

    Parse parse;
    // Nothing is parsed when only track 3 is selected, or when tracks 1 and 2 are both empty.
    if (options.parseDecodeData && options.tracksToRead != MSR_TR_3 &&
        (!t[0].empty() || !t[1].empty())) {
        if (!ParseTracks(t[0], t[1], (options.tracksToRead & MSR_TR_2) != 0, parse)) {
            SetErrorCodes(parse.code, options.errorReportingType, &report);
            return report;
        }
    }

    // Tracks 1 and 2 of different cards: the event carries no parsed fields.
    if (!parse.account[0].empty() && !parse.account[1].empty() &&
        parse.account[0] != parse.account[1])
        parse = Parse{};
    CardFields& f = parse.fields;
    // After the reset above the accounts cannot differ, so the result is not checked.
    Merge(parse.account, &f.accountNumber);
    if (!Merge(parse.expiration, &f.expirationDate)) {
        // A mismatch between the tracks is reported in track 2's code.
        parse.code[1] = KAVRO_EMSR_EXPIRATION;
        SetErrorCodes(parse.code, options.errorReportingType, &report);
        return report;
    }
    if (!Merge(parse.service, &f.serviceCode)) {
        parse.code[1] = KAVRO_EMSR_SERVICECODE;
        SetErrorCodes(parse.code, options.errorReportingType, &report);
        return report;
    }
    report.kind = Report::Data;
    report.fields = f;
    // The status is taken from the texts with their sentinels, and PackStatus removes them unless
    // addSentinels is set.
    report.status = PackStatus(t, options.addSentinels);
    return report;
}

Report ReadError(const RawTracks& tracks, const Options& options) {
    Report report;
    report.kind = Report::Error;
    report.resultCode = OPOS_E_EXTENDED;
    int32_t perTrack = 0;
    for (int i = 0; i < 3; ++i) {
        if (tracks[i].length < 0) {
            // The reader's code as one of the two a track may report; a failed track whose
            // low byte is 0 still failed.
            const int32_t low = tracks[i].length & 0xFF;
            perTrack |= (low == OPOS_EMSR_END ? OPOS_EMSR_END : OPOS_E_FAILURE) << (8 * i);
        } else if (tracks[i].length > 0) {
            // Tracks that were read keep their texts next to the failed ones.
            report.trackData[i] = TrackText(tracks[i].bytes, options.addSentinels);
        }
    }
    report.resultCodeExtended =
        options.errorReportingType == MSR_ERT_TRACK ? perTrack : OPOS_EMSR_END;
    return report;
}

Report Overflow() {
    Report report;
    report.kind = Report::Error;
    // resultCodeExtended stays 0.
    report.resultCode = OPOS_E_FAILURE;
    return report;
}

}  // namespace wedge::msr
