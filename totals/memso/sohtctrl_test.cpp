// The memory hard totals service object with a control played by the test, on a
// simulated window in a temporary folder: the figures of a fresh window, binary data,
// the refusals, claims kept by handle across a Delete, the recovery events of the first
// open, the debug texts, the interactive health check restored at the next open, the
// zeroed window, the hex listing, compaction and the port's enable bit.
#include "totals/memso/sohtctrl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "tests/support/fake_control.h"
#include "tests/support/testenv.h"
#include "totals/mem/check.h"

namespace totals::memso {
namespace {

using plat::DispParams;
using plat::Variant;

using FakeControl = testenv::DirectIoControl;

// Encodes v as four bytes, lowest first, which is how the journal headers below are laid out; 320
// (0x140) becomes 0x40, 0x01, 0x00, 0x00.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Returns the whole file as raw bytes, opened in binary mode so that no byte is translated.
std::string GetFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own temporary registry folder. SetUp points the device entry's simulated
// window at win and its service folder under journal, and sets CapSingleFile to 0 where
// ReadCapabilities would otherwise default it to 1.
class MemTotals : public ::testing::Test {
  protected:
    void SetUp() override {
        win = reg.dir() / "win";
        journal = reg.dir() / "journal";
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\Mem]
@="MemTotals.HardTotals"
"SimulatedWindow"=")" +
                   win.string() +
                   R"("
"Service"=")" + journal.string() +
                   R"(/0123456789"
"CapSingleFile"=dword:00000000
)");
        // Dialogs and message boxes go to the scripted ui; the tests queue its answers with Answer
        // and read back the texts it showed.
        plat::SetOperatorUi(&ui);
    }
    // ui is a fixture member, so the pointer to it is cleared here, before the fixture destroys
    // it.
    void TearDown() override { plat::SetOperatorUi(nullptr); }

    static constexpr const char* kEntry =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Mem";

    plat::ComPtr<CSohtCtrl> Open(FakeControl& co) {
        // Adopt takes over the reference of the new object. A failed open puts the extended code
        // into the failure message.
        auto so = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
        EXPECT_EQ(so->OpenService("HardTotals", "Mem", co.disp.get()), OPOS_SUCCESS)
            << so->GetPropertyNumber(PIDX_ResultCodeExtended);
        return so;
    }
    plat::ComPtr<CSohtCtrl> OpenEnabled(FakeControl& co) {
        auto so = Open(co);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_SUCCESS);
        return so;
    }
    std::string Window() const {
        // window.bin is cut or zero-padded to kWindowBytes, so offsets into the result never run
        // past the window.
        std::string w = GetFile(win / "window.bin");
        w.resize(totals::mem::kWindowBytes);
        return w;
    }
    // Reads the first byte of port.bin; at throws if the file is empty.
    uint8_t Port() const { return static_cast<uint8_t>(GetFile(win / "port.bin").at(0)); }
    LONG Extended(CSohtCtrl* so) { return so->GetPropertyNumber(PIDX_ResultCodeExtended); }
    // Keeps only the message boxes, in the order they were shown, and drops dialogs such as the
    // health check's.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& s : ui.shown()) {
            if (!s.dialog) out.push_back(s.text);
        }
        return out;
    }

    testenv::Registry reg;
    std::filesystem::path win, journal;
    plat::ScriptedUi ui;
};

