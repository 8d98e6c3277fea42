// The file hard totals service object with a control played by the test, on a temporary
// folder mapped as drive D: binary data end to end, the recovery event of the first open,
// refusals, claims between objects, the clearing of dead owners, and what the operator
// is shown (debug boxes, drive detection, the health check and the drive sheet).
#include "totals/fileso/sohtctrl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "tests/support/fake_control.h"
#include "tests/support/testenv.h"

namespace totals::fileso {
namespace {

using plat::DispParams;
using plat::Variant;

using FakeControl = testenv::DirectIoControl;

std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

void PutFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string GetFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileTotals : public ::testing::Test {
  protected:
    void SetUp() override {
        card = reg.dir() / "card";
        std::filesystem::create_directories(card);
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\Tot]
@="FileTotals.HardTotals"
"DeviceDrive"="D:"
"CapSingleFile"=dword:00000000
[HKEY_LOCAL_MACHINE\SOFTWARE\KAVRO\FileTotals\Drives]
"D:"=")" + card.string() +
                   R"("
)");
        folder = card / "KAVROHARDTOTALS";
        plat::SetOperatorUi(&ui);
    }
    void TearDown() override { plat::SetOperatorUi(nullptr); }

    static std::string Entry(const std::string& name) {
        std::string value;
        plat::reg::GetString(kEntry, name, &value);
        return value;
    }
    // The texts of the message boxes shown (dialogs left out).
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& s : ui.shown()) {
            if (!s.dialog) out.push_back(s.text);
        }
        return out;
    }

    static constexpr const char* kEntry =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Tot";

    plat::ComPtr<CSohtCtrl> Open(FakeControl& co) {
        auto so = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
        EXPECT_EQ(so->OpenService("HardTotals", "Tot", co.disp.get()), OPOS_SUCCESS)
            << so->GetPropertyNumber(PIDX_ResultCodeExtended);
        return so;
    }
    plat::ComPtr<CSohtCtrl> OpenEnabled(FakeControl& co) {
        auto so = Open(co);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_SUCCESS);
        return so;
    }

    testenv::Registry reg;
    std::filesystem::path card, folder;
    plat::ScriptedUi ui;
};

TEST_F(FileTotals, BinaryDataEndToEnd) {
    FakeControl co;
    auto so = OpenEnabled(co);
    LONG file = 0;
    ASSERT_EQ(so->Create("Sales", &file, 16, 0), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_NumberOfFiles), 1);
    const std::string data("\x00\x01\xff\x00z", 5);
    ASSERT_EQ(so->Write(file, data, 3, 5), OPOS_SUCCESS);
    std::string back;
    ASSERT_EQ(so->Read(file, &back, 3, 5), OPOS_SUCCESS);
    EXPECT_EQ(back, data);
    // A short text is padded with NULs to the count.
    ASSERT_EQ(so->Write(file, "ab", 0, 3), OPOS_SUCCESS);
    ASSERT_EQ(so->Read(file, &back, 0, 3), OPOS_SUCCESS);
    EXPECT_EQ(back, std::string("ab\0", 3));
    EXPECT_EQ(GetFile(folder / (std::to_string(file) + ".TOT")),
              std::string("Sales", 5) + std::string(11, '\0') + std::string("ab\0", 3) + data +
                  std::string(8, '\0'));

    EXPECT_EQ(so->Read(file, &back, 1, INT32_MAX), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_ARG4);
    LONG found = 0, size = 0;
    ASSERT_EQ(so->Find("Sales", &found, &size), OPOS_SUCCESS);
    EXPECT_EQ(found, file);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(so->Close(), OPOS_SUCCESS);
}

