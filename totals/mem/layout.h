// The memory hard totals' formats, as pure functions: the 32 KB window's directory, free
// record, blocks and signature; the three journal files; the allocation and freeing
// plans; the chain walk; the signature check; the hex listing.
//
// Window (little-endian u32 fields):
//   0..287       9 entries of 32 bytes {name[16] (NUL-ended, <= 10 characters), handle
//                (0: unused), first block, occupied (size + 8 per block), size}, used
//                entries first
//   288..319     the free record {0[16], 0, free head (0: none), 0, free count}
//   320..32751   blocks {data size, next (0: end of chain), data}
//   32752..32767 the signature "TR-740HardTotals"
//
// Journals (named by a prefix and the file's name):
//   SYSTEM.TOT   the 320-byte directory as it must stand after the operation, then
//                {offset, value} pairs of block-header dwords to store
//   FILEd.TOT    {kind (nonzero: fill), first block, offset, count}, then the fill byte
//                (17 bytes in all) or the count bytes to write (16 + count)
//   DEVICE.TOT   a 32768-byte image of the window before a compaction, then the CRC-32
//                of the image (4 bytes LE): an image without a matching CRC is torn and
//                never restored
//
// Every offset taken from a window or a journal is checked before it is followed or
// written, and every walk of a chain stops after kMaxBlocks blocks, so a corrupted
// window or journal gives an error code instead of a hang or an access outside; a walk
// that comes back to a block it passed is a cycle and fails too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace totals::mem {

constexpr uint32_t kWindowBytes = 32768;
constexpr uint32_t kEntryBytes = 32;
constexpr int kMaxFiles = 9;
constexpr uint32_t kFreeRecordAt = 288;
constexpr uint32_t kDirectoryBytes = 320;  // the entries and the free record
constexpr uint32_t kBlockArea = 320;
constexpr uint32_t kSignatureAt = 32752;
constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kFreshFree = kSignatureAt - kBlockArea - kHeaderBytes;  // 32424
constexpr uint32_t kTotalsSize = kFreshFree + kHeaderBytes;                // 32432
// No chain can have more blocks than headers fit in the block area.
constexpr uint32_t kMaxBlocks = (kSignatureAt - kBlockArea) / kHeaderBytes;  // 4054
constexpr size_t kSignatureBytes = 16;
inline constexpr char kSignature[] = "TR-740HardTotals";  // 16 characters, stored unended
constexpr size_t kNameBytes = 16;

struct Entry {
    std::array<char, kNameBytes> name{};
    uint32_t handle = 0;
    uint32_t first = 0;
    uint32_t occupied = 0;
    uint32_t size = 0;
    std::string Name() const;  // up to the first NUL
    bool operator==(const Entry&) const = default;
};

struct Directory {
    std::array<Entry, kMaxFiles> files{};
    uint32_t freeHead = 0;
    uint32_t freeCount = 0;
    bool operator==(const Directory&) const = default;

    // The number of leading entries in use.
    int Count() const;
    // The index of the used entry with this handle, or -1.
    int IndexOfHandle(uint32_t handle) const;
    // The index of the used entry named name (ASCII case ignored), or -1.
    int IndexOfName(std::string_view name) const;
};

// The 320 bytes of a directory and back (fields the format keeps zero are written zero
// and not read).
std::string EncodeDirectory(const Directory& d);
Directory DecodeDirectory(std::string_view bytes320);
Directory FreshDirectory();

// Whether a block of `size` data bytes may sit at `offset`: its header and data inside
// the block area, nothing before it, and a size of at least 1.
bool ValidBlock(uint64_t offset, uint64_t size);
// Whether a header may sit at `offset` (its 8 bytes inside the block area).
bool ValidHeaderAt(uint64_t offset);
// Whether the used entries point at valid blocks, the free head is 0 or a valid header
// place, and the occupied bytes fit: what every operation checks before trusting the
// directory.
bool ValidDirectory(const Directory& d);