TEST_F(MemTotals, FreshWindowFiguresAndBinaryData) {
    FakeControl co;
    auto so = Open(co);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_TotalsSize), 0) << "0 while disabled";
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_TotalsSize), 32432);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_FreeData), 32424);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_NumberOfFiles), 0);
    // The high bit 0x80 is set while the object is open, which is the difference between 0xC1 and
    // 0x41.
    EXPECT_EQ(Port(), 0xC1) << "enabled while open";

    LONG file = 0;
    ASSERT_EQ(so->Create("Sales", &file, 100, 0), OPOS_SUCCESS);
    EXPECT_NE(file, 0);
    // A 100-byte file costs 108 bytes of free space: 32424 - 108 = 32316.
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_FreeData), 32316);
    const std::string data("\x00\x01\xff\x00z", 5);
    // Offset 97 with count 3 fills bytes 97 to 99 of the 100-byte file, the last write that still
    // fits.
    ASSERT_EQ(so->Write(file, data, 97, 3), OPOS_SUCCESS);
    ASSERT_EQ(so->Write(file, data, 3, 5), OPOS_SUCCESS);
    std::string back;
    ASSERT_EQ(so->Read(file, &back, 3, 5), OPOS_SUCCESS);
    EXPECT_EQ(back, data);
    // The first file's data begins at window offset 328, so file offset 3 is window byte 331.
    EXPECT_EQ(Window().substr(328 + 3, 5), data);
    // Offset 98 plus count 3 reaches 101, past the 100-byte file; the refusal names the count,
    // which is the fourth argument.
    EXPECT_EQ(so->Read(file, &back, 98, 3), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG4);
    LONG found = 0, size = 0;
    // Names match without regard to case: SALES finds the file created as Sales.
    ASSERT_EQ(so->Find("SALES", &found, &size), OPOS_SUCCESS);
    EXPECT_EQ(found, file);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(so->Close(), OPOS_SUCCESS);
    EXPECT_EQ(Port(), 0x41) << "cleared at the last close";
}

TEST_F(MemTotals, Refusals) {
    FakeControl co;
    auto so = Open(co);
    LONG file = 0;
    // Create needs the device enabled.
    EXPECT_EQ(so->Create("A", &file, 4, 0), OPOS_E_DISABLED);
    EXPECT_EQ(so->OpenService("HardTotals", "Mem", co.disp.get()), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ALREADYOPEN);
    LONG data = 1;
    std::string text;
    EXPECT_EQ(so->DirectIO(kDioBackup, &data, &text), OPOS_E_ILLEGAL) << "not claimed";
    EXPECT_EQ(Extended(so.get()), KAVRO_E_NOTCLAIMED);
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    // Asking for error detection fails with extended code 0, because CapErrorDetection is absent
    // from the entry and so reads 0.
    EXPECT_EQ(so->Create("A", &file, 4, 1), OPOS_E_ILLEGAL) << "no error detection";
    EXPECT_EQ(Extended(so.get()), 0);
    // Nine files fill the directory, so the tenth is refused with extended code 201.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(so->Create("F" + std::to_string(i), &file, 4, 0), OPOS_SUCCESS);
    EXPECT_EQ(so->Create("TENTH", &file, 4, 0), OPOS_E_EXTENDED);
    EXPECT_EQ(Extended(so.get()), 201);
    ASSERT_EQ(so->Delete("F8"), OPOS_SUCCESS);
    // F1 already exists and names compare without case, so f1 is refused.
    EXPECT_EQ(so->Create("f1", &file, 4, 0), OPOS_E_EXISTS);
    EXPECT_EQ(so->Create("G", &file, 0, 0), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG3);
    EXPECT_EQ(so->Delete("NOSUCH"), OPOS_E_NOEXIST);
    EXPECT_EQ(so->Find("far too long a name", &file, &data), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->Rename(12345, "X"), OPOS_E_ILLEGAL);
    std::string names;
    // With F8 gone, eight files remain at indexes 0 to 7, so index 8 is out of range.
    EXPECT_EQ(so->FindByIndex(8, &names), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG1);
    EXPECT_EQ(so->CheckHealth(OPOS_CH_INTERNAL), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_NOTSUPPORTED);
    EXPECT_EQ(so->CheckHealth(9), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG1);
    EXPECT_EQ(so->ClaimFile(12345, 0), OPOS_E_ILLEGAL);
    // A timeout of -2 is refused as argument 2; RetryFor treats only -1 as a wait without end.
    EXPECT_EQ(so->ClaimFile(1, -2), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG2);
    ASSERT_EQ(so->Claim(0), OPOS_SUCCESS);
    // An unknown DirectIO command is refused as argument 1, even with the device claimed.
    EXPECT_EQ(so->DirectIO(77, &data, &text), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG1);
    so->Close();
    EXPECT_EQ(so->Claim(0), OPOS_E_CLOSED);
}

