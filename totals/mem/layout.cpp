/*
 * Encodes, decodes and checks the 32 KB totals window and its journals as pure functions; every
 * window read goes through a caller's HeaderReader, so the plans never touch the window
 * themselves. PlanAllocation and PlanFreeing walk the free list with ReadBlock, which refuses
 * header places outside the block area and any block passed twice. Each returns the directory that
 * must stand afterwards plus the header dwords (Pair) the caller stores. ChainSpans maps a file's
 * byte range to window spans by the same bounded walk. The journal decoders check every offset
 * before returning, and DecodeDevice accepts an image only when its trailing CRC-32 matches.
 */
#include "totals/mem/layout.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "include/kavro_codes.h"
#include "totals/common/le.h"

namespace totals::mem {
namespace {

// The not-enough-room result of PlanAllocation: a full directory, a size of 0, an empty free list,
// or a list that ends before size bytes are found.
constexpr int kNoRoom = 201;

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Each byte is cast to unsigned char before tolower, since a negative char value is
               // undefined there; names of different lengths never match.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The blocks one walk has passed: a chain that comes back to one of them is a cycle.
using Visited = std::bitset<kSignatureAt>;

// Reads the header at offset and checks the block it heads.
int ReadBlock(uint32_t offset, const HeaderReader& read, Header* h, Visited* seen) {
    // The place is checked before the visited bit is tested, which keeps the bit index below
    // kSignatureAt; a block already marked means the chain loops back, reported as a read error
    // like a broken header.
    if (!ValidHeaderAt(offset) || seen->test(offset)) return KAVRO_EHT_READ;
    seen->set(offset);
    if (int rc = read(offset, h)) return rc;
    // A size of 0, or a size running past the signature, fails after the read, so a walk never
    // follows such a block.
    return ValidBlock(offset, h->size) ? 0 : KAVRO_EHT_READ;
}

}  // namespace

std::string Entry::Name() const {
    // If no NUL appears, all 16 bytes are returned.
    const auto end = std::find(name.begin(), name.end(), '\0');
    return std::string(name.begin(), end);
}

// Stops at the first entry with handle 0, so used entries must be packed at the front; an unused
// entry between used ones hides every entry after it.
int Directory::Count() const {
    int n = 0;
    while (n < kMaxFiles && files[n].handle != 0) ++n;
    return n;
}

int Directory::IndexOfHandle(uint32_t handle) const {
    // Handle 0 marks an unused entry, so it never names a file.
    if (handle == 0) return -1;
    for (int i = 0; i < Count(); ++i) {
        if (files[i].handle == handle) return i;
    }
    return -1;
}

int Directory::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(files[i].Name(), name)) return i;
    }
    return -1;
}

std::string EncodeDirectory(const Directory& d) {
    std::string b(kDirectoryBytes, '\0');
    for (int i = 0; i < kMaxFiles; ++i) {
        const Entry& e = d.files[i];
        // Each entry takes 32 bytes at i * 32: the 16 name bytes, then handle, first, occupied and
        // size at +16, +20, +24 and +28.
        const size_t at = static_cast<size_t>(i) * kEntryBytes;
        std::memcpy(&b[at], e.name.data(), kNameBytes);
        SetU32(&b, at + 16, e.handle);
        SetU32(&b, at + 20, e.first);
        SetU32(&b, at + 24, e.occupied);
        SetU32(&b, at + 28, e.size);
    }
    // The free record reuses the entry layout: the head sits in the first-block field and the
    // count in the size field, while the other fields stay zero from the string's initialization.
    SetU32(&b, kFreeRecordAt + 20, d.freeHead);
    SetU32(&b, kFreeRecordAt + 28, d.freeCount);
    return b;
}

// Reads without a length check, so the caller must pass at least kDirectoryBytes bytes, as
// DecodeSystem does after its own size check.
Directory DecodeDirectory(std::string_view b) {
    Directory d;
    for (int i = 0; i < kMaxFiles; ++i) {
        Entry& e = d.files[i];
        const size_t at = static_cast<size_t>(i) * kEntryBytes;
        std::memcpy(e.name.data(), b.data() + at, kNameBytes);
        e.handle = GetU32(b, at + 16);
        e.first = GetU32(b, at + 20);
        e.occupied = GetU32(b, at + 24);
        e.size = GetU32(b, at + 28);
    }
    d.freeHead = GetU32(b, kFreeRecordAt + 20);
    d.freeCount = GetU32(b, kFreeRecordAt + 28);
    return d;
}

Directory FreshDirectory() {
    Directory d;
    d.freeHead = kBlockArea;
    d.freeCount = kFreshFree;
    return d;
}

