// Any bytes as the three tracks of a swipe: the parser never reads outside them, and its
// report keeps its shape. The first byte chooses the settings and whether 0x00 bytes split
// the tracks or the rest is a swipe text with a position value before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "include/opos.h"
#include "wedge/msr/parse.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool TrackByte(int32_t byte) {
    return byte == 0 || byte == 202 || byte == 111;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wedge::msr;
    if (size == 0) return 0;
    Options options;
    options.tracksToRead = data[0] & 7;
    options.parseDecodeData = (data[0] & 8) == 0;
    options.errorReportingType = (data[0] >> 4) & 1;
    options.addSentinels = (data[0] & 32) != 0;
    const bool failed = (data[0] & 64) != 0;

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    RawTracks tracks;
    if ((data[0] & 128) != 0 && !rest.empty()) {
        // A swipe given as text ("t1|t2|..."), its fields mapped by a position value of up
        // to 8 bytes.
        const size_t n = std::min<size_t>(static_cast<uint8_t>(rest[0]) % 9, rest.size() - 1);
        const std::string_view position = rest.substr(1, n);
        const std::vector<std::string> fields = SplitSwipeText(rest.substr(1 + n));
        Check(!fields.empty() && fields.size() <= 8, "fields");
        int32_t lengths[8] = {};
        const uint8_t* bytes[8] = {};
        for (size_t i = 0; i < fields.size(); ++i) {
            lengths[i] = static_cast<int32_t>(fields[i].size());
            bytes[i] = reinterpret_cast<const uint8_t*>(fields[i].data());
        }
        tracks = TracksOfRecord(lengths, bytes, position);
    } else {
        for (int i = 0; i < 3; ++i) {
            const size_t cut = i < 2 ? rest.find('\0') : std::string_view::npos;
            tracks[i] = Track(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
    }
    for (const RawTrack& t : tracks)
        Check(t.length <= 0 || static_cast<size_t>(t.length) == t.bytes.size(), "track");
    if (failed) tracks[1].length = static_cast<int32_t>(0xFFFFFF00u | data[size - 1]);

    const Report r = failed ? ReadError(tracks, options) : ProcessSwipe(tracks, options);
    for (int i = 0; i < 3; ++i) Check(r.trackData[i].size() <= tracks[i].bytes.size(), "text");
    if (r.kind == Report::Data) {
        const auto& f = r.fields;
        Check(f.accountNumber.size() <= 19, "account");
        Check(f.expirationDate.size() <= 4 && f.serviceCode.size() <= 3, "date or service");
        Check(f.suffix.empty(), "suffix");
        for (int i = 0; i < 3; ++i) {
            const int32_t len = (r.status >> (8 * i)) & 0xFF;
            Check(static_cast<size_t>(len) == std::min<size_t>(r.trackData[i].size(), 255),
                  "status");
        }
    } else if (r.kind == Report::Error) {
        Check(r.resultCode == (r.resultCodeExtended != 0 ? OPOS_E_EXTENDED : OPOS_E_FAILURE),
              "result code");
        if (options.errorReportingType == 1) {
            for (int i = 0; i < 4; ++i)
                Check(TrackByte((r.resultCodeExtended >> (8 * i)) & 0xFF), "track byte");
        }
    }
    return 0;
}