// Deleting the first of three files moves the others up; FindByIndex lists the rest.
// Claims belong to files, not to places: a claim on the third file holds after the
// entries have moved.
TEST_F(MemTotals, DeleteMovesEntriesAndClaimsFollowTheirFile) {
    FakeControl co1, co2;
    auto a = OpenEnabled(co1);
    auto b = OpenEnabled(co2);
    LONG f1 = 0, f2 = 0, f3 = 0;
    ASSERT_EQ(a->Create("ONE", &f1, 10, 0), OPOS_SUCCESS);
    ASSERT_EQ(a->Create("TWO", &f2, 10, 0), OPOS_SUCCESS);
    ASSERT_EQ(a->Create("THREE", &f3, 10, 0), OPOS_SUCCESS);
    ASSERT_EQ(b->ClaimFile(f3, 0), OPOS_SUCCESS);
    ASSERT_EQ(a->ClaimFile(f2, 0), OPOS_SUCCESS);
    // b cannot delete TWO while a holds the claim on it.
    EXPECT_EQ(b->Delete("TWO"), OPOS_E_CLAIMED);
    ASSERT_EQ(a->Delete("ONE"), OPOS_SUCCESS);
    std::string names;
    ASSERT_EQ(a->FindByIndex(0, &names), OPOS_SUCCESS);
    // Removing ONE moved TWO and THREE up to indexes 0 and 1; each name in the list is followed by
    // \r.
    EXPECT_EQ(names, "TWO\rTHREE\r");
    std::string out;
    EXPECT_EQ(a->Read(f3, &out, 0, 1), OPOS_E_CLAIMED) << "b's claim stays on THREE";
    EXPECT_EQ(b->Read(f2, &out, 0, 1), OPOS_E_CLAIMED) << "a's claim stays on TWO";
    // Only the object holding a file's claim may release it.
    EXPECT_EQ(a->ReleaseFile(f3), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(a.get()), KAVRO_E_NOTCLAIMED);
    ASSERT_EQ(b->ReleaseFile(f3), OPOS_SUCCESS);
    EXPECT_EQ(a->Read(f3, &out, 0, 1), OPOS_SUCCESS);

    ASSERT_EQ(a->Claim(0), OPOS_SUCCESS);
    LONG other = 0;
    // a's device claim blocks b's file operations.
    EXPECT_EQ(b->Create("B", &other, 4, 0), OPOS_E_CLAIMED);
    // A timeout of 0 makes RetryFor try once and give up, so b gets TIMEOUT at once.
    EXPECT_EQ(b->Claim(0), OPOS_E_TIMEOUT);
    ASSERT_EQ(a->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(b->Create("B", &other, 4, 0), OPOS_SUCCESS);
    a->Close();
    EXPECT_EQ(b->Read(f2, &out, 0, 1), OPOS_SUCCESS) << "a closed: its claims are gone";
    b->Close();
}

// The journals a dead process left, redone at the first open: one DirectIO event each,
// in the order DEVICE, SYSTEM, FILE0..8.
TEST_F(MemTotals, FirstOpenReportsRecoveryInOrder) {
    // The first object writes abcdefghij to F and closes, leaving a valid window for the journals
    // to be applied to.
    LONG file = 0;
    {
        FakeControl co;
        auto so = OpenEnabled(co);
        ASSERT_EQ(so->Create("F", &file, 20, 0), OPOS_SUCCESS);
        ASSERT_EQ(so->Write(file, "abcdefghij", 0, 10), OPOS_SUCCESS);
        so->Close();
    }
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(journal / name, std::ios::binary) << bytes;
    };
    // This is the one valid journal: its three bytes XYZ land at offsets 2 to 4 of F, which gives
    // abXYZfghij below.
    put("FILE0.TOT", U32(0) + U32(320) + U32(2) + U32(3) + "XYZ");
    put("FILE5.TOT", U32(1) + U32(320) + U32(0) + U32(3));  // 16 bytes: invalid
    put("SYSTEM.TOT", Window().substr(0, 320) + U32(400));  // 324 bytes: invalid
    // A DEVICE journal of five bytes, too short to be read.
    put("DEVICE.TOT", "short");
    FakeControl co;
    auto so = OpenEnabled(co);
    // The events arrive separately from the open call, so the test polls for up to 5000 ms until
    // four have come.
    ASSERT_TRUE(PumpUntil([&] { return co.Events().size() >= 4; }, 5000));
    EXPECT_EQ(co.Events(),
              (std::vector<std::pair<int32_t, int32_t>>{{2, -2}, {2, -1}, {1, 0}, {2, 5}}));
    std::string out;
    ASSERT_EQ(so->Read(file, &out, 0, 10), OPOS_SUCCESS);
    EXPECT_EQ(out, "abXYZfghij");
    // Every journal is removed once it has been handled, so only the .LCK files remain.
    for (const auto& e : std::filesystem::directory_iterator(journal)) {
        EXPECT_EQ(e.path().extension(), ".LCK") << e.path();
    }
    so->Close();
}

