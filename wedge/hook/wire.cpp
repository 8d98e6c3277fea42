/*
 * Packs and unpacks the hook's socket messages: track records, as one length word a field followed
 * by the field bytes, and the client's open request with its optional key sequence. Every integer
 * goes through PutI32 and GetI32, which copy raw host-order bytes with no alignment needed. Each
 * decoder fills a local value and writes its output only after every length has been checked
 * against the packet size. A rejected packet therefore leaves the caller's object untouched.
 */
#include "wedge/hook/wire.h"

#include <algorithm>
#include <cstring>

namespace wedge::hook {

bool TrackRecord::Failed() const {
    // A record counts as failed when any one field has a nonzero error code, even if other fields
    // hold data.
    return std::any_of(failCode.begin(), failCode.end(), [](uint8_t c) { return c != 0; });
}

void PutI32(std::string* out, int32_t v) {
    out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

int32_t GetI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void EncodeRecord(const TrackRecord& r, std::string* out) {
    // The first pass writes every length word: a failed field's comes from MsrFailedLen, and a
    // data field's is clamped to kMaxFieldBytes. The second pass appends the same clamped bytes,
    // so the lengths always match the data that follows.
    for (int i = 0; i < kMsrFields; ++i)
        PutI32(out, r.failCode[i] != 0
                        ? MsrFailedLen(r.failCode[i])
                        : static_cast<int32_t>(std::min(r.data[i].size(), kMaxFieldBytes)));
    for (int i = 0; i < kMsrFields; ++i)
        if (r.failCode[i] == 0) out->append(r.data[i], 0, kMaxFieldBytes);
}

bool DecodeRecord(const uint8_t* p, size_t n, TrackRecord* r) {
    if (n < 4 * kMsrFields) return false;
    size_t need = 4 * kMsrFields;
    int32_t lens[kMsrFields];
    for (int i = 0; i < kMsrFields; ++i) {
        lens[i] = GetI32(p + 4 * i);
        // A non-negative word is a data length and may not exceed kMaxFieldBytes. A negative word
        // is accepted only when it maps through MsrFailedCode and MsrFailedLen back to itself with
        // a nonzero code.
        if (lens[i] >= 0) {
            if (static_cast<size_t>(lens[i]) > kMaxFieldBytes) return false;
            need += static_cast<size_t>(lens[i]);
        } else if (lens[i] != MsrFailedLen(MsrFailedCode(lens[i])) || MsrFailedCode(lens[i]) == 0) {
            return false;
        }
    }
    // The header plus all data lengths must equal the packet size exactly, so both trailing bytes
    // and a short packet fail.
    if (need != n) return false;
    TrackRecord out;
    size_t at = 4 * kMsrFields;
    for (int i = 0; i < kMsrFields; ++i) {
        if (lens[i] < 0) {
            out.failCode[i] = MsrFailedCode(lens[i]);
            continue;
        }
        out.data[i].assign(reinterpret_cast<const char*>(p + at), static_cast<size_t>(lens[i]));
        at += static_cast<size_t>(lens[i]);
    }
    *r = std::move(out);
    return true;
}

std::string EncodeOpen(const OpenArgs& args) {
    std::string out(1, static_cast<char>(kWireOpen));
    PutI32(&out, args.devClass);
    out.append(reinterpret_cast<const char*>(&args.devInf), sizeof args.devInf);
    PutI32(&out, static_cast<int32_t>(args.timeInf.TimeCharToChar));
    PutI32(&out, static_cast<int32_t>(args.timeInf.TimeCharToCharByMSR));
    PutI32(&out, static_cast<int32_t>(args.devInfo));
    if (!args.keySequence.empty()) {
        out.push_back(static_cast<char>(args.keySequence.size()));
        out += args.keySequence;
    }
    return out;
}

bool DecodeOpen(const uint8_t* p, size_t n, OpenArgs* args) {
    if (n < kWireOpenSize || p[0] != kWireOpen) return false;
    OpenArgs a;
    a.devClass = GetI32(p + 1);
    std::memcpy(&a.devInf, p + 5, sizeof a.devInf);
    const uint8_t* t = p + 5 + sizeof a.devInf;
    a.timeInf.TimeCharToChar = static_cast<uint32_t>(GetI32(t));
    a.timeInf.TimeCharToCharByMSR = static_cast<uint32_t>(GetI32(t + 4));
    a.devInfo = static_cast<uint32_t>(GetI32(t + 8));
    if (a.devClass != DEV_CLASS_MSR && a.devClass != DEV_CLASS_KEYLOCK) return false;
    // Anything past the fixed part must be exactly one length byte from 1 to kMaxKeySequence,
    // followed by that many key bytes.
    if (n > kWireOpenSize) {
        const size_t len = p[kWireOpenSize];
        if (len == 0 || len > kMaxKeySequence || n != kWireOpenSize + 1 + len) return false;
        a.keySequence.assign(reinterpret_cast<const char*>(p + kWireOpenSize + 1), len);
    }
    *args = a;
    return true;
}

}  // namespace wedge::hook