TEST_F(FileTotals, Refusals) {
    FakeControl co;
    auto so = Open(co);
    LONG file = 0;
    EXPECT_EQ(so->Create("A", &file, 4, 0), OPOS_E_DISABLED);
    EXPECT_EQ(so->GetPropertyNumber(PIDXTot_NumberOfFiles), 0);  // 0 while disabled
    LONG data = 0;
    std::string text;
    ASSERT_EQ(so->DirectIO(kDioSettings, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(data, 1);
    ASSERT_EQ(so->DirectIO(kDioRootPath, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(text, folder.string() + "/");
    EXPECT_EQ(so->DirectIO(2, &data, &text), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_NOTSUPPORTED);
    EXPECT_EQ(so->OpenService("HardTotals", "Tot", co.disp.get()), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_ALREADYOPEN);

    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(so->Create("A", &file, 4, 1), OPOS_E_ILLEGAL);  // no error detection
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_ARG4);
    EXPECT_EQ(so->BeginTrans(), OPOS_E_ILLEGAL);  // no transactions
    EXPECT_EQ(so->ValidateData(1), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->CheckHealth(1), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->CheckHealth(9), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_ARG1);
    so->SetPropertyNumber(PIDX_BinaryConversion, 3);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_BADVALUE);
    so->Close();
}

// Two objects: the device claim of one keeps the other's Create out; a file claim makes
// the other's Read answer 102 and its ClaimFile time out.
TEST_F(FileTotals, ClaimsBetweenObjects) {
    FakeControl co1, co2;
    auto a = OpenEnabled(co1);
    auto b = OpenEnabled(co2);
    LONG file = 0;
    ASSERT_EQ(a->Create("A", &file, 4, 0), OPOS_SUCCESS);
    ASSERT_EQ(a->ClaimFile(file, 0), OPOS_SUCCESS);
    std::string out;
    EXPECT_EQ(b->Read(file, &out, 0, 1), OPOS_E_CLAIMED);
    EXPECT_EQ(b->ClaimFile(file, 50), OPOS_E_TIMEOUT);
    EXPECT_EQ(b->ReleaseFile(file), OPOS_E_ILLEGAL);
    EXPECT_EQ(b->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_NOTCLAIMED);
    ASSERT_EQ(a->ReleaseFile(file), OPOS_SUCCESS);
    EXPECT_EQ(b->Read(file, &out, 0, 1), OPOS_SUCCESS);

    ASSERT_EQ(a->Claim(0), OPOS_SUCCESS);
    LONG other = 0;
    EXPECT_EQ(b->Create("B", &other, 4, 0), OPOS_E_CLAIMED);
    EXPECT_EQ(b->Claim(0), OPOS_E_TIMEOUT);
    ASSERT_EQ(a->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(b->Create("B", &other, 4, 0), OPOS_SUCCESS);

    // A claim left by a closed object is gone.
    ASSERT_EQ(a->ClaimFile(file, 0), OPOS_SUCCESS);
    a->Close();
    EXPECT_EQ(b->Read(file, &out, 0, 1), OPOS_SUCCESS);
    b->Close();
}

// The first open recovers a leftover journal and reports the outcome as DirectIO event
// 1 (redone) or 2 (not redone), with data -1; no journal, no event.
TEST_F(FileTotals, FirstOpenReportsRecovery) {
    struct Case {
        const char* what;
        std::string journal;  // empty: none
        int32_t event;        // 0: none
        std::string data;
    };
    const std::string head = U32(5) + U32(5) + U32(1) + U32(2);
    const Case cases[] = {
        {"none", "", 0, "abcd"},
        {"write", head + "XY", 1, "aXYd"},
        {"write of 8 in 20 bytes", U32(5) + U32(5) + U32(0) + U32(8) + "wxyz", 2, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        PutFile(folder / "5.TOT", std::string("N") + std::string(15, '\0') + "abcd");
        PutFile(folder / "OPOSHT.SYS", U32(5) + U32(0) + U32(0) + U32(0));
        if (!c.journal.empty()) PutFile(folder / "SYSTEM.TOT", c.journal);
        FakeControl co;
        auto so = Open(co);
        if (c.event != 0) {
            ASSERT_TRUE(PumpUntil([&] { return !co.Events().empty(); }, 5000));
            EXPECT_EQ(co.Events(), (std::vector<std::pair<int32_t, int32_t>>{{c.event, -1}}));
        } else {
            PumpUntil([] { return false; }, 50);
            EXPECT_TRUE(co.Events().empty());
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "SYSTEM.TOT"));
        EXPECT_EQ(GetFile(folder / "5.TOT").substr(16), c.data);
        so->Close();
    }
}

// Opening beside another attached store clears only the claims of owners whose process
// is gone.
TEST_F(FileTotals, OpenClearsOnlyDeadOwners) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const uint32_t dead = (static_cast<uint32_t>(child) << 10) | 1;
    const uint32_t live = (static_cast<uint32_t>(getpid()) << 10) | 1000;
    std::filesystem::create_directories(folder);
    PutFile(folder / "5.TOT", std::string("E") + std::string(15, '\0') + "e");
    PutFile(folder / "6.TOT", std::string("F") + std::string(15, '\0') + "f");
    PutFile(folder / "OPOSHT.SYS",
            U32(5) + U32(0) + U32(dead) + U32(1) + U32(6) + U32(0) + U32(live) + U32(2));
    totals::RealFs fs;
    totals::file::Store other(&fs, folder.string(), 1);
    bool alone = false;
    ASSERT_TRUE(other.Attach(&alone).ok());

    FakeControl co;
    auto so = OpenEnabled(co);
    std::string out;
    EXPECT_EQ(so->Read(5, &out, 0, 1), OPOS_SUCCESS);
    EXPECT_EQ(so->Read(6, &out, 0, 1), OPOS_E_CLAIMED);
    so->Close();
}

}  // namespace
}  // namespace totals::fileso

