// The framing between the simulated USB device of `possim --usb PATH` (sim/usb_front.h) and
// its client backend (sim_pipe.cpp). Header-only, no dependency on the simulator.
//
// Each pipe is served on a local stream socket of its own: PATH.qx (printer pipe) and
// PATH.ld (display pipe). A stream carries frames:
//
//   type (1 byte) | sequence (4 bytes, little-endian) | length (4 bytes, little-endian) |
//   payload (length bytes)
//
// The device opens with kHello (or kBusy and a close when the pipe is taken). The client
// sends one request at a time (kWrite, kControl, kPurge) with a sequence number of its own;
// the device answers it with the same number. kCancel and kAck are not answered. The
// device sends input (what the printer answers) as kInput frames whenever it has some,
// at most kInputWindow bytes that the client has not acknowledged with kAck yet, so the
// client's buffer stays bounded and no input is lost.
//
// Every frame type has a payload length rule; a frame that breaks it, an unknown type or a
// length above kMaxPayload is a bad frame, and the side that reads it closes the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/usb/pipe_device.h"

namespace usb::wire {

constexpr uint8_t kVersion = 1;

// Client to device.
constexpr uint8_t kWrite = 0x01;    // the bytes to write
constexpr uint8_t kControl = 0x02;  // control code (4 bytes) + its input
constexpr uint8_t kPurge = 0x03;    // empty
constexpr uint8_t kCancel = 0x04;   // empty; ends the write with this sequence number at once
constexpr uint8_t kAck = 0x05;      // 4 bytes: input bytes the client has taken out
// Device to client.
constexpr uint8_t kHello = 0x81;        // version (1 byte) + pipe (1 byte); the pipe is open
constexpr uint8_t kBusy = 0x82;         // empty; another client has the pipe (then closed)
constexpr uint8_t kInput = 0x83;        // 1..kInputWindow bytes the device sends
constexpr uint8_t kWriteDone = 0x84;    // result (1 byte) + bytes taken (4 bytes)
constexpr uint8_t kControlDone = 0x85;  // 1 = done, 0 = failed (1 byte) + its output
constexpr uint8_t kPurgeDone = 0x86;    // empty

constexpr size_t kHeaderSize = 9;
constexpr size_t kMaxPayload = 1 << 20;  // longer writes travel as several requests
constexpr size_t kMaxControlData = 64;   // input or output of one control request
constexpr size_t kInputWindow = 64 * 1024;

// Time-outs of a freshly opened pipe, and the longest the device waits for one write.
constexpr uint32_t kDefaultReadMs = 500;
constexpr uint32_t kDefaultWriteMs = 5000;
constexpr uint32_t kMaxWaitMs = 60000;

// kWriteDone results.
constexpr uint8_t kResultDone = 0;
constexpr uint8_t kResultNotReady = 1;
constexpr uint8_t kResultTimeout = 2;
constexpr uint8_t kResultFailed = 3;

inline IoError ResultError(uint8_t result) {
    switch (result) {
        case kResultDone:
            return IoError::kNone;
        case kResultNotReady:
            return IoError::kNotReady;
        case kResultTimeout:
            return IoError::kTimeout;
        default:
            return IoError::kFailed;
    }
}

inline const char* PipeSuffix(Pipe pipe) {
    return pipe == kDisplayPipe ? ".ld" : ".qx";
}

inline std::string SocketPath(const std::string& path, Pipe pipe) {
    return path + PipeSuffix(pipe);
}

inline void PutU32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void PutU16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

// The little-endian number at `at`; the caller has checked the length.
inline uint32_t GetU32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

inline uint16_t GetU16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

inline std::string MakeFrame(uint8_t type, uint32_t seq, std::string_view payload = {}) {
    std::string frame;
    frame.reserve(kHeaderSize + payload.size());
    frame.push_back(static_cast<char>(type));
    PutU32(&frame, seq);
    PutU32(&frame, static_cast<uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

// Whether a payload of `length` bytes is allowed for `type` (false for an unknown type).
inline bool PayloadFits(uint8_t type, size_t length) {
    switch (type) {
        case kWrite:
            return length <= kMaxPayload;
        case kControl:
            return length >= 4 && length <= 4 + kMaxControlData;
        case kPurge:
        case kCancel:
        case kBusy:
        case kPurgeDone:
            return length == 0;
        case kAck:
            return length == 4;
        case kHello:
            return length == 2;
        case kInput:
            return length >= 1 && length <= kInputWindow;
        case kWriteDone:
            return length == 5;
        case kControlDone:
            return length >= 1 && length <= 1 + kMaxControlData;
        default:
            return false;
    }
}

inline bool KnownType(uint8_t type) {
    return (type >= kWrite && type <= kAck) || (type >= kHello && type <= kPurgeDone);
}

struct Frame {
    uint8_t type = 0;
    uint32_t seq = 0;
    std::string_view payload;  // points into the parsed bytes
};

enum class Parse { kFrame, kMore, kBad };

// The frame at the start of `bytes`: kFrame with *frame and its whole size in *size, kMore
// when the bytes end before it does, kBad when its header breaks the rules (decided from
// the header alone, so a bad length never waits for its payload).
inline Parse ParseFrame(std::string_view bytes, Frame* frame, size_t* size) {
    if (bytes.empty()) return Parse::kMore;
    const uint8_t type = static_cast<uint8_t>(bytes[0]);
    if (!KnownType(type)) return Parse::kBad;
    if (bytes.size() < kHeaderSize) return Parse::kMore;
    const uint32_t length = GetU32(bytes, 5);
    if (!PayloadFits(type, length)) return Parse::kBad;
    if (bytes.size() - kHeaderSize < length) return Parse::kMore;
    frame->type = type;
    frame->seq = GetU32(bytes, 1);
    frame->payload = bytes.substr(kHeaderSize, length);
    *size = kHeaderSize + length;
    return Parse::kFrame;
}

// Gathers a stream in pieces and hands out its frames. Holds at most one frame and the
// piece fed last; after a bad frame it stays bad.
class FrameReader {
  public:
    void Feed(const char* data, size_t length) {
        if (bad_) return;
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        buffer_.append(data, length);
    }
    // The next whole frame; its payload stays valid until the next Feed.
    Parse Next(Frame* frame) {
        if (bad_) return Parse::kBad;
        size_t size = 0;
        const Parse p = ParseFrame(std::string_view(buffer_).substr(start_), frame, &size);
        if (p == Parse::kFrame) start_ += size;
        if (p == Parse::kBad) {
            bad_ = true;
            buffer_.clear();
            start_ = 0;
        }
        return p;
    }
    size_t Buffered() const { return buffer_.size() - start_; }
    void Reset() {
        buffer_.clear();
        start_ = 0;
        bad_ = false;
    }

  private:
    std::string buffer_;
    size_t start_ = 0;
    bool bad_ = false;
};

}  // namespace usb::wire
