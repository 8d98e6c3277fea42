// The memory store on a simulated window with its journals on disk: the first open's
// format, the golden Create in the window's bytes, the refusals of Create, Delete moving
// entries up, the recovery table with its events in order, the port table, the health
// check's text restored at the next open, two stores (processes) on one window, and a
// random sequence of operations checked against a model after every step.
#include "totals/mem/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "include/kavro_codes.h"
#include "totals/common/fault_fs.h"
#include "totals/mem/check.h"
#include "totals/window/fault_window.h"
#include "totals/window/simulated_window.h"

namespace totals::mem {
namespace {

using totals::window::FaultWindow;
using totals::window::SimulatedWindow;
using Op = FaultWindow::Op;

// Encodes v as four little-endian bytes, the order the window's fields are compared in below; for
// example, 320 gives 0x40, 0x01, 0, 0.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Each test gets its own temporary folder holding window.bin, port.bin and the journal folder j/.
// A SimulatedWindow reads and writes those two files, so tests can inspect or plant raw bytes
// between store calls.
class MemStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer; on
        // failure the ASSERT ends SetUp before sim is made.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-mem-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        sim = std::make_unique<SimulatedWindow>(dir + "/window.bin", dir + "/port.bin");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string Prefix() const { return dir + "/j/"; }
    // A store as an object's open makes it: port, attach, recovery and window check.
    std::unique_ptr<Store> Open(totals::window::WindowAccess* w = nullptr,
                                std::vector<RecoveryEvent>* events = nullptr,
                                const std::optional<std::string>& stored = std::nullopt) {
        // Every store made here shares the fixture's RealFs and journal prefix, and uses the
        // simulated window unless another access layer is passed in.
        auto s = std::make_unique<Store>(&fs, w ? w : sim.get(), Prefix(), 7);
        bool alone = false;
        // Failures are only EXPECTed, so the store is returned even after a failed step, and later
        // calls report their own errors.
        EXPECT_EQ(s->EnablePort(), Result{});
        EXPECT_EQ(s->Attach(&alone), Result{});
        std::vector<RecoveryEvent> ignored;
        // A caller that does not ask for the events gets them dropped into a local vector, so
        // Recover always has somewhere to write.
        EXPECT_EQ(s->Recover(stored, events ? events : &ignored), Result{});
        return s;
    }
    // Slot 0 of the window file (the port selects window 1).
    std::string Window() const {
        std::ifstream in(dir + "/window.bin", std::ios::binary);
        // If the file is shorter than one window, the read stops early and the rest of b stays
        // zero.
        std::string b(kWindowBytes, '\0');
        in.read(b.data(), kWindowBytes);
        return b;
    }
    void PutWindow(const std::string& image) const {
        // Opening with in|out neither truncates nor creates, so only the first kWindowBytes are
        // overwritten and later slots stay as they were; the file must already exist.
        std::fstream out(dir + "/window.bin", std::ios::binary | std::ios::in | std::ios::out);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    void PutJournal(const std::string& name, const std::string& bytes) const {
        // The journal folder may not exist yet when a journal is planted before the first open.
        std::filesystem::create_directories(dir + "/j");
        std::ofstream(Prefix() + name, std::ios::binary) << bytes;
    }
    uint8_t Port() const {
        std::ifstream in(dir + "/port.bin", std::ios::binary);
        return static_cast<uint8_t>(in.get());
    }
    void SetPort(uint8_t v) const {
        std::ofstream(dir + "/port.bin", std::ios::binary).put(static_cast<char>(v));
    }

    std::string dir;
    totals::RealFs fs;
    std::unique_ptr<SimulatedWindow> sim;
};

TEST_F(MemStore, FirstOpenFormatsAndCreate100IsGolden) {
    auto s = Open();
    // Opening on an empty window formats it, so this is the freshly formatted layout.
    const std::string fresh = Window();
    EXPECT_EQ(fresh.substr(kSignatureAt), std::string(kSignature, kSignatureBytes));
    EXPECT_EQ(fresh.substr(0, kDirectoryBytes), EncodeDirectory(FreshDirectory()));
    // The fresh block area is one free block at 320 whose header holds kFreshFree and a zero next
    // link.
    EXPECT_EQ(fresh.substr(320, 8), U32(kFreshFree) + U32(0));

    uint32_t h = 0;
    ASSERT_EQ(s->Create("DAY", 100, false, &h), Result{});
    EXPECT_NE(h, 0u);
    const std::string w = Window();
    // The name is stored padded with zero bytes, so a three-letter name fills four bytes with the
    // terminator.
    EXPECT_EQ(w.substr(0, 4), std::string("DAY\0", 4));
    // The entry holds the handle, the first block at 320, 108 bytes taken and the size 100; the
    // 108 are the 100 data bytes plus the block's 8-byte header.
    EXPECT_EQ(w.substr(16, 16), U32(h) + U32(320) + U32(108) + U32(100));
    // After the split the free list starts at 428, that is 320 plus 108, and 32316 bytes are
    // counted free.
    EXPECT_EQ(w.substr(288 + 20, 12), U32(428) + U32(0) + U32(32316));
    EXPECT_EQ(w.substr(320, 8), U32(100) + U32(0));
    // The remainder left by the split becomes a free block at 428 with its own header and no
    // successor.
    EXPECT_EQ(w.substr(428, 8), U32(32316) + U32(0));
    const ImageCheck c = CheckImage(w);
    EXPECT_TRUE(c.ok()) << c.problem;
    EXPECT_TRUE(c.countExact());
}

TEST_F(MemStore, CreateRefusals) {
    auto s = Open();
    uint32_t h = 0;
    // Fills every directory slot, so the next Create fails for lack of a slot even though bytes
    // are still free.
    for (int i = 0; i < kMaxFiles; ++i) {
        ASSERT_EQ(s->Create("F" + std::to_string(i), 10, false, &h), Result{}) << i;
    }
    // A full directory gives the same extended code 201 as too little room.
    EXPECT_EQ(s->Create("TENTH", 10, false, &h), (Result{OPOS_E_EXTENDED, 201}));
    ASSERT_EQ(s->Delete("F8", [](uint32_t) { return Result{}; }), Result{});
    // With a slot freed again, the refusal comes from the name: names compare without regard to
    // case.
    EXPECT_EQ(s->Create("f3", 10, false, &h), (Result{OPOS_E_EXISTS, 0})) << "case ignored";
    EXPECT_EQ(s->Create("ELEVENCHARS", 10, false, &h), (Result{OPOS_E_ILLEGAL, 0}));
    // The refusals are checked in order of argument: an over-long name, then a zero size (third
    // argument), then a size larger than the free space.
    EXPECT_EQ(s->Create("Z", 0, false, &h), (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG3}));
    EXPECT_EQ(s->Create("Z", 40000, false, &h), (Result{OPOS_E_EXTENDED, 201}));
    // Even though earlier Creates succeeded, a refused Create leaves 0 in *h.
    EXPECT_EQ(h, 0u);
}

TEST_F(MemStore, SingleFileTakesAllThatIsFree) {
    auto s = Open();
    uint32_t h = 0;
    // With the single-file flag the name passed is not kept and the size asked for is ignored; the
    // file takes every free byte.
    ASSERT_EQ(s->Create("ignored", 5, true, &h), Result{});
    Directory d;
    ASSERT_EQ(s->Snapshot(&d), Result{});
    EXPECT_EQ(d.Count(), 1);
    EXPECT_EQ(d.files[0].Name(), "");
    EXPECT_EQ(d.files[0].size, kFreshFree);
    // Nothing is left on the free list, so its head is 0 and a second Create is refused with 201.
    EXPECT_EQ(d.freeCount, 0u);
    EXPECT_EQ(d.freeHead, 0u);
    EXPECT_EQ(s->Create("", 5, true, &h), (Result{OPOS_E_EXTENDED, 201}));
    // The single file is found by its empty stored name, and deleting it returns every byte to the
    // free count.
    ASSERT_EQ(s->Delete("", [](uint32_t) { return Result{}; }), Result{});
    ASSERT_EQ(s->Snapshot(&d), Result{});
    EXPECT_EQ(d.freeCount, kFreshFree);
}

TEST_F(MemStore, DeleteMovesLaterEntriesUp) {
    auto s = Open();
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(s->Create("A", 10, false, &a), Result{});
    ASSERT_EQ(s->Create("B", 20, false, &b), Result{});
    ASSERT_EQ(s->Create("C", 30, false, &c), Result{});
    ASSERT_EQ(s->Write(c, 0, "ccc"), Result{});
    uint32_t asked = 0;
    // The callback is given the handle of the file matched case-insensitively. An error it returns
    // is passed back unchanged, and the file stays.
    EXPECT_EQ(s->Delete("a",
                        [&](uint32_t h) {
                            asked = h;
                            return Result{OPOS_E_CLAIMED, 0};
                        }),
              (Result{OPOS_E_CLAIMED, 0}));
    EXPECT_EQ(asked, a);
    EXPECT_EQ(s->Delete("Q", [](uint32_t) { return Result{}; }), (Result{OPOS_E_NOEXIST, 0}));
    ASSERT_EQ(s->Delete("a", [](uint32_t) { return Result{}; }), Result{});
    Directory d;
    ASSERT_EQ(s->Snapshot(&d), Result{});
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.files[0].handle, b);
    EXPECT_EQ(d.files[1].handle, c);
    std::string data;
    ASSERT_EQ(s->Read(c, 0, 3, &data), Result{});
    EXPECT_EQ(data, "ccc");
    // A handle of a deleted file is refused rather than read from its freed blocks.
    EXPECT_EQ(s->Read(a, 0, 1, &data), (Result{OPOS_E_ILLEGAL, 0}));
    // The freed chain is on the free list: all of it can be taken again.
    uint32_t big = 0;
    // Asking for exactly freeCount bytes succeeds only if the freed chain rejoined the free list
    // whole.
    EXPECT_EQ(s->Create("BIG", static_cast<int32_t>(d.freeCount), false, &big), Result{});
    const ImageCheck ck = CheckImage(Window());
    EXPECT_TRUE(ck.ok()) << ck.problem;
}

