// The window's formats and plans as pure functions: the golden allocation of a fresh
// window, split and no-split allocations in a fragmented free list, freeing, chain walks
// over corrupted headers, the journal validity table, the signature judgement, the
// compacted image and the hex listing.
#include "totals/mem/layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "include/kavro_codes.h"

namespace totals::mem {
namespace {

// Headers kept in a map, standing in for the window.
struct Headers {
    // An offset missing from the map reads as a zero header, which ValidBlock rejects, so a
    // missing header acts like a broken one.
    std::map<uint32_t, Header> at;
    HeaderReader Reader() const {
        // The lambda holds this, so the Headers must outlive the reader; every read reports
        // success, leaving all failures to the layout checks.
        return [this](uint32_t offset, Header* h) {
            auto it = at.find(offset);
            *h = it == at.end() ? Header{} : it->second;
            return 0;
        };
    }
};

// One fresh block of 32424 at 320 serving 100 bytes leaves 32324, more than 8, so a free block of
// 32316 splits off at 428; the count drops by 100 + 8 and the file occupies 108.
TEST(MemLayout, FreshWindowCreate100IsTheGoldenAllocation) {
    Headers w;
    w.at[320] = {kFreshFree, 0};
    Allocation a;
    ASSERT_EQ(PlanAllocation(FreshDirectory(), "DAY", 77, 100, w.Reader(), &a), 0);
    const Entry& e = a.after.files[0];
    EXPECT_EQ(e.Name(), "DAY");
    EXPECT_EQ(e.handle, 77u);
    EXPECT_EQ(e.first, 320u);
    EXPECT_EQ(e.occupied, 108u);
    EXPECT_EQ(e.size, 100u);
    EXPECT_EQ(a.after.freeHead, 428u);
    EXPECT_EQ(a.after.freeCount, 32316u);
    // The split-off free block's header first, then the file's own.
    const std::vector<Pair> pairs = {{428, 32316}, {432, 0}, {320, 100}, {324, 0}};
    EXPECT_EQ(a.pairs, pairs);
}

TEST(MemLayout, AllocationInAFragmentedFreeList) {
    // Free list 320 (40) -> 400 (100) -> 600 (50): 190 free bytes.
    Headers w;
    w.at[320] = {40, 400};
    w.at[400] = {100, 600};
    w.at[600] = {50, 0};
    Directory d;
    d.freeHead = 320;
    d.freeCount = 190;
    // Each case gives, for one size, the expected pairs, free head, free count and occupied bytes.
    struct Case {
        uint32_t size;
        std::vector<Pair> pairs;
        uint32_t head, count, occupied;
    } cases[] = {
        // 40 from the first block, 10 of the second, whose rest (90) is split off.
        {50, {{418, 82}, {422, 600}, {400, 10}, {404, 0}}, 418, 82 + 50, 66},
        // 40 + 95: the second block's 5 left bytes are too few for a header and go to
        // no block; the count drops by them too and equals the free blocks' bytes.
        {135, {{400, 95}, {404, 0}}, 600, 50, 151},
        // Exactly the first block: no split (0 left).
        {40, {{320, 40}, {324, 0}}, 400, 150, 48},
        // All of it: the list ends empty.
        {190, {{600, 50}, {604, 0}}, 0, 0, 214},
    };
    // Every case starts from the same directory and headers, since the plan only reads them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Allocation a;
        ASSERT_EQ(PlanAllocation(d, "F", 1, c.size, w.Reader(), &a), 0);
        EXPECT_EQ(a.pairs, c.pairs);
        EXPECT_EQ(a.after.freeHead, c.head);
        EXPECT_EQ(a.after.freeCount, c.count);
        EXPECT_EQ(a.after.files[0].occupied, c.occupied);
        // The file's chain always begins at the old free head.
        EXPECT_EQ(a.after.files[0].first, 320u);
    }
    Allocation a;
    // One byte more than the list's 190: the walk ends at next 0 and reports no room.
    EXPECT_EQ(PlanAllocation(d, "F", 1, 191, w.Reader(), &a), 201);
}

TEST(MemLayout, NoRoomAndBrokenFreeLists) {
    Headers w;
    w.at[320] = {kFreshFree, 0};
    Directory full = FreshDirectory();
    // Nine nonzero handles fill every slot, so Count reaches kMaxFiles.
    for (int i = 0; i < kMaxFiles; ++i) full.files[i].handle = static_cast<uint32_t>(i + 1);
    Allocation a;
    EXPECT_EQ(PlanAllocation(full, "X", 99, 1, w.Reader(), &a), 201) << "a tenth file";
    Directory empty;  // free head 0: no header at offset 0 is ever read
    EXPECT_EQ(PlanAllocation(empty, "X", 1, 1, w.Reader(), &a), 201);

    struct Case {
        const char* what;
        std::map<uint32_t, Header> headers;
        uint32_t head;
    } broken[] = {
        {"a cycle", {{320, {8, 320}}}, 320},
        {"a longer cycle", {{320, {8, 400}}, {400, {8, 320}}}, 320},
        {"a zero size", {{320, {0, 400}}, {400, {100, 0}}}, 320},
        {"a next outside the block area", {{320, {8, 32760}}}, 320},
        {"a size past the signature", {{320, {40000, 0}}}, 320},
        {"a head inside the directory", {{16, {100, 0}}}, 16},
    };
    // Each broken list must fail both the allocation walk and the chain walk with the read error
    // rather than loop or read outside: the visited set catches the cycles, ValidBlock the zero
    // and oversized sizes, ValidHeaderAt the outside next and the head in the directory.
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        Headers h{c.headers};
        Directory d;
        d.freeHead = c.head;
        d.freeCount = 30000;
        EXPECT_EQ(PlanAllocation(d, "X", 1, 1000, h.Reader(), &a), KAVRO_EHT_READ);
        std::vector<Span> spans;
        EXPECT_EQ(ChainSpans(c.head, 0, 1000, h.Reader(), &spans), KAVRO_EHT_READ);
    }
}

