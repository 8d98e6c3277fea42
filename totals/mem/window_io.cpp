/*
 * Reads, writes and fills byte ranges of a mapped window through the WindowAccess and handle that
 * WindowIo holds. Each range is checked with InWindow before any access. Split then walks the
 * range so that the access gets single bytes at the unaligned edges and whole dwords in between,
 * with dwords addressed by index. Dword values are packed and unpacked with the lowest address in
 * the low byte. ReadHeader and Store build on Read and Write to read two 32-bit fields or write
 * one.
 */
#include "totals/mem/window_io.h"

#include "include/kavro_codes.h"
#include "totals/common/le.h"

namespace totals::mem {
namespace {

using totals::window::InWindow;

// Runs byteFn for the unaligned head and tail bytes and dwordFn for the aligned middle.
template <class ByteFn, class DwordFn>
int Split(uint32_t offset, uint32_t count, ByteFn byteFn, DwordFn dwordFn) {
    // Example: offset 6 and count 9 give end 15, so bytes 6 and 7 go singly, one dword covers 8 to
    // 11, and bytes 12, 13 and 14 go singly.
    uint32_t at = offset;
    const uint32_t end = offset + count;
    while (at < end && at % 4 != 0) {
        if (!byteFn(at)) return 1;
        ++at;
    }
    // The first loop stops at or before end, so end - at cannot wrap here.
    while (end - at >= 4) {
        if (!dwordFn(at)) return 1;
        at += 4;
    }
    while (at < end) {
        if (!byteFn(at)) return 1;
        ++at;
    }
    return 0;
}

}  // namespace

int WindowIo::Read(uint32_t offset, uint32_t count, std::string* out) const {
    if (!InWindow(offset, count)) return KAVRO_EHT_READ;
    // The string is sized first so each callback writes its slot at at - offset; after a failure
    // it holds the bytes read so far, with zeros after them.
    out->assign(count, '\0');
    char* p = out->data();
    const int rc = Split(
        offset, count,
        [&](uint32_t at) {
            uint8_t b = 0;
            if (access_->UioPeekByte(handle_, at, &b) != 0) return false;
            p[at - offset] = static_cast<char>(b);
            return true;
        },
        [&](uint32_t at) {
            uint32_t v = 0;
            // The dword call takes the dword index at / 4, not a byte offset; byte i of the result
            // comes from bits 8*i to 8*i+7 of v.
            if (access_->UioPeekDword(handle_, at / 4, &v) != 0) return false;
            for (int i = 0; i < 4; ++i)
                p[at - offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            return true;
        });
    return rc == 0 ? 0 : KAVRO_EHT_READ;
}

int WindowIo::Write(uint32_t offset, std::string_view bytes) const {
    if (!InWindow(offset, bytes.size())) return KAVRO_EHT_WRITE;
    const char* p = bytes.data();
    const int rc = Split(
        offset, static_cast<uint32_t>(bytes.size()),
        [&](uint32_t at) {
            return access_->UioPokeByte(handle_, at, static_cast<uint8_t>(p[at - offset])) == 0;
        },
        [&](uint32_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= uint32_t{static_cast<uint8_t>(p[at - offset + i])} << (8 * i);
            return access_->UioPokeDword(handle_, at / 4, v) == 0;
        });
    return rc == 0 ? 0 : KAVRO_EHT_WRITE;
}

int WindowIo::Fill(uint32_t offset, uint32_t count, uint8_t value) const {
    if (!InWindow(offset, count)) return KAVRO_EHT_WRITE;
    // Example: value 0xAB gives 0xABABABAB, so one dword write stores the same bytes as four byte
    // writes.
    const uint32_t dword = value * 0x01010101u;
    const int rc = Split(
        offset, count, [&](uint32_t at) { return access_->UioPokeByte(handle_, at, value) == 0; },
        [&](uint32_t at) { return access_->UioPokeDword(handle_, at / 4, dword) == 0; });
    return rc == 0 ? 0 : KAVRO_EHT_WRITE;
}

int WindowIo::ReadHeader(uint32_t offset, Header* out) const {
    std::string b;
    // Read's failure code is returned unchanged; on success size comes from bytes 0 to 3 and next
    // from bytes 4 to 7.
    if (int rc = Read(offset, kHeaderBytes, &b)) return rc;
    out->size = GetU32(b, 0);
    out->next = GetU32(b, 4);
    return 0;
}

int WindowIo::Store(const Pair& p) const {
    std::string b;
    // The buffer starts empty, so it holds only the four bytes of p.value, and those are written
    // at p.offset.
    PutU32(&b, p.value);
    return Write(p.offset, b);
}

}  // namespace totals::mem