TEST_F(MemStore, ReadWriteRangesAndCounts) {
    auto s = Open();
    uint32_t h = 0;
    ASSERT_EQ(s->Create("R", 9, false, &h), Result{});
    std::string out;
    EXPECT_EQ(s->Read(h, 0, 9, &out), Result{});
    EXPECT_EQ(out, std::string(9, '\0')) << "created zeroed";
    EXPECT_EQ(s->Write(h, 3, std::string("\x01\x00\x02", 3)), Result{});
    EXPECT_EQ(s->Read(h, 2, 5, &out), Result{});
    EXPECT_EQ(out, std::string("\0\x01\0\x02\0", 5));
    // An offset past the 9-byte file is refused as the third argument; a span running past the end
    // is refused as the fourth.
    EXPECT_EQ(s->Read(h, 10, 0, &out), (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG3}));
    EXPECT_EQ(s->Read(h, 5, 5, &out), (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG4}));
    // The length is checked against the file's size before any write, so a huge buffer is refused
    // as the fourth argument.
    EXPECT_EQ(s->Write(h, 1, std::string(INT32_MAX / 1024, 'x')),
              (Result{OPOS_E_ILLEGAL, KAVRO_E_ARG4}));
    ASSERT_EQ(s->SetAll(h, 0x5A), Result{});
    EXPECT_EQ(s->Read(h, 0, 9, &out), Result{});
    EXPECT_EQ(out, std::string(9, 'Z'));

    // A Write of 0 bytes journals nothing.
    s->SetBackup(true);
    int notified = 0;
    // The observer is called once for each journal step of each journalled operation; here it just
    // counts them.
    s->SetJournalObserver([&](JournalOp, JournalStep, int) { ++notified; });
    EXPECT_EQ(s->Write(h, 4, ""), Result{});
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(s->Write(h, 4, "q"), Result{});
    // One journalled one-byte Write reports four steps, while the empty Write before it reports
    // none.
    EXPECT_EQ(notified, 4);
}