TEST(MemLayout, FreeingMovesLaterEntriesUpAndAppendsTheChain) {
    Headers w;
    w.at[500] = {60, 700};
    w.at[700] = {30, 0};
    Directory d;
    // Three 20-byte files of one block each, at 320, 360 and 400.
    for (int i = 0; i < 3; ++i) {
        d.files[i].name[0] = static_cast<char>('A' + i);
        d.files[i].handle = static_cast<uint32_t>(10 + i);
        d.files[i].first = 320 + 40 * static_cast<uint32_t>(i);
        d.files[i].size = 20;
        d.files[i].occupied = 28;
    }
    d.freeHead = 500;
    d.freeCount = 90;
    Freeing f;
    // Freeing A appends its chain at 320 to the tail at 700 through the dword at 704, and the
    // count rises by 20 to 110.
    ASSERT_EQ(PlanFreeing(d, 0, w.Reader(), &f), 0);
    EXPECT_EQ(f.after.Count(), 2);
    EXPECT_EQ(f.after.files[0].Name(), "B");
    EXPECT_EQ(f.after.files[1].Name(), "C");
    EXPECT_EQ(f.after.files[2], Entry{});
    EXPECT_EQ(f.after.freeCount, 110u);
    EXPECT_EQ(f.after.freeHead, 500u);
    EXPECT_EQ(f.pairs, (std::vector<Pair>{{704, 320}}));

    d.freeHead = 0;  // an empty list: the chain becomes the list
    // The same Freeing is reused because the plan resets it; with an empty list, C's first block,
    // 400, becomes the head.
    ASSERT_EQ(PlanFreeing(d, 2, w.Reader(), &f), 0);
    EXPECT_EQ(f.after.freeHead, 400u);
    EXPECT_TRUE(f.pairs.empty());
}

TEST(MemLayout, ChainSpansCrossBlocks) {
    Headers w;
    w.at[320] = {10, 500};
    w.at[500] = {6, 401};  // an odd place, as splits leave them
    w.at[401] = {20, 0};
    std::vector<Span> spans;
    // Offset 8, 12 bytes: 2 from the first block's data at 320 + 8 + 8, all 6 of the second at
    // 508, and 4 from the third at 401 + 8.
    ASSERT_EQ(ChainSpans(320, 8, 12, w.Reader(), &spans), 0);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].at, 336u);
    EXPECT_EQ(spans[0].bytes, 2u);
    EXPECT_EQ(spans[1].at, 508u);
    EXPECT_EQ(spans[1].bytes, 6u);
    EXPECT_EQ(spans[2].at, 409u);
    EXPECT_EQ(spans[2].bytes, 4u);
    // The chain holds 36 bytes, so 30 + 7 runs past its end.
    EXPECT_EQ(ChainSpans(320, 30, 7, w.Reader(), &spans), KAVRO_EHT_READ) << "past the chain";
    // A zero count returns at once with spans cleared, before any header is read.
    EXPECT_EQ(ChainSpans(320, 5, 0, w.Reader(), &spans), 0);
    EXPECT_TRUE(spans.empty());
}