TEST_F(MemTotals, DebugTextsOfAJournalledCreate) {
    FakeControl co;
    auto so = OpenEnabled(co);
    ASSERT_EQ(so->Claim(0), OPOS_SUCCESS);
    LONG on = 1;
    std::string text;
    // Both switches need the claim. With backup on, Create is journalled, so with debug on it
    // shows its backup steps.
    ASSERT_EQ(so->DirectIO(kDioBackup, &on, &text), OPOS_SUCCESS);
    ASSERT_EQ(so->DirectIO(kDioDebug, &on, &text), OPOS_SUCCESS);
    LONG file = 0, size = 0;
    ASSERT_EQ(so->Create("A", &file, 10, 0), OPOS_SUCCESS);
    ASSERT_EQ(so->Find("A", &file, &size), OPOS_SUCCESS);
    // Five texts trace the backup file of the journalled Create from before it is made to its
    // removal; a sixth text comes from Find.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Create \n Before create backupfile.",
                           "Create \n Before Write backupfile.",
                           "SetInf \n After Write backupfile2.",
                           "SetInf \n After Write backupfile1.",
                           "Create \n After remove backupfile.",
                           "Find",
                       }));
    // Another object of the process keeps its own flag: it shows nothing.
    ui.Clear();
    FakeControl co2;
    auto other = OpenEnabled(co2);
    // The device claim is released so that this object's claim does not refuse other's Write.
    ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
    ASSERT_EQ(other->Write(file, "x", 0, 1), OPOS_SUCCESS);
    EXPECT_TRUE(Boxes().empty());
    other->Close();
    so->Close();
}

// The test text stays in the signature area until the next first open, which puts the
// signature back and keeps the files.
TEST_F(MemTotals, InteractiveHealthCheckIsRestoredAtTheNextOpen) {
    LONG file = 0;
    {
        FakeControl co;
        auto so = OpenEnabled(co);
        ASSERT_EQ(so->Create("KEEP", &file, 8, 0), OPOS_SUCCESS);
        ASSERT_EQ(so->Write(file, "totals!!", 0, 8), OPOS_SUCCESS);
        // Answer 1 starts the check with the text short, and answer 2 closes it.
        ui.Answer(1, std::string("short"));  // Start
        ui.Answer(2);                        // Close
        ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
        EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Complete");
        const auto shown = ui.shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_NE(shown[1].text.find("\nRead Data: short"), std::string::npos) << shown[1].text;
        // The five-byte text is padded with 11 zeros to fill the 16-byte signature area.
        EXPECT_EQ(Window().substr(totals::mem::kSignatureAt),
                  std::string("short") + std::string(11, '\0'));
        std::string stored;
        ASSERT_EQ(plat::reg::GetString(kEntry, "CheckHealthString", &stored), ERROR_SUCCESS);
        EXPECT_EQ(stored, "short");
        ui.Clear();
        // Closing the check without starting it ends it as Canceled.
        ui.Answer(2);
        ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
        EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Canceled");
        so->Close();
    }
    FakeControl co;
    auto so = OpenEnabled(co);
    // The next open writes the signature back over the test text.
    EXPECT_EQ(Window().substr(totals::mem::kSignatureAt), "TR-740HardTotals");
    std::string out;
    ASSERT_EQ(so->Read(file, &out, 0, 8), OPOS_SUCCESS);
    EXPECT_EQ(out, "totals!!");
    so->Close();
}