// Journals left by a dead process, redone at the next first open in order, each with its
// event, and every journal gone afterwards.
TEST_F(MemStore, RecoveryTable) {
    // A window with one file of 40 bytes at 320, "abc..." in it.
    {
        auto s = Open();
        uint32_t h = 0;
        // Makes the base: one 40-byte file F in the block at 320, with its data starting at 328
        // after the header.
        ASSERT_EQ(s->Create("F", 40, false, &h), Result{});
        ASSERT_EQ(s->Write(h, 0, "0123456789"), Result{});
        ASSERT_EQ(s->Detach(), Result{});
    }
    const std::string base = Window();
    // The first kDirectoryBytes bytes of the window; the table's "320 bytes" case shows this is
    // 320 bytes long, which a SYSTEM journal must match exactly.
    const std::string dir320 = base.substr(0, kDirectoryBytes);
    // A FILE journal is a 16-byte header (kind, first block, offset, count) followed by its data;
    // kind 0 carries count bytes, and kind 1 carries one byte repeated count times.
    auto file = [](uint32_t kind, uint32_t first, uint32_t offset, uint32_t count,
                   const std::string& data) {
        return U32(kind) + U32(first) + U32(offset) + U32(count) + data;
    };
    std::string renamed = dir320;
    // Changing the directory's first byte renames F to G, so w[0] shows whether a SYSTEM journal
    // was applied.
    renamed[0] = 'G';
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> journals;
        std::vector<RecoveryEvent> events;
        std::string data;  // the file's first 10 bytes after recovery
        // The first letter of the file's name after recovery.
        char name;
    } cases[] = {
        {"SYSTEM of 324 bytes", {{"SYSTEM.TOT", renamed + U32(400)}}, {{2, -1}}, "0123456789", 'F'},
        {"SYSTEM of 320 bytes", {{"SYSTEM.TOT", renamed}}, {{1, -1}}, "0123456789", 'G'},
        {"SYSTEM with a bad pair",
         {{"SYSTEM.TOT", renamed + U32(8) + U32(1)}},
         {{2, -1}},
         "0123456789",
         'F'},
        {"FILE0 fill of 17", {{"FILE0.TOT", file(1, 320, 2, 3, "#")}}, {{1, 0}}, "01###56789", 'F'},
        {"FILE0 of 16", {{"FILE0.TOT", file(0, 320, 0, 0, "")}}, {{2, 0}}, "0123456789", 'F'},
        {"FILE0 write with a wrong count",
         {{"FILE0.TOT", file(0, 320, 0, 4, "ab")}},
         {{2, 0}},
         "0123456789",
         'F'},
        {"FILE0 past the chain",
         {{"FILE0.TOT", file(0, 320, 39, 2, "ab")}},
         {{2, 0}},
         "0123456789",
         'F'},
        {"FILE3 of 18 with kind 1",
         {{"FILE3.TOT", file(1, 320, 0, 4, "ab")}},
         {{2, 3}},
         "0123456789",
         'F'},
        {"DEVICE short", {{"DEVICE.TOT", std::string(32767, 'x')}}, {{2, -2}}, "0123456789", 'F'},
        {"all kinds in order",
         {{"FILE2.TOT", file(0, 320, 0, 2, "zz")},
          {"SYSTEM.TOT", renamed},
          {"DEVICE.TOT", "torn"},
          {"FILE0.TOT", file(0, 320, 5, 1, "!")}},
         {{2, -2}, {1, -1}, {1, 0}, {1, 2}},
         "zz234!6789",
         'G'},
    };
    // The last case shows the order journals are redone: DEVICE first, then SYSTEM, then the FILE
    // journals by number. Each event's second member is -2 for DEVICE, -1 for SYSTEM or the FILE
    // number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same base window; the journals of earlier cases are already
        // gone, as checked at the end of each case.
        PutWindow(base);
        for (const auto& [name, bytes] : c.journals) PutJournal(name, bytes);
        std::vector<RecoveryEvent> events;
        auto s = Open(nullptr, &events);
        EXPECT_EQ(events, c.events);
        const std::string w = Window();
        // 328 is 320 plus the 8-byte block header, the file's first data byte.
        EXPECT_EQ(w.substr(328, 10), c.data);
        EXPECT_EQ(w[0], c.name);
        std::vector<std::string> left;
        // Only .TOT names count as left journals, so the lock files the store keeps in the folder
        // are ignored.
        for (const auto& e : std::filesystem::directory_iterator(dir + "/j")) {
            const std::string n = e.path().filename().string();
            if (n.find(".TOT") != std::string::npos) left.push_back(n);
        }
        EXPECT_TRUE(left.empty()) << left.front();
        ASSERT_EQ(s->Detach(), Result{});
    }
}