// Little-endian, matching the window's u32 fields.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

TEST(MemLayout, JournalValidity) {
    const std::string dir = EncodeDirectory(FreshDirectory());
    Directory badHead = FreshDirectory();
    badHead.freeHead = 40;
    struct SystemCase {
        std::string bytes;
        bool valid;
    } system[] = {
        {"", false},
        {dir.substr(0, 319), false},
        {dir, true},
        {dir + U32(400), false},             // 324: a partial pair
        {dir + U32(400) + U32(7), true},     // 328: one pair
        {dir + U32(100) + U32(7), false},    // a pair inside the directory
        {dir + U32(32750) + U32(7), false},  // a pair running into the signature
        {EncodeDirectory(badHead), false},   // a free head inside the directory
    };
    // Of the sizes, 319 is short, 324 leaves half a pair, and 328 holds one pair; offset 100 lies
    // in the directory and 32750 + 4 passes 32752.
    for (const auto& c : system) {
        SCOPED_TRACE(c.bytes.size());
        SystemJournal j;
        EXPECT_EQ(DecodeSystem(c.bytes, &j), c.valid);
    }

    auto file = [](uint32_t kind, uint32_t first, uint32_t offset, uint32_t count,
                   const std::string& data) {
        return U32(kind) + U32(first) + U32(offset) + U32(count) + data;
    };
    struct FileCase {
        const char* what;
        std::string bytes;
        bool valid;
    } files[] = {
        {"16 bytes", file(0, 320, 0, 0, ""), false},
        {"a fill of 17", file(1, 320, 0, 100, "\x5A"), true},
        {"a write of 16 + count", file(0, 320, 4, 3, "abc"), true},
        {"a write with a wrong count", file(0, 320, 4, 5, "abc"), false},
        {"a fill of 18", file(1, 320, 0, 100, "\x5A\x5A"), false},
        {"a first block in the directory", file(1, 8, 0, 100, "\x00"), false},
        {"an offset past the block area", file(1, 320, 32430, 100, "\x00"), false},
    };
    // The 16-byte write of count 0 falls under the 17-byte minimum, 8 is not a header place, and
    // 32430 + 100 exceeds the block area's 32424 bytes.
    for (const auto& c : files) {
        SCOPED_TRACE(c.what);
        FileJournal j;
        EXPECT_EQ(DecodeFile(c.bytes, &j), c.valid);
    }

    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u) << "the standard CRC-32's check value";
    const std::string image(kWindowBytes, '\x11');
    const std::string device = EncodeDevice(image);
    EXPECT_EQ(DecodeDevice(device), image);
    // The bare image is 4 bytes short of an image plus its CRC.
    EXPECT_EQ(DecodeDevice(image), std::nullopt) << "no CRC: unchecked";
    EXPECT_EQ(DecodeDevice(device.substr(0, 32767)), std::nullopt) << "short";
    std::string torn = device;
    // Changing one image byte breaks the stored CRC.
    torn[20000] = '\0';
    EXPECT_EQ(DecodeDevice(torn), std::nullopt) << "torn";
    EXPECT_EQ(DecodeDevice(device + "trailing"), image) << "trailing bytes are allowed";
}

