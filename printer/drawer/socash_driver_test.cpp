// The cash drawer service against a scripted port driver: what each failure of the port
// gives, the registration's life through Claim, Release and the status path, and messages
// that arrive while a method waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_cash.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "ports/portdrv.h"
#include "printer/drawer/socash.h"
#include "printer/frame/app.h"
#include "printer/shared/shared_port.h"
#include "tests/support/testenv.h"

namespace {

using plat::DispParams;
using plat::Variant;

// A port driver whose answers the test sets: each block completes (and a status request
// or a pulse is answered with a status frame), or is never completed, fails with a port
// error, or is refused. Callbacks come from a thread of its own, as a driver's do, and only
// to a registered object: none runs after PortClose returned.
class ScriptedDriver : public CPortDriver {
  public:
    enum class Write { kComplete, kSilent, kPortError, kNoFrame };

    ScriptedDriver() : worker_([this] { Run(); }) {}
    ~ScriptedDriver() override {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    LONG PortOpen(const char*, CSvcBase* svc, const PortOpenOptions&) override {
        std::lock_guard<std::mutex> g(m_);
        log_.push_back("open");
        if (openResult != PD_OK) return openResult;
        svc_ = svc;
        return PD_OK;
    }
    LONG PortClose(CSvcBase* svc) override {
        // A callback running on the worker finishes first (unless it is the caller).
        std::unique_lock<std::mutex> calling(callLock_, std::defer_lock);
        if (std::this_thread::get_id() != worker_.get_id()) calling.lock();
        std::lock_guard<std::mutex> g(m_);
        if (svc_ != svc) return PD_E_NOTOPEN;
        log_.push_back("close");
        svc_ = nullptr;
        return PD_OK;
    }
    LONG ClearOutputBuffer(CSvcBase*, int) override { return PD_OK; }
    using CPortDriver::PortOutputData;
    LONG PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc, int,
                        int, LONG completionTag, int) override {
        std::string bytes(data, length);
        std::lock_guard<std::mutex> g(m_);
        if (refuse > 0) {
            --refuse;
            log_.push_back("refused");
            return PD_E_NOPOWER;
        }
        log_.push_back("write");
        if (onWrite) onWrite(bytes);
        const bool pulse = bytes.find("\x1b\x70") != std::string::npos;
        const bool status = bytes.find("\x1d\x61") != std::string::npos;
        if (pulse) drawerOpen = true;
        if (!svc) return PD_OK;
        switch (write.load()) {
            case Write::kSilent:
                break;
            case Write::kPortError:
                Queue(svc, [errorTag](CSvcBase* s) { s->PortError(errorTag); });
                break;
            case Write::kComplete:
            case Write::kNoFrame:
                Queue(svc, [completionTag](CSvcBase* s) { s->OutputDataComplete(completionTag); });
                if (write == Write::kComplete && (pulse || status)) QueueFrame();
                break;
        }
        return PD_OK;
    }

    // Sends the current status frame (bit 2: the drawer is open) to the registered object.
    // Caller holds m_.
    void QueueFrame() {
        if (!svc_) return;
        Queue(svc_, [this](CSvcBase* s) {
            BYTE frame[4] = {0x10, 0, 0, 0};
            if (drawerOpen) frame[0] |= 0x04;
            s->DataUpdate(frame, 4);
        });
    }
    void CloseDrawer() {
        std::lock_guard<std::mutex> g(m_);
        drawerOpen = false;
        QueueFrame();
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(m_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> g(m_);
        log_.clear();
    }
    bool Registered() {
        std::lock_guard<std::mutex> g(m_);
        return svc_ != nullptr;
    }

    // Set by the test.
    std::atomic<LONG> openResult{PD_OK};
    std::atomic<Write> write{Write::kComplete};
    std::atomic<int> refuse{0};
    std::atomic<bool> drawerOpen{false};
    std::function<void(const std::string&)> onWrite;  // under the driver's lock

  private:
    // A callback to `svc`, run by the worker while `svc` is still registered. Caller holds m_.
    void Queue(CSvcBase* svc, std::function<void(CSvcBase*)> f) {
        jobs_.push_back({svc, std::move(f)});
        cv_.notify_all();
    }
    void Run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::lock_guard<std::mutex> calling(callLock_);
            {
                std::lock_guard<std::mutex> g(m_);
                if (svc_ != job.svc) continue;  // closed meanwhile
            }
            job.call(job.svc);
        }
    }

