// The window seam: the port byte's selector table, the simulated window's contract
// (bounds, the enable bit, contents kept across objects and a killed process), the fault
// layer's failures, hook and log, and the real backend's paths over ordinary files.
#include "totals/window/window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "totals/window/dev_mem_window.h"
#include "totals/window/fault_window.h"
#include "totals/window/simulated_window.h"

namespace totals::window {
namespace {

using Op = FaultWindow::Op;

// 0xC8000 + 4 * 0x8000 = 0xE8000, the address selector 5 chooses.
constexpr uint32_t kLastAddress = kFirstAddress + (kSlots - 1) * kWindowSize;

// ---- the port byte ----

TEST(WindowSelector, MapsThePortByteToAWindowAddress) {
    struct Case {
        uint8_t port;
        std::optional<uint32_t> address;
    } cases[] = {
        {0x41, kFirstAddress},  // selector 1: the first address
        {0x42, 0xD0000},        // selector 2
        {0x45, kLastAddress},   // selector 5: the last address
        {0xC3, 0xD8000},        // the enable bit does not matter
        {0x74, 0xE0000},        // nor do bits 4 and 5
        {0x40, std::nullopt},   // selector 0
        {0x46, std::nullopt},   // selector 6
        {0x4F, std::nullopt},   // selector 15
        {0x01, std::nullopt},   // not fitted
        {0x81, std::nullopt},   // enabled but not fitted
    };
    // Each case is traced with its port byte in hex, so a failing row is named in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port 0x" << std::hex << int{c.port});
        EXPECT_EQ(SelectedAddress(c.port), c.address);
    }
}

TEST(WindowSelector, SlotOfAcceptsOnlyTheFiveAddresses) {
    struct Case {
        uint32_t address;
        int slot;
    } cases[] = {
        {kFirstAddress, 0}, {0xD0000, 1},  {kLastAddress, 4}, {0xC0000, -1},    {0xF0000, -1},
        {0xC8001, -1},      {0xCC000, -1}, {0, -1},           {0xFFFFFFFF, -1}, {0xFFFF8000, -1},
    };
    // The rows cover addresses below the first window, past the last, off the 0x8000 grid and near
    // the top of the 32-bit range: 0xFFFF8000 is on the grid but its slot, 0x1FFE6, is far past 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
        EXPECT_EQ(SlotOf(c.address), c.slot);
    }
}

// ---- the simulated window ----