bool ValidHeaderAt(uint64_t offset) {
    // A 64-bit offset keeps the sum from wrapping; the highest valid place is 32752 - 8 = 32744.
    return offset >= kBlockArea && offset + kHeaderBytes <= kSignatureAt;
}

bool ValidBlock(uint64_t offset, uint64_t size) {
    // ValidHeaderAt runs first, so kSignatureAt - offset - kHeaderBytes cannot underflow; a header
    // at 32700 allows at most 44 data bytes.
    return ValidHeaderAt(offset) && size >= 1 && size <= kSignatureAt - offset - kHeaderBytes;
}

bool ValidDirectory(const Directory& d) {
    if (d.freeHead != 0 && !ValidHeaderAt(d.freeHead)) return false;
    if (d.freeCount > kFreshFree) return false;
    std::set<uint32_t> handles;
    for (int i = 0; i < d.Count(); ++i) {
        const Entry& e = d.files[i];
        if (!ValidHeaderAt(e.first) || e.size < 1 || e.size > kFreshFree) return false;
        // Occupied covers at least one header, so it must be size + 8 or more; 64-bit arithmetic
        // keeps size + 8 from wrapping.
        if (uint64_t{e.occupied} < uint64_t{e.size} + kHeaderBytes) return false;
        // A handle seen twice rejects the whole directory.
        if (!handles.insert(e.handle).second) return false;
    }
    return true;
}

int PlanAllocation(const Directory& d, std::string_view name, uint32_t handle, uint32_t size,
                   const HeaderReader& read, Allocation* out) {
    const int n = d.Count();
    if (n >= kMaxFiles || size == 0 || d.freeHead == 0) return kNoRoom;
    *out = Allocation{};
    out->after = d;
    uint32_t cur = d.freeHead;
    uint32_t need = size;
    Header h;
    Visited seen;
    // Subtracts each block's size from need until one block covers the rest; blocks both bounds
    // the walk and counts headers for occupied.
    for (uint32_t blocks = 1;; ++blocks) {
        if (blocks > kMaxBlocks) return KAVRO_EHT_READ;
        if (int rc = ReadBlock(cur, read, &h, &seen)) return rc;
        if (h.size >= need) {
            out->blocks = blocks;
            break;
        }
        // Earlier blocks are taken whole, keeping their sizes and next links, so the free list's
        // prefix becomes the file's chain from the old head.
        need -= h.size;
        if (h.next == 0) return kNoRoom;
        cur = h.next;
    }
    const uint32_t left = h.size - need;
    // A split needs more than 8 spare bytes, room for a new header plus one data byte; a fresh
    // block of 32424 serving 100 leaves 32324, so a block of 32316 is split off at 320 + 8 + 100 =
    // 428.
    if (left > kHeaderBytes) {
        // The rest of the block becomes a free block of its own.
        const uint32_t split = cur + kHeaderBytes + need;
        out->pairs = {{split, left - kHeaderBytes}, {split + 4, h.next}};
        out->after.freeHead = split;
        // The list loses size data bytes plus 8 for the new header; min keeps a too-low count from
        // wrapping below zero.
        out->after.freeCount = d.freeCount - std::min(d.freeCount, size + kHeaderBytes);
    } else {
        // Too small for a header: the bytes belong to no block, and the count says so.
        out->after.freeHead = h.next;
        // The leftover bytes leave the count along with the file's; when the taken block ended the
        // list, the count is set to 0 outright.
        out->after.freeCount = h.next == 0 ? 0 : d.freeCount - std::min(d.freeCount, size + left);
    }
    // The chain's last block is cut to the bytes it holds and ended; these two pairs come after
    // any split block's header.
    out->pairs.push_back({cur, need});
    out->pairs.push_back({cur + 4, 0});
    Entry& e = out->after.files[n];
    e = Entry{};
    // The name is cut to 15 bytes so the zeroed entry keeps a terminating NUL.
    std::copy_n(name.begin(), std::min(name.size(), kNameBytes - 1), e.name.begin());
    e.handle = handle;
    e.first = d.freeHead;
    e.size = size;
    // Each block in the chain costs one header, so 50 bytes over two blocks occupy 66.
    e.occupied = size + kHeaderBytes * out->blocks;
    return 0;
}

