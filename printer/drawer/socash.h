// The cash drawer service object: a drawer on the printer's kick-out connector, opened
// by a pulse command and watched through bit 2 of the printer's automatic status.
//
// Every drawer object of one port index, in this process and in others, shares the
// drawer's state in the device table and tells the others of a change by posting 0x7FF3
// to their hidden windows. An object registers with the port driver only while it needs
// the port (a claim, a command, or an open drawer to watch) and lets it go when the
// drawer is seen closed and nobody holds the claim (0x7FF4), so that the printer's port
// stays free for other processes; a closing object hands the watching of an open drawer
// over to another (0x7FF5), and status is set up again after a power-on (0x7FF6).
//
// Threads: dispatch methods run under the object lock. 0x7FF4..0x7FF6 run on the
// window's thread under the object lock too; one arriving while a method of this object
// is running (its message-dispatching waits) is deferred and run when the method returns.
// 0x7FF2 (event hand-over) and 0x7FF3 stay live. The port driver's threads call
// DataUpdate, OutputDataComplete, PortError and PowerReport; they touch only flags,
// events, the shared state and posted messages.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "platform/sync/mutex.h"
#include "posframe/svcbase.h"
#include "printer/drawer/drawer_status.h"
#include "printer/drawer/pulse.h"
#include "printer/shared/block_tags.h"
#include "printer/shared/device_table.h"
#include "printer/shared/port_registration.h"

class SharedPort;
namespace printer {
class CPrinterApp;
}

// Window messages between drawer objects.
constexpr UINT WM_DRAWER_CHANGED = 0x7FF3;     // wParam: the drawer is open (1) or closed (0)
constexpr UINT WM_DRAWER_UNREGISTER = 0x7FF4;  // the port is no longer needed
constexpr UINT WM_DRAWER_TAKEOVER = 0x7FF5;    // keep the automatic status running; wParam: try
constexpr UINT WM_DRAWER_REENABLE = 0x7FF6;    // set the status up again; wParam: try

// The DirectIO command of the drawer's settings dialog.
constexpr LONG kDrawerDirectIOSettings = -88127;

class CSocashCtrl : public CSvcBase, private printer::DrawerStatusSink {
  public:
    explicit CSocashCtrl(printer::CPrinterApp& app);
    ~CSocashCtrl() override;

    static void Describe(plat::DispatchMap<CSocashCtrl>& m);