struct Header {
    uint32_t size = 0;
    uint32_t next = 0;
};
// Reads the header at a window offset; 0 or the extended error code.
using HeaderReader = std::function<int(uint32_t offset, Header* out)>;

// A dword the plans store: value at window offset (a block header's field).
struct Pair {
    uint32_t offset = 0;
    uint32_t value = 0;
    bool operator==(const Pair&) const = default;
};

// ---- Plans ----

// Creating file n (= d.Count()) of `size` bytes named `name` with `handle`: the
// directory after it, the header dwords to store (the split-off free block's header when
// there is one, then always last the two of the chain's last block) and the chain's
// block count.
struct Allocation {
    Directory after;
    std::vector<Pair> pairs;
    uint32_t blocks = 0;
};
// 0, 201 (not enough free blocks) or 40003 (a header that cannot be read or breaks the
// format: outside the block area, size 0, a chain longer than kMaxBlocks). The plans and
// the walk answer 40003 for a broken header alike.
int PlanAllocation(const Directory& d, std::string_view name, uint32_t handle, uint32_t size,
                   const HeaderReader& read, Allocation* out);

// Deleting entry `index`: the directory after it (later entries move up, the file's size
// back to the free count) and the pair that appends the file's chain to the free list
// (none when the list was empty).
struct Freeing {
    Directory after;
    std::vector<Pair> pairs;
};
int PlanFreeing(const Directory& d, int index, const HeaderReader& read, Freeing* out);

// The window ranges holding `count` bytes at `offset` of the chain from `first`.
struct Span {
    uint32_t at = 0;  // window offset
    uint32_t bytes = 0;
};
int ChainSpans(uint32_t first, uint64_t offset, uint64_t count, const HeaderReader& read,
               std::vector<Span>* out);

// A compacted window's image: the files of `d` laid out from kBlockArea in directory
// order, one block each, with `data[i]` the bytes of entry i; the rest of the block area
// zero with one free block when 9 bytes or more remain. Only the first kSignatureAt
// bytes are given; the signature area is left to the caller.
std::string CompactedImage(const Directory& d, const std::vector<std::string>& data,
                           Directory* after);

// ---- Journals ----

struct SystemJournal {
    Directory directory;
    std::vector<Pair> pairs;
};
std::string EncodeSystem(const SystemJournal& j);
// Valid: at least 320 bytes, a multiple of 8, a directory ValidDirectory accepts and
// every pair's dword a block header field (inside the block area).
bool DecodeSystem(std::string_view bytes, SystemJournal* out);

struct FileJournal {
    uint32_t kind = 0;  // nonzero: fill with data[0]; 0: write data
    uint32_t first = 0;
    uint32_t offset = 0;
    uint32_t count = 0;
    std::string data;
};
std::string EncodeFile(const FileJournal& j);
// Valid: a fill of exactly 17 bytes or a write of 16 + count bytes, a first block that is
// a valid header place, and offset + count within the block area's size.
bool DecodeFile(std::string_view bytes, FileJournal* out);

std::string EncodeDevice(std::string_view image32768);
// The image of a DEVICE.TOT whose CRC matches, or nullopt (short, torn, unchecked).
std::optional<std::string> DecodeDevice(std::string_view bytes);

uint32_t Crc32(std::string_view bytes);

// ---- Signature and listing ----

// The 16 bytes of a stored health-check text: its first 16 characters, NUL-padded.
std::string CheckBytes(std::string_view text);

enum class SignatureState { kValid, kRestore, kFormat };
// What the window check makes of the signature area: the signature (valid); an area
// whose every byte is the signature's or the stored text's (a health check done or cut
// off, or a restore cut off: restore it); anything else, or any area but the signature
// when no text is stored (format).
SignatureState JudgeSignature(std::string_view area16, const std::optional<std::string>& stored);

// The listing of a window image: one 71-byte line per 16 bytes.
std::string HexListing(std::string_view image);

}  // namespace totals::mem
