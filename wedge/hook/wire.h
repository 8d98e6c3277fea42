// The messages of the hook's local sockets: the simulated hub's control socket and the
// hook daemon's client socket (both SOCK_SEQPACKET, one message a packet, host byte order).
//
// A track record is 8 int32 lengths followed by the bytes of the fields with a positive
// length, in order; a negative length is a failed field (MsrFailedLen). Every decoder
// checks every length against the packet and fails on anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wedge/hook/backend.h"

namespace wedge::hook {

// One swipe: the data of each field, or (failCode nonzero) the field's error code.
struct TrackRecord {
    std::array<std::string, kMsrFields> data{};
    std::array<uint8_t, kMsrFields> failCode{};
    bool Failed() const;
};

// Largest field a record carries; longer data is cut.
inline constexpr size_t kMaxFieldBytes = 4096;
inline constexpr size_t kMaxRecordBytes = 4 * kMsrFields + kMsrFields * kMaxFieldBytes;

void PutI32(std::string* out, int32_t v);
int32_t GetI32(const uint8_t* p);

void EncodeRecord(const TrackRecord& r, std::string* out);
bool DecodeRecord(const uint8_t* p, size_t n, TrackRecord* r);

// Hook daemon messages: the first byte of a packet.
enum WireOp : uint8_t {
    // client -> daemon
    kWireOpen = 'O',      // int32 class, DevInf, uint32 TimeCharToChar, ..ByMSR, devInfo,
                          // then optionally a length byte (1..8) and the key sequence
    kWireClearBuf = 'C',  // (nothing)
    kWireCount = 'N',     // (nothing)
    kWireStart = 'S',     // uint32 token: echoed as kWireStarted, in order with records
    // daemon -> client
    kWireOpened = 'o',   // int32 status (0 = opened), int32 key position
    kWireCountIs = 'n',  // uint32 live hooks
    kWireRecord = 'R',   // a track record
    kWireKey = 'K',      // int32 position code
    kWireStarted = 's',  // uint32 token of the kWireStart it answers
};
inline constexpr size_t kWireOpenSize = 1 + 4 + sizeof(DevInf) + 3 * 4;

std::string EncodeOpen(const OpenArgs& args);
bool DecodeOpen(const uint8_t* p, size_t n, OpenArgs* args);

}  // namespace wedge::hook