namespace totals::fileso {
namespace {

// With the debug flag, each journal step and each lookup or read start is shown, with
// the texts exactly as they are; without it nothing is.
TEST_F(FileTotals, DebugMessageBoxes) {
    FakeControl co;
    auto so = OpenEnabled(co);
    LONG data = 1, file = 0, size = 0;
    std::string text;
    ASSERT_EQ(so->DirectIO(kDioDebug, &data, &text), OPOS_SUCCESS);
    ASSERT_EQ(so->Create("A", &file, 4, 0), OPOS_SUCCESS);
    ASSERT_EQ(so->Write(file, "xy", 0, 2), OPOS_SUCCESS);
    ASSERT_EQ(so->Find("A", &file, &size), OPOS_SUCCESS);
    ASSERT_EQ(so->Read(file, &text, 0, 2), OPOS_SUCCESS);
    ASSERT_EQ(so->FindByIndex(0, &text), OPOS_SUCCESS);
    ASSERT_EQ(so->Rename(file, "B"), OPOS_SUCCESS);
    ASSERT_EQ(so->SetAll(file, 7), OPOS_SUCCESS);
    ASSERT_EQ(so->Delete("B"), OPOS_SUCCESS);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Create\n Before create backupfile.",
                           "Create\n Before Write backupfile.",
                           "Create\n After Write backupfileB.",
                           "Create\n After remove backupfile.",
                           "Write\n Before create backupfile.",
                           "Write\n Before write backupfile.",
                           "Write\n After write backupfile.",
                           "Write\n After remove backupfile.",
                           "Find",
                           "Read",
                           "FindByIndex",
                           "Rename",
                           "Rename\n Before create backup file",
                           "Rename\n Before write backup file",
                           "Rename\n After write backup file",
                           "Rename\n After remove backup file",
                           "SetAll\n Before create backupfile.",
                           "SetAll\n Before write backupfile.",
                           "SetAll\n After write backupfile.",
                           "SetAll\n After remove backupfile.",
                           "Delete\n Before create backupfile.",
                           "Delete\n Before write backupfile.",
                           "Delete\n After write backup file",
                           "Delete\n After remove backupfile.",
                       }));
    ui.Clear();
    data = 0;
    ASSERT_EQ(so->DirectIO(kDioDebug, &data, &text), OPOS_SUCCESS);
    ASSERT_EQ(so->Create("C", &file, 4, 0), OPOS_SUCCESS);
    ASSERT_EQ(so->Find("C", &file, &size), OPOS_SUCCESS);
    EXPECT_EQ(ui.count(), 0u);
    so->Close();
}

