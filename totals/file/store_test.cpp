// The file totals store on the in-memory file system: the exact bytes it leaves, the
// range checks of Read and Write, refusals, claims, the space figures and what recovery
// makes of every kind of journal and index it may find.
#include "totals/file/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "totals/common/fault_fs.h"
#include "totals/common/power_loss_fs.h"

namespace totals::file {
namespace {

// The folder every Store in these tests is given; Put and Tree build their paths under it.
const std::string kRoot = "/KAVROHARDTOTALS";

// Lowest byte first, so U32(0x01020304) gives the bytes 04 03 02 01; the expected index and
// journal bytes below are built from it.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// One 16-byte index record as it is expected on disk: the four fields in this order, each as U32.
// Rec(5) is the byte 5 followed by fifteen zero bytes.
std::string Rec(uint32_t n, uint32_t busy = 0, uint32_t claim = 0, uint32_t count = 0) {
    return U32(n) + U32(busy) + U32(claim) + U32(count);
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Tree(TotalsFs& fs) {
    // A failed listing gives an empty map, so a test comparing against it fails instead of
    // crashing.
    std::vector<std::string> names;
    std::map<std::string, std::string> out;
    if (fs.List(kRoot, &names) < 0) return out;
    for (const std::string& name : names) {
        int fd = fs.Open(kRoot + "/" + name, O_RDONLY, 0);
        // Each file is read with one Pread of at most 65536 bytes, so anything larger is cut; the
        // files in these tests are far smaller.
        std::string bytes(1 << 16, '\0');
        int64_t n = fs.Pread(fd, bytes.data(), bytes.size(), 0);
        fs.Close(fd);
        // A failed read counts as an empty file rather than a resize to a huge size.
        bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
        out[name] = bytes;
    }
    return out;
}

// Truncates or creates the file. An empty string leaves an empty file without any write. A failing
// ASSERT here returns only from Put, not from the calling test.
void Put(TotalsFs& fs, const std::string& name, const std::string& bytes) {
    int fd = fs.Open(kRoot + "/" + name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
        ASSERT_EQ(fs.Pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<int64_t>(bytes.size()));
    }
    fs.Close(fd);
}

// fs is declared before store, so it is built first and the pointer the store gets already points
// to a live object; swapping the two members would break that. The constructor attaches at once,
// and alone must be true because no other Store uses this fs yet.
struct Fixture {
    PowerLossFs fs;
    Store store{&fs, kRoot, 7};
    Fixture() {
        bool alone = false;
        EXPECT_TRUE(store.Attach(&alone).ok());
        EXPECT_TRUE(alone);
    }
    // A failed create is only recorded by EXPECT_EQ, so the test goes on with number 0.
    uint32_t Make(const std::string& name, int32_t size) {
        uint32_t n = 0;
        EXPECT_EQ(store.Create(name, size, &n), Result{});
        return n;
    }
};

// Creates three files, then writes into A, renames B and deletes C. The tree must hold exactly the
// two lock files, the index and the data files of A and B.
TEST(StoreTest, GoldenTreeAfterCreateWriteRenameDelete) {
    Fixture f;
    uint32_t a = f.Make("A", 10);
    uint32_t b = f.Make("B", 3);
    uint32_t c = f.Make("C", 1);
    // The length 3 is needed: without it the embedded NUL would end the string after "x".
    ASSERT_EQ(f.store.Write(a, 2, std::string("x\0y", 3), 1), Result{});
    ASSERT_EQ(f.store.Rename(b, "Bee", 1), Result{});
    ASSERT_EQ(f.store.Delete("C", 1), Result{});

    // The index keeps A then B in creation order, and C's record and file are gone. Each data file
    // is a 16-byte name header padded with zeros, then its data: A has ten bytes with x, NUL, y at
    // offset 2, and Bee has 13 padding zeros plus three zero data bytes.
    std::map<std::string, std::string> want = {
        {"OPEN.LCK", ""},
        {"OPER.LCK", ""},
        {"OPOSHT.SYS", Rec(a) + Rec(b)},
        {std::to_string(a) + ".TOT", std::string("A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16) +
                                         std::string("\0\0x\0y\0\0\0\0\0", 10)},
        {std::to_string(b) + ".TOT", std::string("Bee", 3) + std::string(13 + 3, '\0')},
    };
    EXPECT_EQ(Tree(f.fs), want);
    EXPECT_NE(c, a);

    std::string names;
    // FindByIndex lists the names from the given record position onward, each ending in a carriage
    // return. Position 2 is past the last of the two records, so it is refused as argument 1.
    ASSERT_EQ(f.store.FindByIndex(0, &names), Result{});
    EXPECT_EQ(names, "A\rBee\r");
    ASSERT_EQ(f.store.FindByIndex(1, &names), Result{});
    EXPECT_EQ(names, "Bee\r");
    EXPECT_EQ(f.store.FindByIndex(2, &names), (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG1}));
    uint32_t n = 0;
    int32_t size = 0;
    ASSERT_EQ(f.store.Find("Bee", &n, &size), Result{});
    EXPECT_EQ(n, b);
    EXPECT_EQ(size, 3);
    // After the delete, the old name is no longer found.
    EXPECT_EQ(f.store.Find("C", &n, &size).code, OPOS_E_NOEXIST);
}

// The file holds 10 bytes. An offset may equal 10 only with count 0, and offset plus count may not
// pass 10. A bad offset is reported as argument 3, a bad count as argument 4.
TEST(StoreTest, ReadAndWriteRanges) {
    Fixture f;
    uint32_t a = f.Make("A", 10);
    struct Case {
        int32_t offset, count;
        Result want;
    };
    const Case cases[] = {
        {10, 0, {}},
        {0, 10, {}},
        {11, 0, {OPOS_E_ILLEGAL, KAVRO_E_ARG3}},
        {-1, 1, {OPOS_E_ILLEGAL, KAVRO_E_ARG3}},
        {0, 11, {OPOS_E_ILLEGAL, KAVRO_E_ARG4}},
        {0, -1, {OPOS_E_ILLEGAL, KAVRO_E_ARG4}},
        {1, INT_MAX, {OPOS_E_ILLEGAL, KAVRO_E_ARG4}},  // wraps in 32 bits
        {INT_MAX, 1, {OPOS_E_ILLEGAL, KAVRO_E_ARG3}},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(f.store.Read(a, c.offset, c.count, 1, &out), c.want)
            << c.offset << "," << c.count;
        // Negative counts cannot be a string length, and INT_MAX would need a 2 GiB buffer, so
        // only the counts from 0 to 10 are also tried as writes. That covers (10,0), (0,10),
        // (11,0), (-1,1) and (INT_MAX,1).
        if (c.count >= 0 && c.count <= 10) {
            EXPECT_EQ(f.store.Write(a, c.offset, std::string(static_cast<size_t>(c.count), 'w'), 1),
                      c.want)
                << c.offset << "," << c.count;
        }
    }
    // Of those writes, only (0,10) changes data, so the whole file is now 'w'.
    std::string out;
    ASSERT_EQ(f.store.Read(a, 0, 10, 1, &out), Result{});
    EXPECT_EQ(out, std::string(10, 'w'));
    // An unknown file number gives the read error, not a range error.
    EXPECT_EQ(f.store.Read(999, 0, 1, 1, &out), (Result{OPOS_E_ILLEGAL, KAVRO_EHT_READ}));
}

TEST(StoreTest, CreateRefusals) {
    Fixture f;
    // The figures follow SpaceFigures: two free clusters of 512 bytes, less one cluster and less
    // 32 bytes, leave 480.
    f.fs.SetSpace({512, 10, 2});  // free: (2 - 1) * 512 - 32 = 480
    uint32_t n = 0;
    // The refused names are an 11-character name, a tab, a byte above 0x7F and an empty name. All
    // are refused before size or space is looked at.
    EXPECT_EQ(f.store.Create("12345678901", 1, &n).code, OPOS_E_ILLEGAL);
    EXPECT_EQ(f.store.Create("a\tb", 1, &n).code, OPOS_E_ILLEGAL);
    EXPECT_EQ(f.store.Create("caf\xe9", 1, &n).code, OPOS_E_ILLEGAL);
    EXPECT_EQ(f.store.Create("", 1, &n).code, OPOS_E_ILLEGAL);
    EXPECT_EQ(f.store.Create("A", 0, &n), (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG3}));
    // 481 is one byte more than the 480 free, while exactly 480 fits. A second "A" is then refused
    // as existing.
    EXPECT_EQ(f.store.Create("A", 481, &n), (Result{OPOS_E_EXTENDED, OPOS_EHT_NOROOM}));
    ASSERT_EQ(f.store.Create("A", 480, &n), Result{});
    EXPECT_EQ(f.store.Create("A", 1, &n).code, OPOS_E_EXISTS);

    // In single-file mode, with one file already present, even an empty name gets NOROOM. That
    // shows the room check comes before the name check.
    f.store.SetSingleFile(true);
    EXPECT_EQ(f.store.Create("", 1, &n), (Result{OPOS_E_EXTENDED, OPOS_EHT_NOROOM}));
}

// Each case gives the cluster size, total clusters and free clusters. Total is (totalClusters - 1)
// * size. Free is (freeClusters - 1) * size, less 32 only when above 32. For example, {16,10,4}
// gives 9 * 16 = 144 and 3 * 16 - 32 = 16. The 1<<30 case shows both figures are capped at
// INT32_MAX before the 32 is taken off. The 0,0 case shows the minus one does not wrap.
TEST(StoreTest, SpaceFigures) {
    struct Case {
        Space space;
        int32_t total, free;
    };
    const Case cases[] = {
        {{4096, 1024, 512}, 1023 * 4096, 511 * 4096 - 32},
        {{512, 10, 1}, 9 * 512, 0},
        {{16, 10, 3}, 144, 32},  // 32 is not above 32: kept
        {{16, 10, 4}, 144, 48 - 32},
        {{4096, 1u << 30, 1u << 30}, INT32_MAX, INT32_MAX - 32},
        {{4096, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.fs.SetSpace(c.space);
        int32_t total = 0, free = 0;
        ASSERT_EQ(f.store.SpaceFigures(&total, &free), Result{});
        EXPECT_EQ(total, c.total) << c.space.totalClusters;
        EXPECT_EQ(free, c.free) << c.space.freeClusters;
    }
    // A failing statvfs must zero both figures, give the store error code and pass errno out
    // through the third argument. This store is never attached.
    PowerLossFs mem;
    FaultFs faults(&mem);
    Store store(&faults, kRoot, 1);
    faults.FailCall(FaultFs::Op::kStatvfs, 1, EIO, true);
    int32_t total = 1, free = 1;
    int error = 0;
    EXPECT_EQ(store.SpaceFigures(&total, &free, &error), (Result{OPOS_E_ILLEGAL, KAVRO_EHT_STORE}));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(free, 0);
    EXPECT_EQ(error, EIO);  // for the operator's message
}

// The observer sees each journal step where it is: before the journal exists, with only
// its temporary file open, once committed, and after it is gone; nothing while the
// journal is off.
TEST(StoreTest, JournalObserverSteps) {
    Fixture f;
    uint32_t a = f.Make("A", 4);
    std::vector<std::string> seen;
    // The observer runs inside the store call, so it can look at the tree at that exact moment.
    // Each entry is "op:step:journal state". It captures f by reference and is only used while f
    // lives.
    f.store.SetJournalObserver([&](JournalOp op, JournalStep step) {
        const auto tree = Tree(f.fs);
        // SYSTEM.TOT is checked first, so if the committed journal and the temporary file both
        // exist, the entry reads "committed".
        const char* journal = tree.count("SYSTEM.TOT")       ? "committed"
                              : tree.count("SYSTEM.TOT.tmp") ? "tmp"
                                                             : "none";
        seen.push_back(std::to_string(op) + ":" + std::to_string(static_cast<int>(step)) + ":" +
                       journal);
    });
    ASSERT_EQ(f.store.Write(a, 1, "xy", 0), Result{});
    // Write is op 5. Its four steps see no journal, then only the temporary file, then the
    // committed journal, then none again.
    EXPECT_EQ(seen, (std::vector<std::string>{"5:0:none", "5:1:tmp", "5:2:committed", "5:3:none"}));
    seen.clear();
    ASSERT_EQ(f.store.Delete("A", 0), Result{});
    // Delete, op 2, also makes four notifications; only the first is checked.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "2:0:none");
    seen.clear();
    f.store.SetJournal(false);
    // With the journal off, no step is reported at all.
    f.Make("B", 4);
    EXPECT_TRUE(seen.empty());
}

TEST(StoreTest, ClaimsAcrossStores) {
    Fixture f;
    // A second Store on the same fs, constructed with a different number, sees it is not alone
    // when it attaches.
    Store other(&f.fs, kRoot, 8);
    bool alone = true;
    ASSERT_TRUE(other.Attach(&alone).ok());
    EXPECT_FALSE(alone);
    uint32_t a = f.Make("A", 4);

    // Claims by one owner nest: claiming twice needs two releases before others can get in.
    ASSERT_EQ(f.store.ClaimFile(a, 11), Result{});
    ASSERT_EQ(f.store.ClaimFile(a, 11), Result{});
    std::string out;
    EXPECT_EQ(other.Read(a, 0, 1, 22, &out).code, OPOS_E_CLAIMED);
    EXPECT_EQ(other.Write(a, 0, "x", 22).code, OPOS_E_CLAIMED);
    EXPECT_EQ(other.ClaimFile(a, 22).code, OPOS_E_CLAIMED);
    EXPECT_EQ(other.Delete("A", 22).code, OPOS_E_CLAIMED);
    // Releasing a claim that owner 22 never took is an argument error, not a claimed error.
    EXPECT_EQ(other.ReleaseFile(a, 22), (Result{OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED}));
    // The claiming owner itself still reads freely.
    EXPECT_EQ(f.store.Read(a, 0, 1, 11, &out), Result{});
    bool held = false;
    ASSERT_EQ(other.HeldByOthers(22, &held), Result{});
    EXPECT_TRUE(held);

    ASSERT_EQ(f.store.ReleaseFile(a, 11), Result{});
    EXPECT_EQ(other.Read(a, 0, 1, 22, &out).code, OPOS_E_CLAIMED);  // nested once more
    ASSERT_EQ(f.store.ReleaseFile(a, 11), Result{});
    EXPECT_EQ(other.Read(a, 0, 1, 22, &out), Result{});

    // Only the matching owner's claims are cleared.
    ASSERT_EQ(f.store.ClaimFile(a, 11), Result{});
    // ClearOwners drops claims whose owner matches the predicate, whichever Store made them. A
    // predicate for 99 leaves owner 11's claim in place.
    ASSERT_EQ(other.ClearOwners([](uint32_t o) { return o == 99; }), Result{});
    EXPECT_EQ(other.Read(a, 0, 1, 22, &out).code, OPOS_E_CLAIMED);
    ASSERT_EQ(other.ClearOwners([](uint32_t o) { return o == 11; }), Result{});
    EXPECT_EQ(other.Read(a, 0, 1, 22, &out), Result{});

    bool last = true;
    // other detaches while f is still attached, so it is not last; f's detach then is.
    other.Detach(&last);
    EXPECT_FALSE(last);
    f.store.Detach(&last);
    EXPECT_TRUE(last);
}

// A failed step after the commit point leaves the journal; the next operation redoes it
// first, so the failed operation's change is not lost and not applied twice.
TEST(StoreTest, FailureAfterCommitIsRedoneByTheNextOperation) {
    PowerLossFs mem;
    FaultFs faults(&mem);
    Store store(&faults, kRoot, 3);
    bool alone = false;
    ASSERT_TRUE(store.Attach(&alone).ok());
    uint32_t a = 0;
    ASSERT_EQ(store.Create("A", 4, &a), Result{});
    // The journal takes steps 1-5 (open, write, sync, rename, sync folder); the data
    // write is step 6.
    faults.FailStep(faults.Steps() + 6, EIO);
    EXPECT_EQ(store.Write(a, 1, "xy", 1), (Result{OPOS_E_ILLEGAL, KAVRO_EHT_WRITE}));
    EXPECT_EQ(Tree(mem).count(Store::kJournalName), 1u);
    std::string out;
    // The Read first redoes the journal left behind, so it sees "xy" at offset 1, exactly once,
    // and the journal is removed.
    ASSERT_EQ(store.Read(a, 0, 4, 1, &out), Result{});
    EXPECT_EQ(out, std::string("\0xy\0", 4));
    EXPECT_EQ(Tree(mem).count(Store::kJournalName), 0u);
    // That recovery is reported once, by the next Recover.
    RecoveryOutcome outcome = RecoveryOutcome::kNoJournal;
    // The redo done inside Read is remembered and reported by the next Recover, then forgotten, so
    // the second Recover finds nothing.
    ASSERT_EQ(store.Recover(&outcome), Result{});
    EXPECT_EQ(outcome, RecoveryOutcome::kRedone);
    ASSERT_EQ(store.Recover(&outcome), Result{});
    EXPECT_EQ(outcome, RecoveryOutcome::kNoJournal);
}

// What recovery does with each journal: the DirectIO event it leads to, and the data
// file afterwards. The file 5.TOT holds "N" and 4 data bytes "abcd".
TEST(StoreTest, JournalTable) {
    const std::string header5 = NameHeader("N");
    struct Case {
        const char* what;
        std::string journal;
        RecoveryOutcome outcome;
        std::string data;  // of 5.TOT afterwards
    };
    // A 16-byte journal header: op, file number, offset, length. In these tables op 1 is create, 2
    // delete, 3 rename, 4 set-all and 5 write.
    auto head = [](uint32_t op, uint32_t n, uint32_t off, uint32_t len) {
        return U32(op) + U32(n) + U32(off) + U32(len);
    };
    // Only the cases marked kRedone change anything. An empty journal, or a header-only write of
    // length 2, counts as redone with no change. Short or over-long payloads, ops outside 1 to 5,
    // number 0, ranges past the 4 data bytes, unknown files, too-large creates and bad names fail.
    // A rename of a missing file is redone without making the file.
    const Case cases[] = {
        {"length 0", "", RecoveryOutcome::kRedone, "abcd"},
        {"length 15", std::string(15, '\1'), RecoveryOutcome::kFailed, "abcd"},
        {"length 16", head(5, 5, 0, 2), RecoveryOutcome::kRedone, "abcd"},
        {"write of 8 with 4 bytes", head(5, 5, 0, 8) + "wxyz", RecoveryOutcome::kFailed, "abcd"},
        {"31 bytes", head(1, 5, 0, 1) + std::string(15, '\0'), RecoveryOutcome::kFailed, "abcd"},
        {"33 bytes", head(3, 5, 0, 0) + header5 + "x", RecoveryOutcome::kFailed, "abcd"},
        {"op 0", head(0, 5, 0, 0) + header5, RecoveryOutcome::kFailed, "abcd"},
        {"op 6", head(6, 5, 0, 0) + header5, RecoveryOutcome::kFailed, "abcd"},
        {"number 0", head(5, 0, 0, 1) + "z", RecoveryOutcome::kFailed, "abcd"},
        {"write", head(5, 5, 1, 2) + "XY", RecoveryOutcome::kRedone, "aXYd"},
        {"write past the end", head(5, 5, 3, 2) + "XY", RecoveryOutcome::kFailed, "abcd"},
        {"write to a missing file", head(5, 6, 0, 1) + "X", RecoveryOutcome::kFailed, "abcd"},
        {"set-all", head(4, 5, 0, 4) + "Q", RecoveryOutcome::kRedone, "QQQQ"},
        {"set-all longer than the file", head(4, 5, 0, 5) + "Q", RecoveryOutcome::kFailed, "abcd"},
        {"create larger than the free space", head(1, 6, 0, 100000000) + NameHeader("Big"),
         RecoveryOutcome::kFailed, "abcd"},
        {"rename with a control character", head(3, 5, 0, 0) + NameHeader("a\nb"),
         RecoveryOutcome::kFailed, "abcd"},
        {"rename of a missing file", head(3, 6, 0, 0) + NameHeader("M"), RecoveryOutcome::kRedone,
         "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PowerLossFs fs;
        {
            Store setup(&fs, kRoot, 1);
            bool alone = false;
            ASSERT_TRUE(setup.Attach(&alone).ok());
        }
        Put(fs, "5.TOT", header5 + "abcd");
        Put(fs, "OPOSHT.SYS", Rec(5));
        Put(fs, "SYSTEM.TOT", c.journal);
        Store store(&fs, kRoot, 1);
        bool alone = false;
        ASSERT_TRUE(store.Attach(&alone).ok());
        RecoveryOutcome outcome = RecoveryOutcome::kNoJournal;
        // Recover returns success even when the journal could not be applied; the outcome carries
        // that.
        ASSERT_EQ(store.Recover(&outcome), Result{});
        EXPECT_EQ(outcome, c.outcome);
        auto tree = Tree(fs);
        // In every case the journal is gone afterwards, no file is made for the missing number 6,
        // and the index stays one record for 5.
        EXPECT_EQ(tree.count("SYSTEM.TOT"), 0u);
        EXPECT_EQ(tree.count("6.TOT"), 0u);  // no stub made for a missing file
        EXPECT_EQ(tree["5.TOT"], header5 + c.data);
        EXPECT_EQ(tree["OPOSHT.SYS"], Rec(5));
    }

    // No journal at all: no event.
    Fixture f;
    RecoveryOutcome outcome = RecoveryOutcome::kRedone;
    ASSERT_EQ(f.store.Recover(&outcome), Result{});
    EXPECT_EQ(outcome, RecoveryOutcome::kNoJournal);
}

// Redoing a create or a delete twice leaves what doing it once leaves.
TEST(StoreTest, CreateAndDeleteRedoAreIdempotent) {
    PowerLossFs fs;
    Store store(&fs, kRoot, 1);
    bool alone = false;
    ASSERT_TRUE(store.Attach(&alone).ok());
    // A create journal for number 9 with 3 bytes and the name Z. Put again before each Recover, so
    // the second replay meets a file and record already present.
    const std::string create = U32(1) + U32(9) + U32(0) + U32(3) + NameHeader("Z");
    RecoveryOutcome outcome;
    for (int i = 0; i < 2; ++i) {
        Put(fs, "SYSTEM.TOT", create);
        ASSERT_EQ(store.Recover(&outcome), Result{});
        EXPECT_EQ(outcome, RecoveryOutcome::kRedone);
        // The index still holds a single record, not two, and the file keeps its three zero bytes.
        EXPECT_EQ(Tree(fs)["OPOSHT.SYS"], Rec(9));
        EXPECT_EQ(Tree(fs)["9.TOT"], NameHeader("Z") + std::string(3, '\0'));
    }
    const std::string del = U32(2) + U32(9) + U32(0) + U32(0) + NameHeader("Z");
    for (int i = 0; i < 2; ++i) {
        Put(fs, "SYSTEM.TOT", del);
        ASSERT_EQ(store.Recover(&outcome), Result{});
        EXPECT_EQ(outcome, RecoveryOutcome::kRedone);
        // A delete whose file and record are already gone is still reported as redone and leaves
        // an empty index.
        EXPECT_EQ(Tree(fs)["OPOSHT.SYS"], "");
        EXPECT_EQ(Tree(fs).count("9.TOT"), 0u);
    }
}

// Index normalisation: a torn record cut off, duplicates and records of missing files
// dropped, numbered files without a record adopted, other files left alone.
TEST(StoreTest, RecoveryNormalisesTheIndex) {
    Fixture f;
    Put(f.fs, "3.TOT", NameHeader("C") + "c");
    Put(f.fs, "5.TOT", NameHeader("E") + "e");
    Put(f.fs, "2.TOT", NameHeader("B") + "b");      // orphan: adopted
    Put(f.fs, "7.TOT", NameHeader("G"));            // no data: not adopted, kept
    Put(f.fs, "0.TOT", NameHeader("Z") + "z");      // not a file number
    Put(f.fs, "40000.TOT", NameHeader("Z") + "z");  // out of range
    Put(f.fs, "CHECKH.TOT", "x");
    Put(f.fs, "SYSTEM.TOT.tmp", "partial");
    Put(f.fs, "OPOSHT.SYS.tmp", "partial");
    // Record 3 with nonzero fields, record 9 whose file is missing, record 5, a duplicate of 3 and
    // a 4-byte torn tail.
    Put(f.fs, "OPOSHT.SYS", Rec(3, 0, 4, 1) + Rec(9) + Rec(5) + Rec(3) + "torn");
    RecoveryOutcome outcome;
    ASSERT_EQ(f.store.Recover(&outcome), Result{});
    EXPECT_EQ(outcome, RecoveryOutcome::kNoJournal);
    auto tree = Tree(f.fs);
    // The first record of 3 keeps its fields. 9, the duplicate and the tail are dropped, and
    // orphan 2 is appended after the records that were kept. 7.TOT has only a header, and 0 and
    // 40000 are not file numbers, so none of them get a record.
    EXPECT_EQ(tree["OPOSHT.SYS"], Rec(3, 0, 4, 1) + Rec(5) + Rec(2));
    for (const char* kept : {"7.TOT", "0.TOT", "40000.TOT", "CHECKH.TOT"}) {
        EXPECT_EQ(tree.count(kept), 1u) << kept;
    }
    EXPECT_EQ(tree.count("SYSTEM.TOT.tmp"), 0u);
    EXPECT_EQ(tree.count("OPOSHT.SYS.tmp"), 0u);

    // A missing index is rebuilt from the files.
    ASSERT_EQ(f.fs.Unlink(kRoot + "/OPOSHT.SYS"), 0);
    ASSERT_EQ(f.store.Recover(&outcome), Result{});
    // A rebuilt index is in number order with zeroed fields, so record 3's earlier fields are not
    // kept. 7.TOT is still left out.
    EXPECT_EQ(Tree(f.fs)["OPOSHT.SYS"], Rec(2) + Rec(3) + Rec(5));
}

// Two processes on one folder of the disk.
class StoreProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named by process id so that separate runs do not share a folder. Leftovers from an
        // earlier run with the same id are removed first.
        base_ = std::filesystem::temp_directory_path() /
                ("kavro-storeproc-" + std::to_string(getpid()));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
        root_ = (base_ / "KAVROHARDTOTALS").string();
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    // Runs fn in a child; its result is the child's exit status.
    template <class Fn>
    pid_t Start(Fn fn) {
        pid_t pid = fork();
        // The child exits with fn's result through _exit. That skips atexit handlers and stdio
        // flushing, so the child does not run the parent's test teardown or flush its copied
        // buffers. Only the low 8 bits of the result reach the parent.
        if (pid == 0) _exit(fn());
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        // -1 when waiting fails or the child did not exit normally, for example when it was killed
        // by a signal.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    RealFs fs_;
    std::filesystem::path base_;
    std::string root_;
};

TEST_F(StoreProcesses, AClaimKeepsOtherProcessesOut) {
    Store a(&fs_, root_, 1);
    bool alone = false;
    ASSERT_TRUE(a.Attach(&alone).ok());
    uint32_t n = 0;
    ASSERT_EQ(a.Create("A", 4, &n), Result{});
    ASSERT_EQ(a.ClaimFile(n, 11), Result{});
    // Each child has its own RealFs and Store, constructed with a different number. The references
    // to n and root_ read the copies made at fork time. Exit code 3 means the child could not
    // attach or wrongly saw itself alone, 1 means the claim kept it out, and 0 means it read.
    auto readInChild = [&] {
        return Start([&] {
            RealFs fs;
            Store b(&fs, root_, 2);
            bool bAlone = true;
            std::string out;
            if (!b.Attach(&bAlone).ok() || bAlone) return 3;
            return b.Read(n, 0, 1, 22, &out).code == OPOS_E_CLAIMED ? 1 : 0;
        });
    };
    EXPECT_EQ(Wait(readInChild()), 1);
    ASSERT_EQ(a.ReleaseFile(n, 11), Result{});
    EXPECT_EQ(Wait(readInChild()), 0);
}

// Both take numbers from the same sequence; the operation lock and O_EXCL keep them apart.
TEST_F(StoreProcesses, ConcurrentCreatesGetDistinctNumbers) {
    {
        Store setup(&fs_, root_, 1);
        bool alone = false;
        ASSERT_TRUE(setup.Attach(&alone).ok());
    }
    constexpr int kEach = 10;
    // Each child makes ten files named by its tag, such as P0 to P9. Exit 2 means the attach
    // failed, 1 means a create failed.
    auto creator = [&](char tag) {
        return Start([&, tag] {
            RealFs fs;
            Store s(&fs, root_, 5);
            bool alone = false;
            if (!s.Attach(&alone).ok()) return 2;
            for (int i = 0; i < kEach; ++i) {
                uint32_t n = 0;
                if (!s.Create(std::string(1, tag) + std::to_string(i), 1, &n).ok()) return 1;
            }
            return 0;
        });
    };
    pid_t p1 = creator('P');
    pid_t p2 = creator('Q');
    EXPECT_EQ(Wait(p1), 0);
    EXPECT_EQ(Wait(p2), 0);
    // Twenty records with twenty distinct numbers, each with its file on disk, show that no number
    // was handed out twice and no record was lost.
    Store check(&fs_, root_, 1);
    std::vector<IndexRecord> records;
    ASSERT_EQ(check.Records(&records), Result{});
    std::set<uint32_t> numbers;
    for (const IndexRecord& r : records) {
        numbers.insert(r.number);
        EXPECT_TRUE(std::filesystem::exists(root_ + "/" + std::to_string(r.number) + ".TOT"));
    }
    EXPECT_EQ(records.size(), 2u * kEach);
    EXPECT_EQ(numbers.size(), 2u * kEach);
}

}  // namespace
}  // namespace totals::file