    struct Job {
        CSvcBase* svc = nullptr;
        std::function<void(CSvcBase*)> call;
    };
    std::mutex callLock_;  // held while a callback runs; before m_

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    CSvcBase* svc_ = nullptr;
    std::vector<std::string> log_;
    std::thread worker_;
};

// The service's fixed waits (3 s for the open report, 7 s for a write) at a tenth.
class ScaledTime : public ::testing::Environment {
  public:
    void SetUp() override { plat::SetClock(&clock_); }
    void TearDown() override { plat::SetClock(nullptr); }

  private:
    plat::ScaledClock clock_{0.1};
};
const auto* const kTime = ::testing::AddGlobalTestEnvironment(new ScaledTime);

ScriptedDriver* g_driver = nullptr;

const printer::BuildTraits& Traits() {
    static printer::BuildTraits traits = [] {
        printer::BuildTraits t;
        t.progIdPrefix = "DRAWERTEST";
        t.description = "drawer test";
        t.createDriver = []() -> std::unique_ptr<CPortDriver> {
            auto d = std::make_unique<ScriptedDriver>();
            g_driver = d.get();
            return d;
        };
        return t;
    }();
    return traits;
}

}  // namespace

// The library's own application object is not used here; its build is this test's.
const printer::BuildTraits& printer::ThisBuild() {
    return Traits();
}

namespace {

// A control that takes every event.
struct Control {
    std::mutex lock;
    std::vector<LONG> statuses;
    plat::ComPtr<> disp = plat::LambdaDispatch::Create(
        [this](DISPID id, uint16_t, DispParams& args, Variant* r) -> HRESULT {
            if (id == 5) {
                int32_t v = -1;
                args[0].ToLong(&v);
                std::lock_guard<std::mutex> g(lock);
                statuses.push_back(v);
            }
            *r = Variant(int32_t{0});
            return S_OK;
        },
        {"SOData", "SODirectIO", "SOError", "SOOutputComplete", "SOStatusUpdate"});
};

class DrawerDriver : public ::testing::Test {
  public:
    void SetUp() override {
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\P]
"Port"="TEST1"
"CapPtrElse"=dword:00000001
"PulseUNITTime"=dword:00000002
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\CashDrawer\D]
"Port"="TEST1"
"Uses"="P"
"DrawerASB"=dword:00000001
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\CashDrawer\Blind]
"Port"="TEST1"
"Uses"="P"
)");
        app = std::make_unique<printer::CPrinterApp>(Traits());
        so = plat::ComPtr<CSocashCtrl>::Adopt(new CSocashCtrl(*app));
    }
    void TearDown() override {
        so->Close();
        so = nullptr;
        app.reset();
    }
    // Opens `name` and enables it; the driver answers the status request.
    void Enabled(const std::string& name = "D") {
        ASSERT_EQ(so->OpenService("CashDrawer", name, co.disp.get()), OPOS_SUCCESS);
        shared = app->GetSharedPort(so->m_nPortIndex);
        ASSERT_NE(g_driver, nullptr);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(so->m_lResultCode, OPOS_SUCCESS) << so->m_lResultCodeExtended;
    }
    ScriptedDriver& driver() { return *g_driver; }
    LONG Rcx() const { return so->m_lResultCodeExtended; }
    // Dispatches until the driver let the object go.
    bool Unregistered() {
        return PumpUntil([&] { return !driver().Registered(); }, 5000);
    }

    testenv::Registry reg;
    Control co;
    std::unique_ptr<printer::CPrinterApp> app;
    plat::ComPtr<CSocashCtrl> so;
    SharedPort* shared = nullptr;
};