TEST_F(MemStore, DeviceImageWithItsCrcIsRestored) {
    auto s = Open();
    uint32_t h = 0;
    ASSERT_EQ(s->Create("F", 40, false, &h), Result{});
    const std::string before = Window();
    ASSERT_EQ(s->Detach(), Result{});
    s.reset();
    std::string scribbled = before;
    // Overwrites the directory area with 0x55 so that only a restore of the DEVICE image can bring
    // the window back.
    scribbled.replace(0, 100, std::string(100, '\x55'));
    PutWindow(scribbled);
    PutJournal("DEVICE.TOT", EncodeDevice(before));
    std::vector<RecoveryEvent> events;
    s = Open(nullptr, &events);
    // The whole window is back to its earlier bytes, and the one event is reported with -2 for
    // DEVICE.
    EXPECT_EQ(events, (std::vector<RecoveryEvent>{{2, -2}}));
    EXPECT_EQ(Window(), before);
}

TEST_F(MemStore, PortTable) {
    struct Case {
        uint8_t port;
        Result result;
        // The window file holds one kWindowBytes slot per selectable window, and the port's low
        // bits choose which slot is used.
        int slot;  // the slot written, -1 when none
    } cases[] = {
        {0x01, {OPOS_E_ILLEGAL, 40007}, -1},  // not fitted
        {0x40, {OPOS_E_ILLEGAL, 40007}, -1},  // selector 0
        {0x46, {OPOS_E_ILLEGAL, 40007}, -1},
        {0x4F, {OPOS_E_ILLEGAL, 40007}, -1},
        {0x41, {}, 0},  // the first address
        {0x45, {}, 4},  // the last address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.port});
        // Removing the file lets each accepted case format its slot on an empty window.
        std::filesystem::remove(dir + "/window.bin");
        SetPort(c.port);
        SimulatedWindow w(dir + "/window.bin", dir + "/port.bin");
        Store s(&fs, &w, Prefix(), 1);
        EXPECT_EQ(s.EnablePort(), c.result);
        if (c.slot < 0) {
            // A refused port is left exactly as it was read.
            EXPECT_EQ(Port(), c.port) << "unchanged";
            continue;
        }
        // Enabling sets bit 0x80 and keeps the selector bits; Detach clears the bit again.
        EXPECT_EQ(Port(), c.port | 0x80);
        bool alone = false;
        ASSERT_EQ(s.Attach(&alone), Result{});
        std::vector<RecoveryEvent> events;
        ASSERT_EQ(s.Recover(std::nullopt, &events), Result{});
        std::ifstream in(dir + "/window.bin", std::ios::binary);
        // The signature lies kSignatureAt into the chosen slot, not into slot 0.
        in.seekg(static_cast<std::streamoff>(c.slot) * kWindowBytes + kSignatureAt);
        char sig[16];
        in.read(sig, 16);
        EXPECT_EQ(std::string(sig, 16), std::string(kSignature, 16)) << "formatted in its slot";
        EXPECT_EQ(s.Detach(), Result{});
        EXPECT_EQ(Port(), c.port);
    }

    // Failures of the access calls.
    SetPort(0x41);
    struct Fail {
        Op op;
        bool atDetach;
        Result result;
    } fails[] = {
        {Op::kInp, false, {OPOS_E_ILLEGAL, 40009}}, {Op::kOutp, false, {OPOS_E_ILLEGAL, 40009}},
        {Op::kMap, false, {OPOS_E_ILLEGAL, 40001}}, {Op::kInp, true, {OPOS_E_ILLEGAL, 40001}},
        {Op::kOutp, true, {OPOS_E_ILLEGAL, 40009}},
    };
    for (const Fail& f : fails) {
        SCOPED_TRACE(FaultWindow::NameOf(f.op) +
                     std::string(f.atDetach ? " at close" : " at open"));
        // Wrapping the fixture's window lets single access calls be made to fail.
        FaultWindow w(sim.get());
        Store s(&fs, &w, Prefix(), 1);
        if (!f.atDetach) {
            // FailCall with 1 fails the first call of that kind made from now on.
            w.FailCall(f.op, 1);
            Result r = s.EnablePort();
            bool alone = false;
            // Attach runs only if the port was enabled, so r is the result of the first stage that
            // failed.
            if (r.ok()) r = s.Attach(&alone);
            EXPECT_EQ(r, f.result);
            continue;
        }
        bool alone = false;
        ASSERT_EQ(s.EnablePort(), Result{});
        ASSERT_EQ(s.Attach(&alone), Result{});
        // Calls(op) + 1 makes the next call of that kind fail, which here falls inside Detach.
        w.FailCall(f.op, w.Calls(f.op) + 1);
        EXPECT_EQ(s.Detach(), f.result);
    }
}