    // --- Dispatch surface, in dispatch order ---
    LONG CheckHealth(LONG level);
    LONG Claim(LONG timeout);
    LONG Close();
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG ReleaseDevice();  // "Release"
    LONG OpenDrawer();
    LONG WaitForDrawerClose(LONG beepTimeout, LONG beepFrequency, LONG beepDuration,
                            LONG beepDelay);
    LONG GetPropertyNumber(LONG pidx);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);
    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);

    // --- Port driver callbacks ---
    void DataUpdate(const BYTE* data, LONG length) override;
    void OutputDataComplete(LONG completionTag) override;
    void PortError(LONG errorTag) override;
    void PowerReport(LONG state) override;
    using CSvcBase::PowerReport;

    // Waits and bounds (process clock).
    static constexpr DWORD kFirstStatusMs = 1000;  // first status frame after enabling
    static constexpr DWORD kOpenReportMs = 3000;   // the drawer reported open after a pulse
    static constexpr DWORD kWriteMs = 7000;        // a command written by the driver
    static constexpr DWORD kRefusedRetryMs = 10;   // a refused command is tried once more
    static constexpr DWORD kClaimPauseMs = 10;     // between two claim attempts
    static constexpr DWORD kPollMs = 10;           // WaitForDrawerClose's look at the drawer
    static constexpr DWORD kWriteStepMs = 5;       // look at a command's completion
    static constexpr DWORD kCloseSettleMs = 500;
    static constexpr DWORD kReEnableDelayMs = 100;  // before each try to set status up again
    static constexpr WPARAM kReEnableTries = 3;
    static constexpr DWORD kTakeOverPauseMs = 50;  // between two tries to take the port over
    static constexpr WPARAM kTakeOverTries = 100;
    static constexpr DWORD kDestroyCloseBoundMs = 150000;

    static constexpr LONG kServiceObjectVersion = 1008001;

  protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LONG OnEventHandOver(WPARAM wParam, LPARAM lParam) override;

    KAVRO_DISPATCH_TABLE(CSocashCtrl)

  private:
    struct Outcome {
        LONG rc = 0;
        LONG rcx = 0;
        bool ok() const { return rc == 0; }
    };
    // A dispatch method or a deferred message: the object lock, and the depth that makes
    // 0x7FF4..0x7FF6 wait until the outermost one returns.
    class Method;
    friend class Method;
    void LeaveMethod();
    enum Deferred : unsigned { kDeferUnregister = 1, kDeferTakeOver = 2, kDeferReEnable = 4 };
    // Runs a message now, or records it for the running method's end.
    void RunOrDefer(UINT msg, WPARAM wParam);
    void RunMessage(UINT msg, WPARAM wParam);

    // Open and close (socash.cpp).
    void ResetObject();
    void ReadEntry();
    Outcome ReadPrinterEntry();
    LONG FinishClose(bool keptStatus);

    // Status, commands and the drawer (socash_io.cpp).
    Outcome EnableStatus();
    Outcome SendAndWait(const std::string& bytes);
    Outcome OpenDrawerNow();
    Outcome InternalCheck();
    LONG StateCheck();  // 101, 105, 102
    bool StatusNeedsEnabling();
    void PendingClose();
    void UnregisterIfIdle();
    void TakeOver(WPARAM tries);
    void ReEnable(WPARAM tries);
    void SettingsDialog();

    // The shared state of this drawer (device table).
    SharedDeviceTable& Devices() const;
    ClaimKind Kind() const { return claimKind_; }
    bool ClaimedElsewhere();
    Outcome Checks();  // the shared port's printer checks

    // --- DrawerStatusSink ---
    LONG Shared(DrawerFlag flag) override;
    void SetShared(DrawerFlag flag, LONG value) override;
    bool ClaimedAnywhere() override;
    bool Reporting() override;
    void StatusEvent(bool open) override;
    void TellOthers(bool open) override;
    void OpenSeen() override;
    void StatusArrived() override;
    void UnregisterWhenIdle() override;
    void ReEnableStatus() override;

    LONG Result(const Outcome& o) { return SetResult(o.rc, o.rcx); }

    printer::CPrinterApp& app_;
    SharedPort* shared_ = nullptr;
    PortRegistration port_;
    printer::DrawerStatus status_{*this};

    // Entry values.
    printer::PulseSettings pulse_;
    printer::ClosedStatusPhase phase_ = printer::ClosedStatusPhase::kHigh;
    DWORD drawerAsb_ = 0;
    DWORD capPtrElse_ = 0;  // the printer's options
    bool dualMode_ = false;
    ClaimKind claimKind_ = ClaimKind::Drawer;
    std::string usesName_;

    // Method depth and deferred messages (deferLock_).
    plat::Mutex deferLock_;
    int depth_ GUARDED_BY(deferLock_) = 0;
    unsigned deferred_ GUARDED_BY(deferLock_) = 0;
    WPARAM deferredTakeOver_ GUARDED_BY(deferLock_) = 0;
    WPARAM deferredReEnable_ GUARDED_BY(deferLock_) = 0;

    // Commands in flight, each with a tag of its own.
    BlockTags blocks_;

    HANDLE statusArrived_ = nullptr;  // manual reset: a status frame was taken
    HANDLE drawerOpened_ = nullptr;   // manual reset: the drawer was seen open
    // The status path asked to let the port go; the message or the next method does it.
    std::atomic<bool> unregisterDue_{false};
};

// The object lock and the method depth; the outermost method runs the messages deferred
// meanwhile before it lets the lock go.
class CSocashCtrl::Method {
  public:
    explicit Method(CSocashCtrl& o) : o_(o), lock_(o.m_csObject) {
        plat::MutexLock g(o_.deferLock_);
        ++o_.depth_;
    }
    ~Method() { o_.LeaveMethod(); }
    Method(const Method&) = delete;
    Method& operator=(const Method&) = delete;

  private:
    CSocashCtrl& o_;
    plat::CSingleLock lock_;
};