TEST_F(DrawerDriver, OpenDrawerFailures) {
    struct Case {
        const char* name;
        std::function<void(DrawerDriver&)> arrange;
        LONG rc, rcx;
    } cases[] = {
        {"no completion",
         [](DrawerDriver& t) { t.driver().write = ScriptedDriver::Write::kSilent; }, OPOS_E_ILLEGAL,
         KAVRO_E_NOTCOMPLETED},
        {"port error",
         [](DrawerDriver& t) { t.driver().write = ScriptedDriver::Write::kPortError; },
         OPOS_E_ILLEGAL, KAVRO_E_NOPOWER},
        {"refused twice", [](DrawerDriver& t) { t.driver().refuse = 2; }, OPOS_E_ILLEGAL,
         PD_E_NOPOWER},
        {"refused once is tried again", [](DrawerDriver& t) { t.driver().refuse = 1; },
         OPOS_SUCCESS, 0},
        {"never reported open",
         [](DrawerDriver& t) { t.driver().write = ScriptedDriver::Write::kNoFrame; },
         OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED},
        {"MICR mode", [](DrawerDriver& t) { t.shared->SetMicrMode(true); }, OPOS_E_FAILURE,
         KAVRO_E_MICRMODE},
        {"unrecoverable printer error",
         [](DrawerDriver& t) {
             t.shared->SetStationCaps(TRUE, FALSE, TRUE, FALSE, FALSE, FALSE);
             t.shared->SetPrinterClaimed();
             SharedPortStatus st;
             st.unrecoverableError = true;
             t.shared->StoreStatus(st);
             t.shared->SignalStatusBack();
         },
         OPOS_E_FAILURE, KAVRO_E_UNRECOVERABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enabled();
        ASSERT_TRUE(so->Claim(1000) == OPOS_SUCCESS);
        c.arrange(*this);
        EXPECT_EQ(so->OpenDrawer(), c.rc);
        EXPECT_EQ(Rcx(), c.rcx);
        // Back to a printer that works.
        driver().write = ScriptedDriver::Write::kComplete;
        driver().refuse = 0;
        driver().drawerOpen = false;
        shared->SetMicrMode(false);
        shared->Reset();
        so->Close();
    }
}

TEST_F(DrawerDriver, EnablingFailures) {
    struct Case {
        const char* name;
        std::function<void(DrawerDriver&)> arrange;
        LONG rc, rcx;
    } cases[] = {
        {"port in use", [](DrawerDriver& t) { t.driver().openResult = PD_E_INUSE; }, OPOS_E_FAILURE,
         KAVRO_E_INUSE},
        {"no first status frame",
         [](DrawerDriver& t) { t.driver().write = ScriptedDriver::Write::kNoFrame; },
         OPOS_E_FAILURE, KAVRO_E_NOANSWER},
        {"no completion",
         [](DrawerDriver& t) { t.driver().write = ScriptedDriver::Write::kSilent; }, OPOS_E_ILLEGAL,
         KAVRO_E_NOPOWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(so->OpenService("CashDrawer", "D", co.disp.get()), OPOS_SUCCESS);
        c.arrange(*this);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(so->m_lResultCode, c.rc);
        EXPECT_EQ(Rcx(), c.rcx);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_DeviceEnabled), 0);
        EXPECT_FALSE(driver().Registered()) << "a failed enabling lets the port go";
        driver().openResult = PD_OK;
        driver().write = ScriptedDriver::Write::kComplete;
        so->Close();
    }
}

