// The MICR service object: the check reader in the slip path of a slip printer. The
// application inserts a check (BeginInsertion, EndInsertion); EndInsertion puts the
// printer into MICR mode and has it read the code line; the reply, framed on the port
// driver's thread, is judged (micr_read.h), stored in the line parser and delivered as a
// DataEvent with the parsed properties; problems become ErrorEvents. The check is then
// moved to the print position or ejected, and removed (BeginRemoval, EndRemoval).
//
// Threads: dispatch methods run under the object lock (recursive: message-dispatching
// waits let handlers call back in). The port driver's threads call DataUpdate,
// OutputDataComplete, PortError and PowerReport; they touch only flags, events, the
// slip sensors (their own lock), the parser (its own lock), the event queue and the
// post-read commands (the output lock), never the object lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "micrline/micrdata.h"
#include "platform/sync/mutex.h"
#include "posframe/svcbase.h"
#include "printer/micr/micr_read.h"
#include "printer/ptr/outcome.h"
#include "printer/shared/block_tags.h"
#include "printer/shared/port_registration.h"

class SharedPort;
class ResponseSplitter;
class SlipSensorState;
struct SplitFrames;
namespace printer {
class CPrinterApp;
}

// The DirectIO command of the MICR settings dialog.
constexpr LONG kMicrDirectIOSettings = -88127;

class CSoMICRCtrl : public CSvcBase {
  public:
    explicit CSoMICRCtrl(printer::CPrinterApp& app);
    ~CSoMICRCtrl() override;

    static void Describe(plat::DispatchMap<CSoMICRCtrl>& m);