int PlanFreeing(const Directory& d, int index, const HeaderReader& read, Freeing* out) {
    const int n = d.Count();
    // An index outside the used entries is answered with the read error, the same code as a broken
    // header.
    if (index < 0 || index >= n) return KAVRO_EHT_READ;
    *out = Freeing{};
    out->after = d;
    const Entry gone = d.files[index];
    // Later entries move up one place to keep used entries packed, and the last slot is cleared.
    for (int i = index; i + 1 < kMaxFiles; ++i) out->after.files[i] = d.files[i + 1];
    out->after.files[kMaxFiles - 1] = Entry{};
    // The count gains only the file's data size, capped at kFreshFree; the chain's headers are not
    // added back.
    out->after.freeCount = std::min<uint32_t>(kFreshFree, d.freeCount + gone.size);
    if (d.freeHead == 0) {
        out->after.freeHead = gone.first;
        return 0;
    }
    uint32_t cur = d.freeHead;
    Header h;
    Visited seen;
    // Walks to the list's tail, whose next field is the one dword to store; a tail at 700 gets the
    // file's first block through the dword at 704.
    for (uint32_t blocks = 1;; ++blocks) {
        if (blocks > kMaxBlocks) return KAVRO_EHT_READ;
        if (int rc = ReadBlock(cur, read, &h, &seen)) return rc;
        if (h.next == 0) break;
        cur = h.next;
    }
    out->pairs.push_back({cur + 4, gone.first});
    return 0;
}

int ChainSpans(uint32_t first, uint64_t offset, uint64_t count, const HeaderReader& read,
               std::vector<Span>* out) {
    out->clear();
    if (count == 0) return 0;
    uint32_t cur = first;
    Header h;
    Visited seen;
    for (uint32_t blocks = 1; blocks <= kMaxBlocks; ++blocks) {
        if (int rc = ReadBlock(cur, read, &h, &seen)) return rc;
        // Whole blocks lying before offset are skipped; a span starts offset bytes into a block's
        // data and runs to the block's end or to the remaining count.
        if (offset >= h.size) {
            offset -= h.size;
        } else {
            const uint64_t take = std::min<uint64_t>(h.size - offset, count);
            // Data starts 8 bytes past the header, so skipping 8 bytes of a 10-byte block at 320
            // gives a 2-byte span at 336.
            out->push_back(
                {static_cast<uint32_t>(cur + kHeaderBytes + offset), static_cast<uint32_t>(take)});
            count -= take;
            offset = 0;
            if (count == 0) return 0;
        }
        if (h.next == 0) break;
        cur = h.next;
    }
    // Reached when the chain ends, or reaches kMaxBlocks blocks, before count bytes are covered.
    return KAVRO_EHT_READ;
}

std::string CompactedImage(const Directory& d, const std::vector<std::string>& data,
                           Directory* after) {
    // Zero-filling leaves each block's next field at 0 and the unused area at zero.
    std::string image(kSignatureAt, '\0');
    *after = d;
    uint32_t at = kBlockArea;
    // data needs one string per used entry; each file becomes a single block placed right after
    // the previous one, so the old first and occupied values are replaced.
    for (int i = 0; i < d.Count(); ++i) {
        const std::string& bytes = data[static_cast<size_t>(i)];
        const auto size = static_cast<uint32_t>(bytes.size());
        Entry& e = after->files[i];
        e.first = at;
        e.size = size;
        e.occupied = size + kHeaderBytes;
        SetU32(&image, at, size);
        std::memcpy(&image[at + kHeaderBytes], bytes.data(), size);
        at += kHeaderBytes + size;
    }
    const uint32_t rest = kSignatureAt - at;
    // Eight bytes or fewer cannot hold a header and a data byte, so they stay zero and the free
    // list is empty.
    if (rest <= kHeaderBytes) {
        after->freeHead = 0;
        after->freeCount = 0;
    } else {
        after->freeHead = at;
        after->freeCount = rest - kHeaderBytes;
        SetU32(&image, at, after->freeCount);
    }
    // The directory is written last, once every entry and the free record reflect the new layout.
    image.replace(0, kDirectoryBytes, EncodeDirectory(*after));
    return image;
}

std::string EncodeSystem(const SystemJournal& j) {
    std::string b = EncodeDirectory(j.directory);
    for (const Pair& p : j.pairs) {
        const size_t at = b.size();
        b.resize(at + 8);
        SetU32(&b, at, p.offset);
        SetU32(&b, at + 4, p.value);
    }
    return b;
}