TEST_F(MemStore, OnlyTheLastProcessClearsTheEnableBit) {
    SetPort(0x41);
    auto first = Open();
    // A second store stands for a second process with its own descriptors and locks.
    auto second = Open();  // another store: another process's descriptors and locks
    // 0xC1 is 0x41 with the enable bit 0x80 set.
    EXPECT_EQ(Port(), 0xC1);
    ASSERT_EQ(first->Detach(), Result{});
    EXPECT_EQ(Port(), 0xC1) << "the other process still writes the window";
    uint32_t h = 0;
    ASSERT_EQ(second->Create("STILL", 4, false, &h), Result{});
    ASSERT_EQ(second->Detach(), Result{});
    // The enable bit is cleared only when the last attached store detaches.
    EXPECT_EQ(Port(), 0x41);
}

TEST_F(MemStore, HealthCheckTextIsRestoredAtTheNextOpen) {
    auto s = Open();
    uint32_t h = 0;
    ASSERT_EQ(s->Create("KEEP", 8, false, &h), Result{});
    ASSERT_EQ(s->Write(h, 0, "totals!!"), Result{});
    std::optional<std::string> stored;
    std::string back;
    auto save = [&](const std::string& t) {
        stored = t;
        return true;
    };
    // The save callback receives the whole text, while back holds the bytes written into the
    // window.
    ASSERT_EQ(s->HealthWrite("short", save, &back), Result{});
    EXPECT_EQ(back, CheckBytes("short"));
    EXPECT_EQ(stored, "short");
    // A second test replaces the first's text.
    ASSERT_EQ(s->HealthWrite("second text of more than 16", save, &back), Result{});
    // Only the first 16 characters fit where the signature is kept, so the window now holds the
    // text in place of the signature.
    EXPECT_EQ(back, "second text of m");
    EXPECT_EQ(Window().substr(kSignatureAt), "second text of m");
    ASSERT_EQ(s->Detach(), Result{});
    s.reset();

    // Opening with the saved text lets recovery recognise the check bytes and put the signature
    // back rather than format, so the file survives.
    s = Open(nullptr, nullptr, stored);
    const std::string w = Window();
    EXPECT_EQ(w.substr(kSignatureAt), std::string(kSignature, 16));
    std::string data;
    ASSERT_EQ(s->Read(h, 0, 8, &data), Result{});
    EXPECT_EQ(data, "totals!!") << "kept, not formatted";
}