// The port is held only while needed: enabling lets it go once the closed drawer is seen;
// Release with the drawer open keeps it until the closed frame.
TEST_F(DrawerDriver, TheRegistrationLastsWhileThePortIsNeeded) {
    Enabled();
    EXPECT_TRUE(Unregistered()) << "closed and unclaimed after enabling";
    ASSERT_EQ(so->Claim(1000), OPOS_SUCCESS);
    EXPECT_TRUE(driver().Registered());
    ASSERT_EQ(so->OpenDrawer(), OPOS_SUCCESS);
    ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
    PumpMessages();
    EXPECT_TRUE(driver().Registered()) << "the drawer is open: its closing must be seen";
    driver().CloseDrawer();
    EXPECT_TRUE(Unregistered());
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> g(co.lock);
            return co.statuses.size() >= 3;
        },
        5000));
    std::lock_guard<std::mutex> g(co.lock);
    EXPECT_EQ(co.statuses, (std::vector<LONG>{CASH_SUE_DRAWERCLOSED, CASH_SUE_DRAWEROPEN,
                                              CASH_SUE_DRAWERCLOSED}));
}

TEST_F(DrawerDriver, ClaimTable) {
    ASSERT_EQ(so->OpenService("CashDrawer", "D", co.disp.get()), OPOS_SUCCESS);
    driver().openResult = PD_E_INUSE;
    const DWORD start = GetTickCount();
    EXPECT_EQ(so->Claim(200), OPOS_E_ILLEGAL);
    EXPECT_EQ(Rcx(), KAVRO_E_INUSE);
    EXPECT_GE(GetTickCount() - start, 200u);
    driver().openResult = PD_E_NOPORT;
    EXPECT_EQ(so->Claim(5000), OPOS_E_ILLEGAL) << "any other failure at once";
    EXPECT_EQ(Rcx(), PD_E_NOPORT);
    EXPECT_FALSE(app->Devices().Claimed(ClaimKind::Drawer, so->m_nPortIndex));
    driver().openResult = PD_OK;
    // A printer check that fails after the registration gives the claim and port up.
    shared = app->GetSharedPort(so->m_nPortIndex);
    shared->SetStationCaps(TRUE, FALSE, TRUE, FALSE, FALSE, FALSE);
    shared->SetPrinterClaimed();
    SharedPortStatus st;
    st.mechanicalError = true;
    shared->StoreStatus(st);
    shared->SignalStatusBack();
    EXPECT_EQ(so->Claim(1000), OPOS_E_FAILURE);
    EXPECT_EQ(Rcx(), KAVRO_E_MECHANICAL);
    EXPECT_FALSE(app->Devices().Claimed(ClaimKind::Drawer, so->m_nPortIndex));
    EXPECT_FALSE(driver().Registered());
    shared->Reset();
    EXPECT_EQ(so->Claim(1000), OPOS_SUCCESS);
    EXPECT_TRUE(app->Devices().Claimed(ClaimKind::Drawer, so->m_nPortIndex));
}

// 0x7FF4 (let the port go) and 0x7FF6 (set the status up again) that arrive while
// OpenDrawer waits are run when it returns: the pulse's completion and the registration
// stay the outer call's.
TEST_F(DrawerDriver, MessagesDuringOpenDrawerWaitForItsEnd) {
    Enabled();
    ASSERT_TRUE(Unregistered());
    const HWND window = so->m_hWnd;
    driver().onWrite = [&](const std::string& bytes) {
        if (bytes.find("\x1b\x70") == std::string::npos) return;
        PostMessage(window, WM_DRAWER_UNREGISTER, 99, 0);
        PostMessage(window, WM_DRAWER_REENABLE, 0, 0);
    };
    driver().ClearLog();
    EXPECT_EQ(so->OpenDrawer(), OPOS_SUCCESS) << Rcx();
    const auto log = driver().Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "open");
    // The deferred re-enable wrote the status request after the pulse; the deferred
    // unregister found the drawer open and kept the port.
    EXPECT_TRUE(driver().Registered());
    for (size_t i = 0; i < log.size(); ++i) EXPECT_NE(log[i], "close") << i;
}

}  // namespace