bool DecodeSystem(std::string_view b, SystemJournal* out) {
    // A short directory or a partial 8-byte pair rejects the whole journal.
    if (b.size() < kDirectoryBytes || b.size() % 8 != 0) return false;
    SystemJournal j;
    j.directory = DecodeDirectory(b.substr(0, kDirectoryBytes));
    if (!ValidDirectory(j.directory)) return false;
    for (size_t at = kDirectoryBytes; at < b.size(); at += 8) {
        const Pair p{GetU32(b, at), GetU32(b, at + 4)};
        // The dword's 4 bytes must also lie in the block area: 32750 fails because 32750 + 4
        // passes 32752.
        if (p.offset < kBlockArea || uint64_t{p.offset} + 4 > kSignatureAt) return false;
        j.pairs.push_back(p);
    }
    *out = std::move(j);
    return true;
}

std::string EncodeFile(const FileJournal& j) {
    std::string b(16, '\0');
    SetU32(&b, 0, j.kind);
    SetU32(&b, 4, j.first);
    SetU32(&b, 8, j.offset);
    SetU32(&b, 12, j.count);
    return b + j.data;
}

bool DecodeFile(std::string_view b, FileJournal* out) {
    // A write of 0 bytes, 16 in all, is rejected along with anything shorter.
    if (b.size() < 17) return false;
    FileJournal j;
    j.kind = GetU32(b, 0);
    j.first = GetU32(b, 4);
    j.offset = GetU32(b, 8);
    j.count = GetU32(b, 12);
    // A fill carries exactly one byte and a write exactly count bytes, compared in 64 bits so a
    // huge count cannot wrap.
    if (j.kind != 0 ? b.size() != 17 : b.size() != 16 + uint64_t{j.count}) return false;
    if (!ValidHeaderAt(j.first) || uint64_t{j.offset} + j.count > kFreshFree) return false;
    j.data.assign(b.substr(16));
    *out = std::move(j);
    return true;
}

uint32_t Crc32(std::string_view bytes) {
    // The table is built once, on first call; 0u - (c & 1) is all ones when the low bit is set, so
    // the reflected polynomial is XORed in only then.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) crc = (crc >> 8) ^ table[(crc ^ static_cast<uint8_t>(c)) & 0xFF];
    return ~crc;
}

std::string EncodeDevice(std::string_view image) {
    std::string b(image);
    // The image is padded with zeros or cut to exactly kWindowBytes before the CRC is computed and
    // appended.
    b.resize(kWindowBytes + 4, '\0');
    SetU32(&b, kWindowBytes, Crc32(b.substr(0, kWindowBytes)));
    return b;
}

std::optional<std::string> DecodeDevice(std::string_view b) {
    // Bytes after the CRC are ignored.
    if (b.size() < kWindowBytes + 4) return std::nullopt;
    const std::string_view image = b.substr(0, kWindowBytes);
    if (Crc32(image) != GetU32(b, kWindowBytes)) return std::nullopt;
    return std::string(image);
}

std::string CheckBytes(std::string_view text) {
    std::string b(text.substr(0, kSignatureBytes));
    b.resize(kSignatureBytes, '\0');
    return b;
}

SignatureState JudgeSignature(std::string_view area, const std::optional<std::string>& stored) {
    const std::string_view sig(kSignature, kSignatureBytes);
    // An exact match wins before the stored text is consulted.
    if (area == sig) return SignatureState::kValid;
    if (!stored || area.size() != kSignatureBytes) return SignatureState::kFormat;
    const std::string text = CheckBytes(*stored);
    // Each position may hold the signature's byte or the text's, so any mix left by one being
    // written over the other still counts as restorable.
    for (size_t i = 0; i < kSignatureBytes; ++i) {
        if (area[i] != sig[i] && area[i] != text[i]) return SignatureState::kFormat;
    }
    return SignatureState::kRestore;
}

std::string HexListing(std::string_view image) {
    std::string out;
    // Each line is 71 bytes: 5 for the offset and colon, 48 for the hex bytes and separators, 16
    // characters, and CR LF.
    out.reserve(image.size() / 16 * 71);
    char cell[8];
    // Only whole 16-byte rows are listed; a trailing partial row is dropped.
    for (size_t at = 0; at + 16 <= image.size(); at += 16) {
        std::snprintf(cell, sizeof cell, "%04x:", static_cast<unsigned>(at));
        out += cell;
        for (size_t j = 0; j < 16; ++j) {
            std::snprintf(cell, sizeof cell, "%02x", static_cast<uint8_t>(image[at + j]));
            out += cell;
            // A dash splits the row's halves, and the space after the last byte separates the hex
            // from the characters.
            out += j == 7 ? '-' : ' ';
        }
        for (size_t j = 0; j < 16; ++j) {
            const auto c = static_cast<uint8_t>(image[at + j]);
            // Bytes outside printable ASCII show as a dot.
            out += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace totals::mem
