// The keyboard-wedge MSR's track parser: pure functions from the raw tracks of one swipe
// (start and end sentinels included, as the hook delivers them) to what the service
// reports: the track texts, the parsed card fields and the DataEvent status, or the
// ErrorEvent's result codes. No state, no locks, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wedge::msr {

// One track of a hook record. A negative length marks a track that could not be read; its
// low byte is the reader's error code. Otherwise bytes holds the track.
struct RawTrack {
    int32_t length = 0;
    std::string bytes;
};
using RawTracks = std::array<RawTrack, 3>;  // tracks 1, 2 and 3

// A track that was read: its length is the size of the bytes.
RawTrack Track(std::string_view bytes);

// Field of the hook record that carries each track (-1: none). position is the device's
// MSRDataPosition value: byte i names the track (1..3) in field i; other values are ignored
// and the first field naming a track wins. Empty: tracks 1, 2, 3 in fields 0, 1, 2.
std::array<int, 3> TrackFields(std::string_view position);

// The three tracks of a hook record of eight fields.
RawTracks TracksOfRecord(std::span<const int32_t, 8> lengths,
                         std::span<const uint8_t* const, 8> data, std::string_view position);

// The fields of a swipe given as text ("t1|t2|..."): at most eight, further ones ignored.
std::vector<std::string> SplitSwipeText(std::string_view text);

// The service's settings that shape a report.
struct Options {
    int32_t tracksToRead = 7;  // bit 0 track 1, bit 1 track 2, bit 2 track 3
    bool parseDecodeData = true;
    int32_t errorReportingType = 0;  // 0 card, 1 per track
    bool addSentinels = false;       // track texts and lengths keep their sentinels
};

// The parsed card fields. Suffix is always empty: a name's suffix stays in Surname.
struct CardFields {
    std::string accountNumber, expirationDate, title, firstName, middleInitial, surname, suffix,
        serviceCode, track1Discretionary, track2Discretionary;
    bool operator==(const CardFields&) const = default;
};

// Layout of a swipe's tracks, found before parsing.
enum class Layout {
    Invalid = 0,      // track 1 too long: nothing can be parsed
    Track1Name = 1,   // track 1 with a name, not in the ISO layout
    Track2Iso = 2,    // track 2 in the ISO layout (date, service code)
    Track2Other = 3,  // track 2 with an account number and free data
    Nothing = 4,      // no track with parsable data
    Track1Iso = 5,    // track 1 in the ISO layout
};
Layout Classify(std::string_view track1, std::string_view track2);

// What the service reports for a swipe or a read error.
struct Report {
    enum Kind { None, Data, Error } kind = None;     // None: nothing to report (no selected track)
    std::array<std::string, 3> trackData;            // Track1Data .. Track3Data
    CardFields fields;                               // Data
    int32_t status = 0;                              // Data: the DataEvent status
    int32_t resultCode = 0, resultCodeExtended = 0;  // Error
};

// A complete swipe: the selected tracks parsed and merged into a DataEvent, or the parse
// error's ErrorEvent.
Report ProcessSwipe(const RawTracks& tracks, const Options& options);

// A record with failed tracks: ErrorEvent 114 with 202 (card reporting) or one code byte per
// track, 202 or 111 (track reporting). Failed tracks have empty texts.
Report ReadError(const RawTracks& tracks, const Options& options);

// A second swipe while the first was still waiting: ErrorEvent 111, no texts.
Report Overflow();

// The DataEvent status: track n's length in byte n-1, less its two sentinels unless
// AddSentinels, kept within 0..255.
int32_t PackStatus(const std::array<std::string, 3>& tracks, bool addSentinels);

// A track's text as the service shows it: without its first and last byte (the sentinels)
// unless AddSentinels; a track shorter than two bytes is shown as it is.
std::string TrackText(std::string_view track, bool addSentinels);

}  // namespace wedge::msr