TEST_F(MemTotals, ZeroedWindowIsFormattedAtTheNextOpen) {
    {
        FakeControl co;
        auto so = OpenEnabled(co);
        LONG file = 0;
        ASSERT_EQ(so->Create("A", &file, 8, 0), OPOS_SUCCESS);
        // The empty text leaves zero bytes in the signature area, and the all-zero check after
        // Close covers that area too.
        ui.Answer(1, std::string());  // a health check of an empty text: 16 zero bytes
        ui.Answer(2);
        ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
        ASSERT_EQ(so->Claim(0), OPOS_SUCCESS);
        LONG data = 0;
        std::string text;
        ASSERT_EQ(so->DirectIO(kDioZero, &data, &text), OPOS_SUCCESS);
        // After kDioZero there are no files and no free space, so a new Create fails with an
        // extended code.
        EXPECT_EQ(so->GetPropertyNumber(PIDXTot_NumberOfFiles), 0);
        EXPECT_EQ(so->GetPropertyNumber(PIDXTot_FreeData), 0);
        EXPECT_EQ(so->Create("B", &file, 8, 0), OPOS_E_EXTENDED);
        so->Close();
    }
    EXPECT_EQ(Window(), std::string(totals::mem::kWindowBytes, '\0'));
    FakeControl co;
    auto so = OpenEnabled(co);
    // The all-zero window is formatted afresh, so FreeData is back to the fresh value of 32424.
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_FreeData), 32424) << "formatted, not taken as valid";
    so->Close();
}

TEST_F(MemTotals, HexListingAndCompaction) {
    FakeControl co;
    auto so = OpenEnabled(co);
    LONG a = 0, b = 0, c = 0;
    ASSERT_EQ(so->Create("A", &a, 50, 0), OPOS_SUCCESS);
    ASSERT_EQ(so->Create("B", &b, 60, 0), OPOS_SUCCESS);
    ASSERT_EQ(so->Create("C", &c, 70, 0), OPOS_SUCCESS);
    // Writes the last two bytes of C, at offsets 68 and 69, which must survive compaction.
    ASSERT_EQ(so->Write(c, "cc", 68, 2), OPOS_SUCCESS);
    ASSERT_EQ(so->Delete("B"), OPOS_SUCCESS);
    ASSERT_EQ(so->Claim(0), OPOS_SUCCESS);
    LONG data = 0;
    std::string path = (reg.dir() / "window.txt").string();
    ASSERT_EQ(so->DirectIO(kDioHexList, &data, &path), OPOS_SUCCESS);
    const std::string listing = GetFile(path);
    // The listing has 2048 lines of 71 characters each, starting at offset 0000.
    ASSERT_EQ(listing.size(), 2048u * 71);
    EXPECT_EQ(listing.substr(0, 10), "0000:41 00");
    std::string empty;
    // An empty path is refused as argument 3, the text.
    EXPECT_EQ(so->DirectIO(kDioHexList, &data, &empty), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), KAVRO_E_ARG3);
    std::filesystem::create_symlink(reg.dir() / "elsewhere", reg.dir() / "link");
    std::string link = (reg.dir() / "link").string();
    // The link points to a target that does not exist; since the target is still absent
    // afterwards, the listing did not write through the link.
    EXPECT_EQ(so->DirectIO(kDioHexList, &data, &link), OPOS_E_ILLEGAL) << "links are not followed";
    EXPECT_FALSE(std::filesystem::exists(reg.dir() / "elsewhere"));

    // Compaction closes the gap that B left: C then starts at 320 + 58, right after A's 50 bytes
    // and their 8.
    ASSERT_EQ(so->DirectIO(kDioCompact, &data, &empty), OPOS_SUCCESS);
    const totals::mem::ImageCheck check = totals::mem::CheckImage(Window());
    ASSERT_TRUE(check.ok()) << check.problem;
    EXPECT_EQ(check.unowned, 0u);
    EXPECT_EQ(check.directory.files[1].first, 320u + 58);
    std::string out;
    ASSERT_EQ(so->Read(c, &out, 68, 2), OPOS_SUCCESS);
    EXPECT_EQ(out, "cc");
    // A takes 58 bytes and C takes 78, each its size plus 8, and a fresh window already lacks 8:
    // 32432 - 144 = 32288 free.
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_FreeData), 32432 - 58 - 78 - 8);
    so->Close();
}