    // --- Dispatch surface, in dispatch order ---
    LONG Close();
    LONG ReleaseDevice();  // "Release"
    LONG CheckHealth(LONG level);
    LONG ClearInput();
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG GetPropertyNumber(LONG pidx);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);
    LONG Claim(LONG timeout);
    LONG BeginInsertion(LONG timeout);
    LONG BeginRemoval(LONG timeout);
    LONG EndInsertion();
    LONG EndRemoval();
    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);

    // --- Port driver callbacks ---
    void DataUpdate(const BYTE* data, LONG length) override;
    void OutputDataComplete(LONG completionTag) override;
    void PortError(LONG errorTag) override;
    void PowerReport(LONG state) override;
    using CSvcBase::PowerReport;

    // Waits and bounds (process clock, milliseconds).
    static constexpr DWORD kWriteStepMs = 5;
    static constexpr DWORD kWriteBoundMs = 5000;
    static constexpr DWORD kFirstStatusMs = 1000;
    static constexpr DWORD kModeReplyMs = 5000;
    static constexpr DWORD kIdReplyMs = 1000;
    static constexpr DWORD kPollMs = 20;
    static constexpr DWORD kClaimPauseMs = 10;
    static constexpr DWORD kSettleMs = 500;
    static constexpr DWORD kDataWaitDefaultMs = 35000;
    static constexpr LONG kServiceObjectVersion = 1008001;

  protected:
    LONG OnEventHandOver(WPARAM wParam, LPARAM lParam) override;
    LONG DeliverEvent(const OposEvent& event, LONG* data, std::string* text,
                      LONG* response) override;
    void EventDelivered(const OposEvent& event, LONG data, const std::string& text,
                        LONG response) override;
    bool MayDeliver(const OposEvent& event) const override;

    KAVRO_DISPATCH_TABLE(CSoMICRCtrl)

  private:
    using Outcome = printer::Outcome;
    enum ReadEnded { kDataRead, kReadFailed, kNothingRead, kInsertionFailed, kReadEndCount };

    // Open and close (somicr.cpp).
    void ResetObject();
    Outcome ReadEntries();
    void ReleaseNow();

    // Steps (somicr_steps.cpp).
    LONG StateCheck();  // 101, 102/103, 105, 113, 111
    Outcome Recover();  // the set-up again when it is due
    Outcome Checks();   // the shared port's printer checks
    bool Offline() const { return !online_ || statusError_; }
    std::string Framed(const std::string& bytes, bool alwaysPrefix) const;
    // One block to the printer, waited for until written: 0 or an extended code.
    LONG SendMicr(const std::string& bytes, bool realTime, bool awaitReply,
                  bool alwaysPrefix = false);
    Outcome SetupPrinter();
    Outcome SelectMicrHandling();
    Outcome RefreshMode();
    Outcome QueryId(int kind);  // 1 ROM version, 2 type ID
    void AfterRead(int k);
    void SendPendingAfterRead();
    bool SendAfterRead(int k) REQUIRES(outputLock_);  // false when the port refused it
    Outcome BeginChecks(LONG timeout);
    Outcome WaitInsertedOrRemoved(LONG timeout, bool removal);
    // A wait dispatches messages, and a handler may close or release the object
    // meanwhile: the wait then ends with the state's answer instead of going on.
    uint64_t Session() const { return session_; }
    Outcome Interrupted(uint64_t session) const;
    Outcome Read();  // EndInsertion's read, once the check is at the reader
    Outcome EndWaiting(bool remembered);
    void MicrMode(bool on);
    Outcome InteractiveCheck();
    Outcome InteractiveRead();
    void SettingsDialog();

    // Input (somicr_input.cpp).
    void HandleFrames(const SplitFrames& frames);
    void HandleReply(const micr::Reply& reply, char kind, size_t frameSize);
    void HandleStatus(const std::string& frame);
    void HandleByte(BYTE b);
    void QueueRead(const micr::ReadResult& r);
    micr::ReadSettings Settings() const;

    LONG Result(const Outcome& o) { return SetResult(o.rc, o.rcx); }

    printer::CPrinterApp& app_;
    SharedPort* shared_ = nullptr;
    PortRegistration port_;
    std::unique_ptr<ResponseSplitter> splitter_;
    std::unique_ptr<SlipSensorState> slip_;
    CMicrData parser_;

    // Data properties of the last delivered read (control's thread).
    std::string rawData_, accountNumber_, amount_, bankNumber_, serialNumber_, epc_, transitNumber_;
    std::atomic<LONG> checkType_{99}, countryCode_{99};
    std::atomic<bool> capValidation_{true};

    // Entry values.
    std::string usesName_;
    std::atomic<DWORD> settings_{0};  // read by the driver's thread
    BYTE readCommand_ = 0;
    DWORD dataWaitMs_ = kDataWaitDefaultMs;
    bool modeReporting_ = false;
    std::atomic<bool> specialHandling_{false};
    std::atomic<bool> validationPath_{false};
    bool ejectSelection_ = false, reverseFeed_ = false, ledBlink_ = false;
    DWORD asbCustomize_ = 0;
    DWORD romIdBorder_ = 255;
    DWORD syncType_ = 0;
    DWORD romIdBorder3_ = 0;  // the synchronous mode's firmware byte
    bool syncMode_ = false;
    LONG slipType_ = 0;

    // Flags shared with the driver's threads.
    std::atomic<bool> modeReplyBit_{false};
    std::atomic<bool> online_{true};
    std::atomic<bool> statusError_{false};
    std::atomic<bool> skipInput_{false};
    std::atomic<bool> setupNeeded_{false};
    std::atomic<bool> directIoReplyPending_{false};
    std::atomic<bool> modeReplyWaiting_{false};
    std::atomic<int> idRequest_{0};
    std::atomic<LONG> romVersion_{0};
    std::atomic<LONG> typeId_{-1};
    std::atomic<bool> checkHealthRead_{false};

    std::atomic<uint64_t> session_{0};  // raised by every Claim, Release and Close

    // Delivery (control's thread).
    bool errorBatch_ = false;
    bool lastRead_ = false;

    HANDLE modeReply_ = nullptr;      // manual reset
    HANDLE statusArrived_ = nullptr;  // manual reset
    HANDLE idReply_ = nullptr;        // manual reset
    HANDLE readEnded_[kReadEndCount] = {};

    // The post-read commands (the output lock): bit k: command k was refused.
    plat::Mutex outputLock_;
    micr::PostReadQueue postRead_ GUARDED_BY(outputLock_);

    // Blocks in flight, each with a tag of its own.
    BlockTags blocks_;

    plat::Mutex healthLock_;
    std::string healthChars_ GUARDED_BY(healthLock_);
};