TEST(MemLayout, SignatureJudgement) {
    const std::string sig(kSignature, kSignatureBytes);
    std::string mixed = sig;
    mixed.replace(0, 3, "abc");  // a test of "abc" cut off after its third byte
    // The text's first 8 bytes, "abc" and five NULs, followed by the signature's last 8.
    std::string half = CheckBytes("abc");
    half.replace(8, 8, sig.substr(8));  // a restore cut off half way
    struct Case {
        const char* what;
        std::string area;
        std::optional<std::string> stored;
        SignatureState state;
    } cases[] = {
        {"the signature", sig, std::nullopt, SignatureState::kValid},
        {"the test text", CheckBytes("abc"), "abc", SignatureState::kRestore},
        {"a test cut off", mixed, "abc", SignatureState::kRestore},
        {"a restore cut off", half, "abc", SignatureState::kRestore},
        {"random memory", std::string(16, '\x37'), "abc", SignatureState::kFormat},
        {"no stored text", CheckBytes("abc"), std::nullopt, SignatureState::kFormat},
        {"zeros without a stored text", std::string(16, '\0'), std::nullopt,
         SignatureState::kFormat},
        {"the text a prefix only", CheckBytes("abcdef"), "abc", SignatureState::kFormat},
        {"sixteen characters", "0123456789ABCDEF", "0123456789ABCDEFGH", SignatureState::kRestore},
    };
    // Every byte of mixed and half matches one source; in the prefix case byte 3 is 'd', which
    // neither the signature nor NUL-padded "abc" holds; CheckBytes cuts the 18-character text to
    // 16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeSignature(c.area, c.stored), c.state);
    }
}

TEST(MemLayout, CompactedImageLaysFilesOutInOrder) {
    Directory d = FreshDirectory();
    // Old first and occupied values are ignored; the layout follows the data strings: 320 + 8 + 14
    // = 342, then 342 + 8 + 3 = 353 for the free block.
    d.files[0] = {{'A'}, 5, 900, 30, 14};
    d.files[1] = {{'B'}, 6, 400, 11, 3};
    Directory after;
    const std::string image = CompactedImage(d, {"0123456789abcd", "xyz"}, &after);
    ASSERT_EQ(image.size(), kSignatureAt);
    EXPECT_EQ(after.files[0].first, 320u);
    EXPECT_EQ(after.files[0].occupied, 22u);
    EXPECT_EQ(after.files[1].first, 342u);
    EXPECT_EQ(after.files[1].occupied, 11u);
    EXPECT_EQ(after.freeHead, 353u);
    EXPECT_EQ(after.freeCount, kSignatureAt - 353 - 8);
    EXPECT_EQ(image.substr(320, 22), U32(14) + U32(0) + "0123456789abcd");
    EXPECT_EQ(image.substr(342, 11), U32(3) + U32(0) + "xyz");
    EXPECT_EQ(image.substr(353, 8), U32(after.freeCount) + U32(0));
    EXPECT_EQ(image.substr(0, kDirectoryBytes), EncodeDirectory(after));

    // Fewer than 9 bytes left: no free block.
    Directory tight = FreshDirectory();
    // A file of kFreshFree - 8 bytes ends at 32744, leaving only 8 bytes, too few for a free
    // block.
    tight.files[0] = {{'T'}, 1, 320, kFreshFree - 8, kFreshFree - 8};
    ASSERT_EQ(CompactedImage(tight, {std::string(kFreshFree - 8, 'x')}, &after).size(),
              kSignatureAt);
    EXPECT_EQ(after.freeHead, 0u);
    EXPECT_EQ(after.freeCount, 0u);
}

TEST(MemLayout, HexListingOfAFreshWindow) {
    std::string image(kWindowBytes, '\0');
    image.replace(0, kDirectoryBytes, EncodeDirectory(FreshDirectory()));
    image.replace(320, 4, U32(kFreshFree));
    image.replace(kSignatureAt, kSignatureBytes, kSignature);
    const std::string listing = HexListing(image);
    // 32768 / 16 = 2048 lines of 71 bytes.
    ASSERT_EQ(listing.size(), 2048u * 71);
    for (size_t at = 0; at < listing.size(); at += 71) {
        ASSERT_EQ(listing.substr(at + 69, 2), "\r\n") << at;
    }
    EXPECT_EQ(listing.substr(0, 71),
              "0000:00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00 ................\r\n");
    // Row 20 is offset 320, the fresh free block's header holding kFreshFree in little-endian
    // order.
    EXPECT_EQ(listing.substr(20 * 71, 71),
              "0140:a8 7e 00 00 00 00 00 00-00 00 00 00 00 00 00 00 .~..............\r\n");
    // The last row, at 32752, holds the signature, printable throughout.
    EXPECT_EQ(listing.substr(2047 * 71, 71),
              "7ff0:54 52 2d 37 34 30 48 61-72 64 54 6f 74 61 6c 73 TR-740HardTotals\r\n");
}

}  // namespace
}  // namespace totals::mem