// "DeviceDrive" "0" takes D: when its folder is there and says so; else it records that
// no drive was found, says that, and the open fails.
TEST_F(FileTotals, DriveDetection) {
    plat::reg::SetString(kEntry, "DeviceDrive", "0");
    FakeControl co;
    auto so = Open(co);
    const std::vector<std::string> found = {
        "Drive D: has been recognized.\n\nIf this drive is not a compact flash card, select "
        "correct drive with \"Device Specific settings\" from within PosConfig\nUtility."};
    EXPECT_EQ(Boxes(), found);
    ASSERT_EQ(ui.count(), 1u);
    EXPECT_EQ(ui.shown()[0].caption, "PosConfig");
    EXPECT_EQ(ui.shown()[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(Entry("DeviceDrive"), "D:");
    so->Close();

    ui.Clear();
    plat::reg::SetString(kEntry, "DeviceDrive", "0");
    std::filesystem::remove_all(card);
    auto other = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
    EXPECT_EQ(other->OpenService("HardTotals", "Tot", co.disp.get()), OPOS_E_ILLEGAL);
    EXPECT_EQ(other->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_EHT_NODEVICE);
    EXPECT_EQ(
        Boxes(),
        (std::vector<std::string>{"CompactFlash not found. This device will be in inoperable."}));
    EXPECT_EQ(Entry("DeviceDrive"), "?:");
}

// Start writes the first 16 characters to the check file and shows what was read back;
// Close ends the dialog. The result text says whether a test was run.
TEST_F(FileTotals, InteractiveHealthCheck) {
    FakeControl co;
    auto so = OpenEnabled(co);
    LONG data = 1;
    std::string text;
    ASSERT_EQ(so->DirectIO(kDioDebug, &data, &text), OPOS_SUCCESS);
    ui.Answer(1, std::string("abcdefghijklmnopqrst"));  // Start
    ui.Answer(2);                                       // Close
    ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Complete");
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption, "HardTotals CheckHealth Interactive");
    EXPECT_EQ(shown[0].text,
              "Please write to [Write Data] edit, and push the [Start] button to start the "
              "CheckHealth method.\nRead Data: ");
    ASSERT_EQ(shown[0].buttons.size(), 2u);
    EXPECT_EQ(shown[0].buttons[0].label, "&Start");
    EXPECT_EQ(shown[0].buttons[1].label, "&Close");
    EXPECT_EQ(shown[1].text, "CheckHealth: Write start");
    EXPECT_EQ(shown[2].text, "CheckHealth: Read start");
    EXPECT_TRUE(shown[3].dialog);
    EXPECT_EQ(shown[3].field, "abcdefghijklmnopqrst");  // the entry stays as typed
    EXPECT_NE(shown[3].text.find("\nRead Data: abcdefghijklmnop"), std::string::npos)
        << shown[3].text;
    EXPECT_EQ(shown[3].text.find("abcdefghijklmnopq"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "CHECKH.TOT"));

    ui.Clear();
    ui.Answer(2);
    ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Canceled");
    EXPECT_EQ(ui.count(), 1u);
    so->Close();
}

// The sheet offers the table's drives by name, the current one marked; a drive button
// marks the choice and OK writes it to the entry, used from the next open. Cancel
// changes nothing.
TEST_F(FileTotals, DriveSelectSheet) {
    const auto card2 = reg.dir() / "card2";
    std::filesystem::create_directories(card2);
    plat::reg::SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\FileTotals\\Drives",
                         "E:", card2.string());
    FakeControl co;
    auto so = Open(co);
    LONG data = 1;
    std::string text;

    ui.Answer('E');
    ui.Answer(IDCANCEL);
    ASSERT_EQ(so->DirectIO(kDioSettings, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(Entry("DeviceDrive"), "D:");

    ui.Clear();
    ui.Answer('E');
    ui.Answer(IDOK);
    ASSERT_EQ(so->DirectIO(kDioSettings, &data, &text), OPOS_SUCCESS);
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Device Specific Settings");
    EXPECT_NE(shown[0].text.find("Drive Select\nSelect CompactFlash Drive.\n"), std::string::npos);
    EXPECT_NE(shown[0].text.find("(*) card (D:)"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("( ) card2 (E:)"), std::string::npos);
    EXPECT_NE(shown[1].text.find("(*) card2 (E:)"), std::string::npos);
    std::vector<std::string> labels;
    for (const auto& b : shown[0].buttons) labels.push_back(b.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "card2 (E:)"), labels.end());
    EXPECT_EQ(labels.back(), "Cancel");
    EXPECT_EQ(Entry("DeviceDrive"), "E:");

    // The open object stays on its drive; the next open is on the new one.
    ASSERT_EQ(so->DirectIO(kDioRootPath, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(text, folder.string() + "/");
    so->Close();
    so = Open(co);
    ASSERT_EQ(so->DirectIO(kDioRootPath, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(text, (card2 / "KAVROHARDTOTALS").string() + "/");
    so->Close();
}

}  // namespace
}  // namespace totals::fileso

namespace totals::fileso {
namespace {

// Ends the process at the k-th message box: with the debug flag, the journal steps of an
// operation are boxes, so this kills the service at each of them.
class KillAtBox : public plat::IOperatorUi {
  public:
    explicit KillAtBox(int k) : k_(k) {}
    int ShowMessage(const std::string&, const std::string&, UINT) override {
        if (++shown_ == k_) _exit(137);
        return IDOK;
    }
    int ShowDialog(const plat::DialogSpec& spec) override { return spec.cancelId; }

  private:
    int k_;
    int shown_ = 0;
};

// Every file of the totals folder with its bytes; a created file's random number (not
// 5, 6 or 7) is written as 0, in its name and in the index, so runs compare.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
    auto known = [](uint32_t n) { return n >= 5 && n <= 7; };
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name == "OPEN.LCK" || name == "OPER.LCK") continue;
        std::string bytes = GetFile(e.path());
        if (name == "OPOSHT.SYS") {
            for (size_t at = 0; at + 4 <= bytes.size(); at += 16) {
                uint32_t n = 0;
                for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(bytes[at + i]);
                if (!known(n)) bytes.replace(at, 4, U32(0));
            }
        } else if (name.size() > 4 && name.substr(name.size() - 4) == ".TOT" &&
                   !known(static_cast<uint32_t>(std::atoi(name.c_str())))) {
            name = "0.TOT";
        }
        out[name] = bytes;
    }
    return out;
}

void PutTree(const std::filesystem::path& folder, const std::map<std::string, std::string>& tree) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : tree) PutFile(folder / name, bytes);
}

// Each operation of the service (Create, Delete of the middle of three files, Rename,
// Write, SetAll) in a process killed at each step of its journal, then a new process
// opens the drive: the files are as before the operation or as after it, no journal is
// left, and the open reports DirectIO event 1 exactly when it found a committed journal.
TEST_F(FileTotals, KilledAtEachJournalStep) {
    const std::map<std::string, std::string> pre = {
        {"5.TOT", std::string("A") + std::string(15, '\0') + "aaaa"},
        {"6.TOT", std::string("B") + std::string(15, '\0') + "bbbb"},
        {"7.TOT", std::string("C") + std::string(15, '\0') + "cccc"},
        {"OPOSHT.SYS", U32(5) + U32(0) + U32(0) + U32(0) + U32(6) + U32(0) + U32(0) + U32(0) +
                           U32(7) + U32(0) + U32(0) + U32(0)},
    };
    const struct {
        const char* name;
        std::function<LONG(CSohtCtrl&)> run;
    } ops[] = {
        {"create",
         [](CSohtCtrl& so) {
             LONG f = 0;
             return so.Create("D", &f, 8, 0);
         }},
        {"delete", [](CSohtCtrl& so) { return so.Delete("B"); }},
        {"rename", [](CSohtCtrl& so) { return so.Rename(6, "R"); }},
        {"write", [](CSohtCtrl& so) { return so.Write(5, "xy", 1, 2); }},
        {"set all", [](CSohtCtrl& so) { return so.SetAll(7, 0x55); }},
    };
    const std::filesystem::path events = reg.dir() / "events";
    // Runs `op` in a child killed at box `k` (0: never); the child's exit status.
    auto runChild = [&](const auto& op, int k) {
        const pid_t child = fork();
        if (child == 0) {
            KillAtBox killer(k);
            plat::SetOperatorUi(&killer);
            FakeControl co;
            auto so = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
            if (so->OpenService("HardTotals", "Tot", co.disp.get()) != OPOS_SUCCESS) _exit(2);
            so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
            LONG on = 1;
            std::string text;
            so->DirectIO(kDioDebug, &on, &text);
            _exit(op.run(*so.get()) == OPOS_SUCCESS ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Opens the drive in a new process and writes the DirectIO events it got to `events`.
    auto reopen = [&](bool expectEvent) {
        const pid_t child = fork();
        if (child == 0) {
            FakeControl co;
            auto so = plat::ComPtr<CSohtCtrl>::Adopt(new CSohtCtrl);
            if (so->OpenService("HardTotals", "Tot", co.disp.get()) != OPOS_SUCCESS) _exit(2);
            if (expectEvent) {
                PumpUntil([&] { return !co.Events().empty(); }, 5000);
            } else {
                PumpUntil([] { return false; }, 50);
            }
            std::ofstream out(events);
            for (const auto& e : co.Events()) out << e.first << " " << e.second << "\n";
            out.close();
            so->Close();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    int points = 0;
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        PutTree(folder, pre);
        ASSERT_EQ(runChild(op, 0), 0);
        const std::map<std::string, std::string> post = Tree(folder);
        ASSERT_NE(post, pre);
        for (int k = 1;; ++k) {
            SCOPED_TRACE("killed at box " + std::to_string(k));
            PutTree(folder, pre);
            const int status = runChild(op, k);
            const bool journal = std::filesystem::exists(folder / "SYSTEM.TOT");
            ASSERT_EQ(reopen(journal), 0);
            const std::map<std::string, std::string> after = Tree(folder);
            EXPECT_TRUE(after == pre || after == post);
            EXPECT_FALSE(std::filesystem::exists(folder / "SYSTEM.TOT"));
            EXPECT_EQ(GetFile(events), journal ? "1 -1\n" : "");
            ++points;
            if (status != 137) break;  // the operation ran to its end
        }
    }
    std::printf("service killed at %d journal steps\n", points);
}

}  // namespace
}  // namespace totals::fileso