// Two objects of the process on two threads creating, writing, reading and deleting
// files of their own: a call may be refused with 102 while the other's Create or Delete
// runs, never answered wrongly, and the window stays sound.
TEST_F(MemTotals, ObjectsOnTwoThreads) {
    FakeControl co1, co2;
    auto a = OpenEnabled(co1);
    auto b = OpenEnabled(co2);
    // Each thread loops up to 150 times on its own file name and stops at the first failure.
    auto work = [](CSohtCtrl* so, const std::string& name, std::string* failure) {
        auto retry = [&](const std::function<LONG()>& call) {
            LONG rc;
            while ((rc = call()) == OPOS_E_CLAIMED) std::this_thread::yield();
            return rc;
        };
        for (int i = 0; i < 150 && failure->empty(); ++i) {
            LONG file = 0;
            // Sizes run from 20 to 26 and the letter cycles; for example, i = 8 gives 21 bytes of
            // 'i'.
            const std::string data(20 + i % 7, static_cast<char>('a' + i % 26));
            const auto count = static_cast<LONG>(data.size());
            std::string back;
            if (retry([&] { return so->Create(name, &file, count, 0); }) != OPOS_SUCCESS ||
                retry([&] { return so->Write(file, data, 0, count); }) != OPOS_SUCCESS ||
                retry([&] { return so->Read(file, &back, 0, count); }) != OPOS_SUCCESS ||
                back != data || retry([&] { return so->Delete(name); }) != OPOS_SUCCESS) {
                *failure = name + " failed at " + std::to_string(i) + ": " +
                           std::to_string(so->GetPropertyNumber(PIDX_ResultCode)) + "/" +
                           std::to_string(so->GetPropertyNumber(PIDX_ResultCodeExtended));
            }
        }
    };
    std::string failA, failB;
    std::thread ta(work, a.get(), "A", &failA), tb(work, b.get(), "B", &failB);
    ta.join();
    tb.join();
    EXPECT_EQ(failA, "");
    EXPECT_EQ(failB, "");
    const totals::mem::ImageCheck c = totals::mem::CheckImage(Window());
    ASSERT_TRUE(c.ok()) << c.problem;
    // Every file was deleted, so the directory is empty and the free count must be exact.
    EXPECT_EQ(c.directory.Count(), 0);
    EXPECT_TRUE(c.countExact());
    a->Close();
    b->Close();
}

TEST_F(MemTotals, PortSelectsNoWindow) {
    std::filesystem::create_directories(win);
    // A port byte of 0x46 is written before any open.
    std::ofstream(win / "port.bin", std::ios::binary).put(0x46);
    FakeControl co;
    auto so = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
    EXPECT_EQ(so->OpenService("HardTotals", "Mem", co.disp.get()), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), 40007);
    // The failed open leaves the object closed.
    EXPECT_EQ(so->GetPropertyNumber(PIDX_State), OPOS_S_CLOSED);

    // Adding a WindowAccess value to the entry still leaves the open failing with 40007.
    plat::reg::SetString(kEntry, "WindowAccess", "elsewhere");
    EXPECT_EQ(so->OpenService("HardTotals", "Mem", co.disp.get()), OPOS_E_ILLEGAL);
    EXPECT_EQ(Extended(so.get()), 40007);
}

}  // namespace
}  // namespace totals::memso