TEST_F(MemStore, TwoProcessesShareOneWindow) {
    auto a = Open();
    auto b = Open();
    uint32_t h = 0;
    for (int i = 0; i < 8; ++i) {
        // The two stores take turns: even steps use a, odd steps use b.
        Store& s = i % 2 ? *b : *a;
        ASSERT_EQ(s.Create("P" + std::to_string(i), 100 + i, false, &h), Result{}) << i;
        ASSERT_EQ(s.Write(h, 0, std::string(3, static_cast<char>('a' + i))), Result{});
    }
    // P3 was made through b and is deleted through a; either store can change any file in the
    // shared window.
    ASSERT_EQ(a->Delete("P3", [](uint32_t) { return Result{}; }), Result{});
    ASSERT_EQ(b->Create("LATE", 120, false, &h), Result{});
    const ImageCheck c = CheckImage(Window());
    ASSERT_TRUE(c.ok()) << c.problem;
    EXPECT_TRUE(c.countExact());
    // Seven P files remain and LATE takes the eighth entry.
    EXPECT_EQ(c.directory.Count(), 8);
    for (int i = 0; i < 7; ++i) {
        // Deleting P3 moved the later entries up, so entry 3 now holds P4 and so on.
        const int made = i < 3 ? i : i + 1;
        EXPECT_EQ(c.data[static_cast<size_t>(i)].substr(0, 3),
                  std::string(3, static_cast<char>('a' + made)));
    }
}

// A process opening while another is inside a journalled Write waits for it: it never
// redoes (or reports) the journal of a live operation.
TEST_F(MemStore, AnOpenLeavesALiveOperationsJournalAlone) {
    auto a = Open();
    uint32_t h = 0;
    ASSERT_EQ(a->Create("LIVE", 8, false, &h), Result{});
    a->SetBackup(true);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, opening = false;
    // Blocks the writing thread just after its journal write until the second store has started
    // its open, so that open runs while the journal exists.
    a->SetJournalObserver([&](JournalOp, JournalStep step, int) {
        // Other journal steps pass straight through, so only one point in the write is held.
        if (step != JournalStep::kAfterWrite) return;
        std::unique_lock<std::mutex> lk(m);
        inside = true;
        cv.notify_all();
        // Held with the journal committed until the other open has begun.
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return opening; });
    });
    Result written;
    // Runs the Write on its own thread because the observer blocks inside it.
    std::thread writer([&] { written = a->Write(h, 0, "live!!!!"); });
    {
        std::unique_lock<std::mutex> lk(m);
        // Waits until the writer is held inside the journalled write before the second store
        // starts to open.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return inside; }));
    }
    Store b(&fs, sim.get(), Prefix(), 9);
    bool alone = true;
    ASSERT_EQ(b.EnablePort(), Result{});
    ASSERT_EQ(b.Attach(&alone), Result{});
    // a is still attached, so b reports it is not alone.
    EXPECT_FALSE(alone);
    std::vector<RecoveryEvent> events;
    Result recovered;
    bool done = false;
    std::thread opener([&] {
        // Recovery runs on another thread because it is expected to block until the held write
        // finishes.
        recovered = b.Recover(std::nullopt, &events);
        std::lock_guard<std::mutex> lk(m);
        done = true;
        cv.notify_all();
    });
    {
        // The open must wait for the operation: it may not end while the write is held.
        std::unique_lock<std::mutex> lk(m);
        // wait_for returns false when the 300 ms pass without done being set, which shows the open
        // was still waiting on the live operation.
        EXPECT_FALSE(cv.wait_for(lk, std::chrono::milliseconds(300), [&] { return done; }));
        // Releasing the writer lets its write finish, and only then can the waiting recovery go
        // on.
        opening = true;
        cv.notify_all();
    }
    writer.join();
    opener.join();
    EXPECT_EQ(written, Result{});
    EXPECT_EQ(recovered, Result{});
    // No journal was redone or reported, and the read through b shows the live write completed.
    EXPECT_TRUE(events.empty());
    std::string out;
    ASSERT_EQ(b.Read(h, 0, 8, &out), Result{});
    EXPECT_EQ(out, "live!!!!");
    EXPECT_TRUE(b.TakeEvents().empty());
}

