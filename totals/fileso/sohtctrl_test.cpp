// The file hard totals service object with a control played by the test, on a temporary
// folder mapped as drive D: binary data end to end, the recovery event of the first open,
// refusals, claims between objects and the clearing of dead owners.
#include "totals/fileso/sohtctrl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "tests/support/testenv.h"

namespace totals::fileso {
namespace {

using plat::DispParams;
using plat::Variant;

// A control that records the DirectIO events it is given.
struct FakeControl {
    std::vector<std::string> names{"SOData",           "SODirectIO",     "SOError",
                                   "SOOutputComplete", "SOStatusUpdate", "ControlObjectVersion"};
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> directIo;  // (event number, data)
    plat::ComPtr<> disp;

    FakeControl() {
        disp = plat::LambdaDispatch::Create(
            [this](DISPID id, uint16_t, DispParams& args, Variant* r) -> HRESULT {
                const std::string& name = names[static_cast<size_t>(id - 1)];
                if (name == "ControlObjectVersion") {
                    *r = Variant(int32_t{1003000});
                    return S_OK;
                }
                if (name == "SODirectIO" && args.size() >= 2) {
                    int32_t number = 0, data = 0;
                    args[0].ToLong(&number);
                    if (int32_t* ref = args[1].GetLongRef()) {
                        data = *ref;
                    } else {
                        args[1].ToLong(&data);
                    }
                    std::lock_guard<std::mutex> g(lock);
                    directIo.emplace_back(number, data);
                }
                *r = Variant(int32_t{0});
                return S_OK;
            },
            names);
    }
    std::vector<std::pair<int32_t, int32_t>> Events() {
        std::lock_guard<std::mutex> g(lock);
        return directIo;
    }
};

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
    }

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