class WindowFiles : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so each test gets its own folder and the window
        // and port files start out missing.
        std::string tmpl = (std::filesystem::temp_directory_path() / "totwin.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        window_ = root_ + "/window";
        port_ = root_ + "/port";
    }
    // remove_all drops both files and any extra ones a test makes under root_.
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The window file's bytes.
    std::string FileBytes() const {
        // Reads the file itself through a stream rather than through a mapping, so it shows what
        // the file holds.
        std::ifstream in(window_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root_, window_, port_;
};

TEST_F(WindowFiles, ReadsAndWritesWithinTheWindow) {
    // The port file is new, so this byte, enable bit set, is the one stored and the pokes land.
    SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
    Handle h = 0;
    ASSERT_EQ(sim.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);
    EXPECT_NE(h, 0u);
    ASSERT_EQ(sim.UioPokeByte(h, 0, 0xA5), kOk);
    ASSERT_EQ(sim.UioPokeDword(h, 1, 0x11223344), kOk);
    // The last dword index is 0x1FFF, covering bytes 0x7FFC..0x7FFF.
    ASSERT_EQ(sim.UioPokeDword(h, kWindowSize / 4 - 1, 0xCAFEF00D), kOk);
    // The byte at 0x7FFF is the top byte of the last dword, so 0xCAFEF00D becomes 0x5AFEF00D, as
    // checked below.
    ASSERT_EQ(sim.UioPokeByte(h, kWindowSize - 1, 0x5A), kOk);

    uint8_t b = 0;
    uint32_t d = 0;
    ASSERT_EQ(sim.UioPeekByte(h, 0, &b), kOk);
    EXPECT_EQ(b, 0xA5);
    ASSERT_EQ(sim.UioPeekByte(h, kWindowSize - 1, &b), kOk);
    EXPECT_EQ(b, 0x5A);
    ASSERT_EQ(sim.UioPeekDword(h, kWindowSize / 4 - 1, &d), kOk);
    EXPECT_EQ(d, 0x5AFEF00Du);
    // Dwords are little-endian in the window.
    ASSERT_EQ(sim.UioPeekByte(h, 4, &b), kOk);
    EXPECT_EQ(b, 0x44);
    ASSERT_EQ(sim.UioPeekByte(h, 7, &b), kOk);
    EXPECT_EQ(b, 0x11);
    ASSERT_EQ(sim.UioPeekDword(h, 0, &d), kOk);
    // Dword 0 is bytes 0..3: 0xA5 followed by three zeros from the fresh file.
    EXPECT_EQ(d, 0x000000A5u);
    EXPECT_EQ(sim.UioUnMapMemory(h), kOk);
}

TEST_F(WindowFiles, EachAddressIsItsOwnSlotOfTheFile) {
    SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
    // Slot s is mapped at 0xC8000 + s * 0x8000 and gets byte 0x30 + s at offset 10.
    for (int slot = 0; slot < kSlots; ++slot) {
        Handle h = 0;
        ASSERT_EQ(sim.UioMapMemory(&h, kFirstAddress + slot * kWindowSize, kWindowSize), kOk);
        ASSERT_EQ(sim.UioPokeByte(h, 10, static_cast<uint8_t>(0x30 + slot)), kOk);
    }
    std::string bytes = FileBytes();
    // The file is exactly five windows long: grown from empty to kFileSize, never further.
    ASSERT_EQ(bytes.size(), size_t{kSlots} * kWindowSize);
    for (int slot = 0; slot < kSlots; ++slot) {
        // Byte 10 of slot s lies at file offset s * 0x8000 + 10.
        EXPECT_EQ(bytes[slot * kWindowSize + 10], static_cast<char>(0x30 + slot));
    }
}

TEST_F(WindowFiles, RefusesEveryAccessOutsideTheWindow) {
    SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
    Handle h = 0;
    ASSERT_EQ(sim.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);
    // Taken after the map, so the file is already grown and any stray write shows in the compare
    // below.
    std::string before = FileBytes();

    uint8_t b = 0x77;
    uint32_t d = 0x77;
    // 0x8000 is one past the end, and 0xFFFFFFFF would overflow a 32-bit offset plus width.
    for (uint32_t off : {kWindowSize, kWindowSize + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(sim.UioPeekByte(h, off, &b), kOutOfRange);
        EXPECT_EQ(sim.UioPokeByte(h, off, 1), kOutOfRange);
    }
    // 0x40000000 * 4 wraps to 0 in 32 bits; the check is in 64.
    for (uint32_t index : {kWindowSize / 4, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(sim.UioPeekDword(h, index, &d), kOutOfRange);
        EXPECT_EQ(sim.UioPokeDword(h, index, 1), kOutOfRange);
    }
    // The outputs keep their 0x77 sentinels: a refused peek writes nothing.
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(d, 0x77u);
    EXPECT_EQ(FileBytes(), before);

    // h + 1 was never issued, and 0 never is.
    EXPECT_EQ(sim.UioPeekByte(h + 1, 0, &b), kBadHandle);
    EXPECT_EQ(sim.UioPokeDword(0, 0, 1), kBadHandle);
    ASSERT_EQ(sim.UioUnMapMemory(h), kOk);
    // Once unmapped the handle stays invalid for every call, a second unmap included.
    EXPECT_EQ(sim.UioPokeByte(h, 0, 1), kBadHandle);
    EXPECT_EQ(sim.UioUnMapMemory(h), kBadHandle);
}

TEST_F(WindowFiles, MapAndPortRefuseBadArguments) {
    SimulatedWindow sim(window_, port_);
    // 99 shows that the handle is zeroed even when the map fails.
    Handle h = 99;
    EXPECT_EQ(sim.UioMapMemory(&h, 0xC0000, kWindowSize), kBadAddress);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(sim.UioMapMemory(&h, 0xF0000, kWindowSize), kBadAddress);
    // kFirstAddress + 4 lies inside the first window but is not the start of one.
    EXPECT_EQ(sim.UioMapMemory(&h, kFirstAddress + 4, kWindowSize), kBadAddress);
    EXPECT_EQ(sim.UioMapMemory(&h, kFirstAddress, kWindowSize + 1), kBadSize);
    EXPECT_EQ(sim.UioMapMemory(&h, kFirstAddress, 0), kBadSize);
    // A null handle pointer is refused as kBadHandle before address and size are looked at.
    EXPECT_EQ(sim.UioMapMemory(nullptr, kFirstAddress, kWindowSize), kBadHandle);
    uint8_t b = 0;
    // Any port but kControlPort is refused, for reads and writes alike.
    EXPECT_EQ(sim.UioInpByte(kControlPort + 1, &b), kBadPort);
    EXPECT_EQ(sim.UioOutpByte(0x80, 0), kBadPort);

    // The folder does not exist, so opening with O_CREAT fails and both the first map and the
    // first port read answer kIoError.
    SimulatedWindow nowhere(root_ + "/missing/window", root_ + "/missing/port");
    EXPECT_EQ(nowhere.UioMapMemory(&h, kFirstAddress, kWindowSize), kIoError);
    EXPECT_EQ(nowhere.UioInpByte(kControlPort, &b), kIoError);
}

TEST_F(WindowFiles, WhileTheEnableBitIsClearReadsGiveFFAndWritesAreDropped) {
    SimulatedWindow sim(window_, port_);  // fitted, selector 1, disabled
    uint8_t port = 0;
    ASSERT_EQ(sim.UioInpByte(kControlPort, &port), kOk);
    // A new port file holds the initial byte, here kDefaultPort (0x41).
    EXPECT_EQ(port, SimulatedWindow::kDefaultPort);
    Handle h = 0;
    ASSERT_EQ(sim.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);

    uint8_t b = 0;
    uint32_t d = 0;
    EXPECT_EQ(sim.UioPokeByte(h, 5, 0x12), kOk);
    EXPECT_EQ(sim.UioPokeDword(h, 4, 0x12345678), kOk);
    EXPECT_EQ(sim.UioPeekByte(h, 5, &b), kOk);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(sim.UioPeekDword(h, 4, &d), kOk);
    EXPECT_EQ(d, 0xFFFFFFFFu);
    // The whole file is still zeros: neither dropped poke reached it.
    EXPECT_EQ(FileBytes(), std::string(size_t{kSlots} * kWindowSize, '\0'));
    // Bounds are checked whatever the bit.
    EXPECT_EQ(sim.UioPeekByte(h, kWindowSize, &b), kOutOfRange);

    // Setting bit 7 on the byte read back enables the window from the next access on.
    ASSERT_EQ(sim.UioOutpByte(kControlPort, port | kPortEnable), kOk);
    ASSERT_EQ(sim.UioPokeByte(h, 5, 0x12), kOk);
    ASSERT_EQ(sim.UioPeekByte(h, 5, &b), kOk);
    EXPECT_EQ(b, 0x12);
    ASSERT_EQ(sim.UioPeekDword(h, 1, &d), kOk);
    // Bytes 4..7 are 00 12 00 00, read little-endian as 0x00001200.
    EXPECT_EQ(d, 0x00001200u);
    ASSERT_EQ(sim.UioPeekDword(h, 4, &d), kOk);
    EXPECT_EQ(d, 0u);  // the dropped dword never landed

    // Cleared again: the contents stay, hidden.
    ASSERT_EQ(sim.UioOutpByte(kControlPort, port), kOk);
    ASSERT_EQ(sim.UioPeekByte(h, 5, &b), kOk);
    EXPECT_EQ(b, 0xFF);
    // The file still holds 0x12; only the peek is masked.
    EXPECT_EQ(FileBytes()[5], 0x12);
}

TEST_F(WindowFiles, ContentsAndPortSurviveANewObject) {
    {
        SimulatedWindow a(window_, port_);
        // 0xC3 is fitted, enabled, selector 3.
        ASSERT_EQ(a.UioOutpByte(kControlPort, kPortFitted | kPortEnable | 3), kOk);
        Handle h = 0;
        // 0xD8000 is slot 2.
        ASSERT_EQ(a.UioMapMemory(&h, 0xD8000, kWindowSize), kOk);
        // Dword 80 covers bytes 320..323.
        ASSERT_EQ(a.UioPokeDword(h, 80, 0x00007EA8), kOk);
        // A second object maps the same slot while the first holds it: one memory.
        SimulatedWindow b(window_, port_);
        Handle hb = 0;
        ASSERT_EQ(b.UioMapMemory(&hb, 0xD8000, kWindowSize), kOk);
        // Byte 324 is the low byte of dword 81, so a reads 1 there through its own mapping.
        ASSERT_EQ(b.UioPokeByte(hb, 324, 0x01), kOk);
        uint32_t d = 0;
        ASSERT_EQ(a.UioPeekDword(h, 81, &d), kOk);
        EXPECT_EQ(d, 1u);
    }
    SimulatedWindow c(window_, port_);  // the initial byte does not replace the stored one
    uint8_t port = 0;
    ASSERT_EQ(c.UioInpByte(kControlPort, &port), kOk);
    EXPECT_EQ(port, kPortFitted | kPortEnable | 3);
    Handle h = 0;
    ASSERT_EQ(c.UioMapMemory(&h, 0xD8000, kWindowSize), kOk);
    uint32_t d = 0;
    ASSERT_EQ(c.UioPeekDword(h, 80, &d), kOk);
    EXPECT_EQ(d, 0x00007EA8u);
    ASSERT_EQ(c.UioPeekDword(h, 81, &d), kOk);
    EXPECT_EQ(d, 1u);
}

TEST_F(WindowFiles, ContentsSurviveAKilledProcess) {
    // The child writes and ends with _exit, which runs no destructor, unmap or msync; the parent
    // then reads with a new object.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 5);
        Handle h = 0;
        if (sim.UioMapMemory(&h, kLastAddress, kWindowSize) != kOk) ::_exit(1);
        for (uint32_t i = 0; i < 16; ++i) {
            // Offsets 32752..32767 are the last 16 bytes of the window.
            if (sim.UioPokeByte(h, 32752 + i, static_cast<uint8_t>('A' + i)) != kOk) ::_exit(2);
        }
        // Dword 72 covers bytes 288..291.
        if (sim.UioPokeDword(h, 72, 0xDEADBEEF) != kOk) ::_exit(3);
        ::_exit(42);  // no unmap, no destructor, no sync
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 shows the child got through every write; 1 to 3 name the step that failed.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    // Built with the disabled default byte, but the port file already holds the child's byte with
    // the enable bit set, so peeks see the contents rather than 0xFF.
    SimulatedWindow sim(window_, port_);
    Handle h = 0;
    ASSERT_EQ(sim.UioMapMemory(&h, kLastAddress, kWindowSize), kOk);
    std::string sig;
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t b = 0;
        ASSERT_EQ(sim.UioPeekByte(h, 32752 + i, &b), kOk);
        sig += static_cast<char>(b);
    }
    EXPECT_EQ(sig, "ABCDEFGHIJKLMNOP");
    uint32_t d = 0;
    ASSERT_EQ(sim.UioPeekDword(h, 72, &d), kOk);
    EXPECT_EQ(d, 0xDEADBEEFu);
}

// ---- the fault layer ----

TEST_F(WindowFiles, FaultLayerFailsTheNthCallOfAKind) {
    struct Case {
        Op op;
        uint64_t n;
    } cases[] = {
        {Op::kMap, 1},       {Op::kPeekByte, 2}, {Op::kPokeByte, 1}, {Op::kPeekDword, 2},
        {Op::kPokeDword, 2}, {Op::kInp, 1},      {Op::kOutp, 1},     {Op::kUnmap, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FaultWindow::NameOf(c.op));
        // Both files are removed so each case starts from zeros and the initial port byte.
        std::filesystem::remove(window_);
        std::filesystem::remove(port_);
        SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
        FaultWindow fw(&sim);
        // The given error is passed through as it is; the results below are compared with it.
        fw.FailCall(c.op, c.n, 40004);
        std::vector<int> results;
        Handle h = 0;
        results.push_back(fw.UioMapMemory(&h, kFirstAddress, kWindowSize));
        // A failed map never reached the simulated window, so h is still 0 and the map is repeated
        // outside results; that extra map is why Calls(kMap) is 2.
        if (h == 0) {
            ASSERT_EQ(fw.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);
        }
        uint8_t b = 0;
        uint32_t d = 0;
        // Two rounds give every peek and poke kind a second call, so n = 2 can be hit; round i
        // uses byte offset 1 + i and dword index 1 + i.
        for (int i = 0; i < 2; ++i) {
            results.push_back(fw.UioPokeByte(h, 1 + i, 0x10));
            results.push_back(fw.UioPeekByte(h, 1 + i, &b));
            results.push_back(fw.UioPokeDword(h, 1 + i, 0x20));
            results.push_back(fw.UioPeekDword(h, 1 + i, &d));
        }
        results.push_back(fw.UioInpByte(kControlPort, &b));
        results.push_back(fw.UioOutpByte(kControlPort, b));
        results.push_back(fw.UioUnMapMemory(h));

        std::vector<Op> order = {Op::kMap,       Op::kPokeByte, Op::kPeekByte, Op::kPokeDword,
                                 Op::kPeekDword, Op::kPokeByte, Op::kPeekByte, Op::kPokeDword,
                                 Op::kPeekDword, Op::kInp,      Op::kOutp,     Op::kUnmap};
        ASSERT_EQ(results.size(), order.size());
        uint64_t seen = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            // seen counts this op's calls in order, so only the nth gets the error: for kPokeDword
            // with n = 2 that is position 7.
            bool fails = order[i] == c.op && ++seen == c.n;
            EXPECT_EQ(results[i], fails ? 40004 : kOk) << "call " << i;
        }
        // A failed poke never reached the window.
        std::string bytes = FileBytes();
        if (c.op == Op::kPokeByte) {
            // Byte 1 is the target of the first byte poke.
            EXPECT_EQ(bytes[1], 0) << "failed poke landed";
        }
        if (c.op == Op::kPokeDword) {
            // Byte 8 starts dword index 2, the target of the second dword poke.
            EXPECT_EQ(bytes[8], 0) << "failed poke landed";
        }
        // For every other op, seen ends as the number of its calls in order.
        EXPECT_EQ(fw.Calls(c.op), c.op == Op::kMap ? 2u : seen);
    }
}

TEST_F(WindowFiles, FaultLayerNumbersWritesAndLogsEveryAccess) {
    SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
    FaultWindow fw(&sim);
    std::vector<uint64_t> hooked;
    // Records every step number given to the hook, failed writes included.
    fw.SetHook([&](uint64_t step, Op) { hooked.push_back(step); });
    // Step 3 and every later write fail.
    fw.FailStep(3, kInjected, /*fromOn=*/true);
    Handle h = 0;
    ASSERT_EQ(fw.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);
    // A range written byte, dword, byte: offsets 3, 4..7, 8.
    EXPECT_EQ(fw.UioPokeByte(h, 3, 0xAA), kOk);
    EXPECT_EQ(fw.UioPokeDword(h, 1, 0xBBBBBBBB), kOk);
    uint8_t b = 0;
    EXPECT_EQ(fw.UioPeekByte(h, 3, &b), kOk);
    EXPECT_EQ(fw.UioPokeByte(h, 8, 0xCC), kInjected);
    EXPECT_EQ(fw.UioPokeDword(h, 3, 0xDD), kInjected);
    // Failed pokes still take a step number, so there are four.
    EXPECT_EQ(fw.Steps(), 4u);
    EXPECT_EQ(hooked, (std::vector<uint64_t>{1, 2, 3, 4}));
    // Only steps 1 and 2 landed: 0xAA at byte 3 and 0xBB at bytes 4..7, with byte 8 still 0.
    EXPECT_EQ(FileBytes().substr(0, 9), std::string("\0\0\0\xAA\xBB\xBB\xBB\xBB\0", 9));

    struct Row {
        Op op;
        uint64_t offset;
        uint32_t width;
        uint32_t value;
        uint64_t step;
        int result;
    };
    // The peek gets step 0 since only pokes are numbered, and dword index 3 is logged as offset
    // 12.
    std::vector<Row> want = {
        {Op::kMap, kFirstAddress, kWindowSize, 0, 0, kOk},
        {Op::kPokeByte, 3, 1, 0xAA, 1, kOk},
        {Op::kPokeDword, 4, 4, 0xBBBBBBBB, 2, kOk},
        {Op::kPeekByte, 3, 1, 0xAA, 0, kOk},
        {Op::kPokeByte, 8, 1, 0xCC, 3, kInjected},
        {Op::kPokeDword, 12, 4, 0xDD, 4, kInjected},
    };
    std::vector<FaultWindow::Access> log = fw.Log();
    ASSERT_EQ(log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(FaultWindow::Format(log[i]));
        EXPECT_EQ(log[i].op, want[i].op);
        // Every row carries h, the map row included, because the map logs the handle it returned.
        EXPECT_EQ(log[i].window, h);
        EXPECT_EQ(log[i].offset, want[i].offset);
        EXPECT_EQ(log[i].width, want[i].width);
        EXPECT_EQ(log[i].value, want[i].value);
        EXPECT_EQ(log[i].step, want[i].step);
        EXPECT_EQ(log[i].result, want[i].result);
    }
    // log[2] is the first dword poke, step 2, on handle 1, the first handle this object gave.
    EXPECT_EQ(FaultWindow::Format(log[2]), "#2 poke32 h=1 off=4 w=4 v=0xbbbbbbbb = 0");

    fw.Reset();
    EXPECT_EQ(fw.Steps(), 0u);
    EXPECT_TRUE(fw.Log().empty());
    EXPECT_EQ(fw.UioPokeByte(h, 8, 0xCC), kOk);  // the faults are gone too
}

TEST_F(WindowFiles, HookEndsAChildBeforeWriteK) {
    // Six writes: bytes 0..2 then dwords 1..3 (bytes 4..15).
    auto writeAll = [](WindowAccess& w, Handle h) {
        for (uint32_t i = 0; i < 3; ++i) {
            if (w.UioPokeByte(h, i, static_cast<uint8_t>(0x10 + i)) != kOk) return false;
        }
        for (uint32_t i = 1; i <= 3; ++i) {
            // Dword i is 0x01010101 * (0x20 + i), four copies of byte 0x20 + i.
            if (w.UioPokeDword(h, i, 0x01010101u * (0x20 + i)) != kOk) return false;
        }
        return true;
    };
    // The cut points fall before the first byte, the last byte, the first dword and the last
    // dword.
    for (uint64_t k : {1u, 3u, 4u, 6u}) {
        SCOPED_TRACE(k);
        std::filesystem::remove(window_);
        std::filesystem::remove(port_);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SimulatedWindow sim(window_, port_, kPortFitted | kPortEnable | 1);
            FaultWindow fw(&sim);
            fw.SetHook([k](uint64_t step, Op) {
                // Exit code 137 ends the child inside the hook, before write k is made.
                if (step == k) ::_exit(137);
            });
            Handle h = 0;
            if (fw.UioMapMemory(&h, kFirstAddress, kWindowSize) != kOk) ::_exit(1);
            ::_exit(writeAll(fw, h) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // 137 shows the hook fired; 0 would mean all six writes finished.
        EXPECT_EQ(WEXITSTATUS(status), 137);

        // What an uncrashed run writes, cut before write k.
        SimulatedWindow full(root_ + "/full", root_ + "/fullport", kPortFitted | kPortEnable | 1);
        FaultWindow counter(&full);
        Handle h = 0;
        ASSERT_EQ(full.UioMapMemory(&h, kFirstAddress, kWindowSize), kOk);
        // Failing step k and every later one makes writeAll stop at write k, leaving writes
        // 1..k-1: for k = 4, bytes 0..2 hold 0x10..0x12 and bytes 4..15 stay 0.
        counter.FailStep(k, kInjected, /*fromOn=*/true);
        writeAll(counter, h);
        std::string want(16, '\0');
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t b = 0;
            ASSERT_EQ(full.UioPeekByte(h, i, &b), kOk);
            want[i] = static_cast<char>(b);
        }
        // The child's file must match that prefix byte for byte.
        EXPECT_EQ(FileBytes().substr(0, 16), want);
        std::filesystem::remove(root_ + "/full");
        std::filesystem::remove(root_ + "/fullport");
    }
}

// ---- the real terminal's backend, over ordinary files ----

#if defined(__x86_64__) || defined(__i386__)

TEST_F(WindowFiles, DevMemWindowAccessesTheSelectedAddressAndThePortOffset) {
    // Stand-ins for the devices: a 1 MB "memory" and a "port space" past 0x62D0.
    std::string mem = root_ + "/mem", ports = root_ + "/ports";
    // Empty files, then resized: 1 MB covers all five windows (0xC8000..0xEFFFF) and 64 KB covers
    // port 0x62D0.
    std::ofstream(mem).close();
    std::ofstream(ports).close();
    std::filesystem::resize_file(mem, 0x100000);
    std::filesystem::resize_file(ports, 0x10000);

    DevMemWindow dev(mem, ports);
    Handle h = 0;
    EXPECT_EQ(dev.UioMapMemory(&h, 0xF0000, kWindowSize), kBadAddress);
    EXPECT_EQ(dev.UioMapMemory(&h, kFirstAddress, 4096), kBadSize);
    // 0xD0000 is slot 1; its bytes land at file offsets equal to the physical addresses, as
    // checked at the end.
    ASSERT_EQ(dev.UioMapMemory(&h, 0xD0000, kWindowSize), kOk);
    ASSERT_EQ(dev.UioPokeDword(h, 2, 0x44332211), kOk);
    ASSERT_EQ(dev.UioPokeByte(h, kWindowSize - 1, 0x99), kOk);
    uint8_t b = 0;
    uint32_t d = 0;
    // Byte 8 is the low byte of dword 2: 0x11.
    ASSERT_EQ(dev.UioPeekByte(h, 8, &b), kOk);
    EXPECT_EQ(b, 0x11);
    ASSERT_EQ(dev.UioPeekDword(h, 2, &d), kOk);
    EXPECT_EQ(d, 0x44332211u);
    EXPECT_EQ(dev.UioPeekByte(h, kWindowSize, &b), kOutOfRange);
    // 0x40000000 * 4 would wrap to offset 0 in 32 bits; it is refused.
    EXPECT_EQ(dev.UioPokeDword(h, 0x40000000u, 1), kOutOfRange);
    EXPECT_EQ(dev.UioPeekDword(h + 1, 0, &d), kBadHandle);

    ASSERT_EQ(dev.UioOutpByte(kControlPort, 0xC2), kOk);
    EXPECT_EQ(dev.UioOutpByte(kControlPort + 1, 0), kBadPort);
    ASSERT_EQ(dev.UioInpByte(kControlPort, &b), kOk);
    EXPECT_EQ(b, 0xC2);
    ASSERT_EQ(dev.UioUnMapMemory(h), kOk);
    EXPECT_EQ(dev.UioUnMapMemory(h), kBadHandle);

    std::ifstream in(mem, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Dword 2 sits little-endian at 0xD0008 and the last byte at 0xD7FFF.
    EXPECT_EQ(bytes.substr(0xD0008, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(bytes[0xD0000 + kWindowSize - 1], '\x99');
    std::ifstream pin(ports, std::ios::binary);
    std::string portBytes{std::istreambuf_iterator<char>(pin), std::istreambuf_iterator<char>()};
    // The port byte lands at file offset 0x62D0, the port number.
    EXPECT_EQ(portBytes[kControlPort], '\xC2');

    // With neither path present, both the map and the port read answer kIoError.
    DevMemWindow missing(root_ + "/no-mem", root_ + "/no-port");
    EXPECT_EQ(missing.UioMapMemory(&h, kFirstAddress, kWindowSize), kIoError);
    EXPECT_EQ(missing.UioInpByte(kControlPort, &b), kIoError);
}

#endif

}  // namespace
}  // namespace totals::window