TEST_F(MemStore, ZeroedWindowGivesNoRoomUntilTheNextFormat) {
    auto s = Open();
    uint32_t h = 0;
    ASSERT_EQ(s->Create("A", 10, false, &h), Result{});
    // Zero clears every byte of the window, including the signature and the free list.
    ASSERT_EQ(s->Zero(), Result{});
    EXPECT_EQ(Window(), std::string(kWindowBytes, '\0'));
    Directory d;
    ASSERT_EQ(s->Snapshot(&d), Result{});
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.freeCount, 0u);
    // With no free count and no free list, Create reports no room even though the window is empty.
    EXPECT_EQ(s->Create("B", 10, false, &h), (Result{OPOS_E_EXTENDED, 201}));
    ASSERT_EQ(s->Detach(), Result{});
    // The next open finds no signature and formats, which gives back the full free count.
    s = Open();
    ASSERT_EQ(s->Snapshot(&d), Result{});
    EXPECT_EQ(d.freeCount, kFreshFree) << "formatted";
}

TEST_F(MemStore, CompactionGathersTheFreeSpace) {
    auto s = Open();
    s->SetBackup(true);
    std::map<std::string, uint32_t> handles;
    for (const char* n : {"A", "B", "C", "D"}) {
        uint32_t h = 0;
        ASSERT_EQ(s->Create(n, 1000, false, &h), Result{});
        // Writes the last ten bytes of each file, so data moved by compaction can be checked at
        // the chains' ends.
        ASSERT_EQ(s->Write(h, 990, std::string(10, n[0])), Result{});
        handles[n] = h;
    }
    ASSERT_EQ(s->Delete("B", [](uint32_t) { return Result{}; }), Result{});
    ASSERT_EQ(s->Delete("A", [](uint32_t) { return Result{}; }), Result{});
    uint32_t e = 0;
    // A and B free 2000 bytes between them, so E, needing 1500, must be laid across both freed
    // chains.
    ASSERT_EQ(s->Create("E", 1500, false, &e), Result{});  // spans both freed chains
    ImageCheck c = CheckImage(Window());
    ASSERT_TRUE(c.ok()) << c.problem;
    ASSERT_EQ(s->Compact(), Result{});
    c = CheckImage(Window());
    ASSERT_TRUE(c.ok()) << c.problem;
    EXPECT_TRUE(c.countExact());
    // After compaction no block is left outside both the files and the free list, and the first
    // file starts at the start of the block area.
    EXPECT_EQ(c.unowned, 0u);
    EXPECT_EQ(c.directory.files[0].first, kBlockArea);
    for (const char* n : {"C", "D"}) {
        std::string out;
        ASSERT_EQ(s->Read(handles[n], 990, 10, &out), Result{});
        EXPECT_EQ(out, std::string(10, n[0]));
    }
    // With the backup flag set, Compact goes through a DEVICE.TOT image and removes it once it
    // succeeds.
    EXPECT_FALSE(std::filesystem::exists(Prefix() + "DEVICE.TOT"));
}

TEST_F(MemStore, CompactionWithAnUnwritableImageChangesNothing) {
    auto s = Open();
    uint32_t h = 0;
    ASSERT_EQ(s->Create("A", 10, false, &h), Result{});
    ASSERT_EQ(s->Detach(), Result{});
    s.reset();
    const std::string before = Window();
    totals::FaultFs faults(&fs);
    // A fresh store on a FaultFs, attached but never recovered, so the first fsync it makes is the
    // one Compact makes.
    Store store(&faults, sim.get(), Prefix(), 1);
    bool alone = false;
    ASSERT_EQ(store.EnablePort(), Result{});
    ASSERT_EQ(store.Attach(&alone), Result{});
    faults.FailCall(totals::FaultFs::Op::kFsync, 1, EIO);  // the image's own sync
    EXPECT_EQ(store.Compact(), (Result{OPOS_E_ILLEGAL, KAVRO_EHT_COMPACT}));
    // The window is unchanged and neither the image nor its temporary file remains, so the failed
    // sync stopped Compact before any window write.
    EXPECT_EQ(Window(), before);
    EXPECT_FALSE(std::filesystem::exists(Prefix() + "DEVICE.TOT"));
    EXPECT_FALSE(std::filesystem::exists(Prefix() + "DEVICE.TOT.tmp"));
}

// Random operations against a model of name -> bytes; after every step the window's
// chains are sound, the free count exact and every file's bytes those of the model.
TEST_F(MemStore, RandomOperationsAgainstAModel) {
    auto s = Open();
    // A fixed seed makes the whole sequence, and any failing step, reproducible.
    std::mt19937 rng(20261214);
    std::map<std::string, std::pair<uint32_t, std::string>> model;  // name -> handle, bytes
    auto pick = [&]() {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        return it;
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // Values 0-2 create, 3-4 delete, 5-6 write, 7 fills, 8 reads, and 9 compacts one time in
        // eight. A branch whose condition fails falls to the next; for example, a create with the
        // directory full becomes a delete, and with an empty model every step but a create falls
        // to the compaction draw.
        const unsigned what = rng() % 10;
        Directory d;
        // The snapshot gives the free count before the step, which decides which refusal a Create
        // must get.
        ASSERT_EQ(s->Snapshot(&d), Result{});
        if (what < 3 && model.size() < kMaxFiles) {
            const std::string name = "N" + std::to_string(rng() % 1000);
            // Three draws in four give 1 to 200 bytes, the rest 1 to 6000, so large files make the
            // free list fragment.
            const auto size = static_cast<int32_t>(1 + rng() % (rng() % 4 ? 200 : 6000));
            uint32_t h = 0;
            const Result r = s->Create(name, size, false, &h);
            if (model.count(name)) {
                ASSERT_EQ(r.code, OPOS_E_EXISTS);
            } else if (static_cast<uint32_t>(size) > d.freeCount) {
                ASSERT_EQ(r, (Result{OPOS_E_EXTENDED, 201}));
            } else if (r.ok()) {
                model[name] = {h, std::string(static_cast<size_t>(size), '\0')};
            } else {
                // Enough bytes counted but spread over blocks a split would leave too small.
                ASSERT_EQ(r, (Result{OPOS_E_EXTENDED, 201}));
            }
        } else if (what < 5 && !model.empty()) {
            auto it = pick();
            ASSERT_EQ(s->Delete(it->first, [](uint32_t) { return Result{}; }), Result{});
            model.erase(it);
        } else if (what < 7 && !model.empty()) {
            auto it = pick();
            std::string& bytes = it->second.second;
            const size_t off = rng() % bytes.size();
            // off is below the size and n is at most the bytes from off to the end, so a write
            // never passes the end and may be empty.
            const size_t n = rng() % (bytes.size() - off + 1);
            std::string data(n, '\0');
            for (char& ch : data) ch = static_cast<char>(rng());
            ASSERT_EQ(s->Write(it->second.first, static_cast<int64_t>(off), data), Result{});
            bytes.replace(off, n, data);
        } else if (what < 8 && !model.empty()) {
            auto it = pick();
            const auto v = static_cast<uint8_t>(rng());
            ASSERT_EQ(s->SetAll(it->second.first, v), Result{});
            it->second.second.assign(it->second.second.size(), static_cast<char>(v));
        } else if (what < 9 && !model.empty()) {
            auto it = pick();
            std::string out;
            const std::string& bytes = it->second.second;
            ASSERT_EQ(s->Read(it->second.first, 0, static_cast<int64_t>(bytes.size()), &out),
                      Result{});
            ASSERT_EQ(out, bytes);
        } else if (rng() % 8 == 0) {
            ASSERT_EQ(s->Compact(), Result{});
        }
        const ImageCheck c = CheckImage(Window());
        ASSERT_TRUE(c.ok()) << c.problem;
        // countExact compares the directory's free count with the free bytes the check found,
        // printed on failure.
        ASSERT_TRUE(c.countExact()) << c.directory.freeCount << " " << c.freeBytes;
        ASSERT_EQ(static_cast<size_t>(c.directory.Count()), model.size());
        for (int i = 0; i < c.directory.Count(); ++i) {
            const auto it = model.find(c.directory.files[i].Name());
            ASSERT_NE(it, model.end());
            // Each window entry must map by name to a model file with the same handle and the same
            // bytes.
            ASSERT_EQ(c.directory.files[i].handle, it->second.first);
            ASSERT_EQ(c.data[static_cast<size_t>(i)], it->second.second);
        }
    }
}

}  // namespace
}  // namespace totals::mem
