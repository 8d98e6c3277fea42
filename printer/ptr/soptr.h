// The POS printer service object: its dispatch surface and its life from OpenService to
// Close (Claim with the printer's set-up, enabling with the sensor report, Release with
// the final reset, the event hand-over and the power reports).
//
// Its parts: the job channel (send lock, wire tags, completion ledger), the query channel,
// the output worker (the asynchronous queue and its thread) and the status path
// (soptr_input.cpp); this class is their host and the dispatch face.
//
// Threads: every dispatch method and every event delivery runs on the control's thread,
// under the object lock. The output worker's thread (one per claim) sends the queued jobs.
// The port driver's threads call DataUpdate, OutputDataComplete, PortError and
// PowerReport; they never take the object lock or the send lock: they set flags and
// events, queue events, confirm queued jobs, and post 0x510/0x511 for work that needs the
// lock.
//
// Locks, outermost first: the object lock, the send lock (the job channel's: one job on
// the wire; recursive, so a set-up can send its jobs), the status lock (a status record
// against the enabling report), the output worker's lock, the print-mode lock (print_ and
// the send state). The worker's lock is never held while a job is sent or waited for:
// under it only the print-mode lock, the event queue's own lock and the shared device
// table's lock (SetState) are taken.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "include/opos_ptr.h"
#include "platform/sync/mutex.h"
#include "posframe/svcbase.h"
#include "printer/bitimage/bitimage.h"
#include "printer/model/model_data.h"
#include "printer/ptr/job_channel.h"
#include "printer/ptr/job_queue.h"
#include "printer/ptr/output_worker.h"
#include "printer/ptr/query_channel.h"
#include "printer/ptr/slip_procedure.h"
#include "printer/ptr/status_events.h"
#include "printer/rotate/rotation.h"
#include "printer/translate/translator.h"

class CPortDriver;
class SharedPort;
class ResponseSplitter;
class SlipSensorState;

namespace printer {
class CPrinterApp;
}

// Window messages of the power recovery.
constexpr UINT WM_PTR_POWER_ONLINE = 0x510;
constexpr UINT WM_PTR_POWER_OFF = 0x511;

class CSoptrCtrl : public CSvcBase, private printer::OutputHost, private printer::SlipHost {
  public:
    explicit CSoptrCtrl(printer::CPrinterApp& app);
    ~CSoptrCtrl() override;

    static void Describe(plat::DispatchMap<CSoptrCtrl>& m);

    // --- Dispatch surface, in dispatch order ---
    LONG CheckHealth(LONG level);
    LONG ClearOutput();
    LONG Close();
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG Claim(LONG timeout);
    LONG ReleaseDevice();  // "Release" (the name Release is the reference count's)
    LONG CutPaper(LONG percentage);
    LONG PrintBarCode(LONG station, const std::string& data, LONG symbology, LONG height,
                      LONG width, LONG alignment, LONG textPosition);
    LONG RotatePrint(LONG station, LONG rotation);
    LONG SetLogo(LONG location, const std::string& data);
    // A cut or a barcode on its way (transaction, queue, or now); the object lock is held.
    LONG PrintCommand(LONG station, int s, const std::string& command);
    LONG GetPropertyNumber(LONG pidx);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);
    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);
    LONG BeginInsertion(LONG timeout);
    LONG BeginRemoval(LONG timeout);
    LONG EndInsertion();
    LONG EndRemoval();
    LONG PrintBitmap(LONG station, const std::string& fileName, LONG width, LONG alignment);
    LONG PrintImmediate(LONG station, const std::string& data);
    LONG PrintNormal(LONG station, const std::string& data);
    LONG PrintTwoNormal(LONG stations, const std::string& data1, const std::string& data2);
    LONG SetBitmap(LONG number, LONG station, const std::string& fileName, LONG width,
                   LONG alignment);
    LONG TransactionPrint(LONG station, LONG control);
    LONG ValidateData(LONG station, const std::string& data);

    // The device settings sheet's view of the service (soptr_sheet.cpp).
    bool SheetClaimed() const;
    int SheetCompatibleAnswer() const { return compatibleAnswer_; }
    DWORD SheetSettings() const { return settings_; }
    void SheetSetSettings(DWORD v) {
        settings_ = v;
        model_.settings = v;
    }
    LONG SheetPaperWidth(LONG* mm) const;
    LONG SheetWritePaperWidth(LONG mm);

    // --- Base overrides ---
    void QueueEvent(const OposEvent& event) override;
    void DataUpdate(const BYTE* data, LONG length) override;
    void OutputDataComplete(LONG completionTag) override;
    void PortError(LONG errorTag) override;
    void PowerReport(LONG state) override;
    using CSvcBase::PowerReport;

    // Fixed waits of the lifecycle (milliseconds), kept in one place.
    static constexpr DWORD kClaimPollMs = 10;
    static constexpr DWORD kPortCloseBoundMs = 5000;  // the port close loop gives up after this
    static constexpr DWORD kDestroyCloseBoundMs = 150000;  // the destructor's, over every driver's
    static constexpr DWORD kFirstStatusWaitMs = 1000;
    static constexpr DWORD kModeCheckWaitMs = 5000;
    static constexpr DWORD kOutputThreadWaitMs = 1000;
    static constexpr DWORD kReleaseSettleMs = 300;
    static constexpr DWORD kResetSettleMs = 200;
    static constexpr DWORD kCloseSettleMs = 300;
    static constexpr DWORD kClaimSettleMs = 50;
    static constexpr DWORD kPowerOnlineSettleMs = 300;
    static constexpr DWORD kErrorWaitRounds = 4;
    static constexpr DWORD kErrorWaitRoundMs = 500;

    // Object version reported as ServiceObjectVersion.
    static constexpr LONG kServiceObjectVersion = 1008001;

  protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LONG OnEventHandOver(WPARAM wParam, LPARAM lParam) override;
    LONG DeliverEvent(const OposEvent& event, LONG* data, std::string* text,
                      LONG* response) override;
    void EventDelivered(const OposEvent& event, LONG data, const std::string& text,
                        LONG response) override;

    KAVRO_DISPATCH_TABLE(CSoptrCtrl)

    // What a job is, and so how the port takes it: an immediate or internal job goes
    // ahead of the blocks the port has queued; an internal one without flow control; a
    // queued one belongs to the output queue of its generation.
    enum class JobKind { kPrint, kImmediate, kInternal, kQueued };
    static bool AheadOfQueue(JobKind k) {
        return k == JobKind::kImmediate || k == JobKind::kInternal;
    }
    static int FlowModeOf(JobKind k) { return k == JobKind::kInternal ? 0 : 1; }

    using Outcome = printer::Outcome;

    // OpenService pieces (soptr_open.cpp).
    Outcome LoadModel();
    void SetCommandStrings();
    void ResetObjectState();
    void UndoOpenInit();

    // Claim pieces (soptr_claim.cpp: the claim and release; soptr_setup.cpp: the printer's
    // set-up at Claim and after a power loss).
    LONG ClaimLoop(LONG timeout);
    Outcome SetUpPrinter();
    Outcome RunConfigurationStep();
    Outcome CheckSynchronousOutput();
    Outcome SendInitialisation(bool recovering);
    Outcome RunStateChecks();
    Outcome RunModeCheck();
    Outcome RunModelChecks();
    Outcome ApplyCodePage();
    Outcome ApplyPaperWidth();
    Outcome ApplyCompatibleMode();
    Outcome FirmwareVersion(BYTE* version);
    Outcome TypeId(BYTE* type);
    bool ThresholdOn(printer::Threshold t, Outcome* failure);
    void WriteSettings();
    LONG ClosePort();
    bool ReleaseDeviceNow();
    bool SlipRecoveryDue() const;
    void SendFinalReset();
    Outcome SetUpAgain();
    Outcome SetUpWhenDue();
    static constexpr int kSetUpRounds = 3;

    // Queries (soptr_query.cpp): an internal job without completion request, and the
    // answer awaited on the query channel with message dispatch.
    using QueryKind = printer::QueryChannel::Kind;
    using Answer = printer::QueryChannel::Answer;
    Outcome Query(QueryKind kind, const std::string& bytes, DWORD waitMs, LONG timeoutExtended,
                  Answer* answer);
    Outcome WriteMemorySwitch(int number, const std::string& chars);

    // Jobs (soptr_job.cpp).
    struct Job {
        std::string data;  // command bytes, prefix not yet added
        int station = 0;   // 1, 2, 4, 3, 5, 6; 0 for none
        int rotation = 1;  // the printer's rotation after the job
        // The printer's checks while the job waits: its error state; its station (in the
        // error wait and while the print is awaited); a power recovery that came due.
        bool checkPrinter = true;
        bool checkStation = true;
        bool stopForRecovery = true;
        JobKind kind = JobKind::kPrint;
        bool awaitReply = false;    // the port waits for the printer's answer to the block
        bool awaitPrint = false;    // the job waits for its completion answer
        bool prefix = false;        // select printer, line end, restore, rotation in front
        bool restoreAfter = false;  // the prefix's restore string after the data instead
        unsigned number = 0;        // queued jobs: the job number
        const printer::PrintModeState* mode = nullptr;  // queued: the mode it was made with
        uint64_t generation = 0;  // queued: the queue it belongs to (a clear drops it)
    };
    Outcome Submit(const Job& job);
    // Internal commands: no prefix, no checks while waiting.
    Outcome SendInternal(const std::string& bytes, JobKind kind = JobKind::kInternal,
                         bool awaitReply = false);
    // Waits `ms` for `event` (the control's thread with message dispatch, the output thread
    // until it is told to stop); false when it was set by neither.
    bool WaitFor(HANDLE event, DWORD ms);
    bool Stopping() const;
    bool Cancelled(const Job& job) const;
    // Takes the send lock for `scope`, waiting (with message dispatch on the control's
    // thread) while another thread holds it; false when `job`'s wait was cancelled.
    bool EnterSend(printer::SendScope* scope, const Job* job);
    Outcome WaitTransmitted(const Job& job, const printer::JobChannel::WireJob& wire,
                            uint64_t budgetMs);
    Outcome ErrorWait(const Job& job);
    Outcome WaitPrinted(const Job& job, const printer::JobChannel::Ticket& ticket);

    // The asynchronous output (soptr_output.cpp): the worker's host.
    Outcome SendJob(const printer::QueuedJob& job, uint64_t generation) override;
    bool PortClosing(const Outcome& r) const override;
    LONG State() const override { return m_lState; }
    void SetState(LONG state) override;
    void ReportIdle() override;
    bool AssumeComplete() const override;
    void LineLeft(bool hasContent) override;
    void Completed(LONG outputId, bool confirmed) override;
    void Failed(const Outcome& r, int station) override;
    void AnswerError(LONG response);
    Outcome ClearOutputCommands(bool problem);
    std::string TransactionHeader(int station);
    enum SettingKind : unsigned {
        kSetCodePage = 1,
        kSetFont = 2,
        kSetSpacing = 4,
        kSetQuality = 8,
        kSetCondensed = 16,
        kSetAll = 31,
    };
    std::string SettingCommands(int station, unsigned which) const REQUIRES(printLock_);
    void AppendToTransactions(int station, unsigned which) REQUIRES(printLock_);

    // The slip station's procedures' host (soptr_slip.cpp).
    const SlipSensorState& SlipSensors() const override { return *slip_; }
    Outcome PrinterErrors() override;
    Outcome StationCheck(LONG station) override;
    bool CoverOpen() override;
    bool SlipModeSet() override;
    bool Busy() override { return m_lState == OPOS_S_BUSY; }
    bool PowerRecoveryDue() override { return powerRecovery_; }
    Outcome SetUpIfDue() override { return SetUpWhenDue(); }
    int ModeCheckState() override { return modeState_; }
    bool RecoveryPending() override { return pendingRecovery_; }
    Outcome SendSlipJob(printer::SlipJob kind, const std::string& bytes) override;
    void LineEmptied() override EXCLUDES(printLock_);
    void SlipSelected() override;
    void Pause(DWORD ms) override;
    uint64_t NowMs() override;
    uint64_t Session() override { return session_; }
    Outcome Interrupted(uint64_t session) override;
    // The model's side of the slip procedures, with the settings in force.
    printer::SlipModel SlipModelNow() const;

    // Printing (soptr_print.cpp).
    Outcome PrintChecks(int code);
    Outcome TranslateFor(const std::string& data, LONG argExtended,
                         const printer::TranslateRequest& rq, printer::PrintModeState* state,
                         printer::TranslateResult* out);
    // `rotation`: the rotation state the job carries (259 upside down, else 1).
    Outcome Output(int code, const std::string& data, const printer::PrintModeState& before,
                   const printer::PrintModeState& after, bool lineHasContent, int rotation,
                   bool* handedOver = nullptr);
    void CommitTranslation(const printer::PrintModeState& after) EXCLUDES(printLock_);
    printer::PrintModeState PrintMode() const EXCLUDES(printLock_);
    LONG ValidationWidthLimit(int station) const;
    printer::TranslateRequest RequestFor(int code, int measure) const;
    void MarkAllSendEverything() REQUIRES(printLock_);

    bool SlipStationSelected() const;
    // Bitmaps (soptr_bitmap.cpp): the width and alignment arguments in dots, and the
    // conversion of a file for a station.
    struct BitmapPlacement {
        LONG width = printer::kBitmapAsIs;
        LONG alignment = -1;
    };
    Outcome BitmapArguments(int s, LONG width, LONG alignment, LONG widthExtended,
                            LONG alignmentExtended, BitmapPlacement* out) const;
    Outcome ResendDownloads();

    // DirectIO (soptr_directio.cpp).
    Outcome RunDirectIO(LONG command, LONG* data, const std::string& bytes, std::string* text);
    int CurrentStation() const;
    Outcome DirectJob(const std::string& bytes, int code, bool prefix, bool awaitPrint);
    Job StationJob(const std::string& bytes, int code, bool prefix, bool awaitPrint) const;
    bool DownloadCapable() const;
    Outcome BitmapSwitches(LONG data);
    Outcome SlipKind(LONG data);
    void SetSlipKind(bool fullSlip);
    Outcome Counter(LONG command, LONG data, std::string* text);
    Outcome SlipSide(LONG data);
    Outcome RecoverUnclaimed();
    LONG SettingsSheet(LONG* data);

    // CheckHealth (soptr_health.cpp).
    std::string TestText(const std::string& title, const std::string& product) const;
    std::string DeviceNameLine() const;
    bool ShortTestText(int code) const;
    std::string ProductTitle() const;
    Outcome HealthExternal();
    Outcome HealthJob(int code, const std::string& text);
    Outcome HealthInteractive();
    Outcome InteractivePrint(int code, bool* cancelled);
    Outcome EjectAtClose(bool* ejected);
    Outcome ConvertBitmapFile(int s, int number, const std::string& fileName,
                              const BitmapPlacement& at, printer::PrinterBitmap* out);

    // Rotation (soptr_rotate.cpp); the buffers are kept under the object lock.
    printer::PageGeometry PageGeometryOf(int station) const;
    void ResetRotationOf(int station, int rotation);
    void ResetAllRotations();
    int JobRotation(int code) const;  // the rotation state of a print job of station code
    Outcome ChangeRotation(int station, int rotation);
    Outcome SendPageNow(int station);
    LONG PrintSideways(int station, const std::string& data);

    // Line metrics (soptr_metrics.cpp): kept in dots, shown in MapMode units.
    void InitMetrics() EXCLUDES(printLock_);
    void ShowMetrics();
    Outcome SetCharacterSet(LONG value) REQUIRES(printLock_);
    Outcome SetLineChars(int station, LONG value) REQUIRES(printLock_);
    Outcome SetLineHeight(int station, LONG value) REQUIRES(printLock_);
    Outcome SetLineSpacing(int station, LONG value) REQUIRES(printLock_);
    void SetSpacingDots(int station, LONG dots) REQUIRES(printLock_);
    bool RaiseSpacingToHeight(int station) REQUIRES(printLock_);
    void ShowDerivedLines();

    // Properties (soptr_props.cpp).
    void SetEnabled(BOOL enable);
    void ReportSensorStates() REQUIRES(status_.StatusLock());
    Outcome SetStationProperty(LONG pidx, LONG number) REQUIRES(printLock_);
    bool ClaimedElsewhere() const;
    void QueueStatus(LONG status) {
        OposEvent ev;
        ev.type = EVT_STATUSUPDATE;
        ev.p1 = status;
        QueueEvent(ev);
    }
    LONG Number(LONG pidx) const { return numbers_[pidx - PIDXPtr_FirstNumber]; }
    void SetNumber(LONG pidx, LONG v) { numbers_[pidx - PIDXPtr_FirstNumber] = v; }
    LONG Cap(LONG pidx) const { return caps_[pidx - PIDXPtr_FirstCap]; }
    // The common state check of the output methods: 101, 102/103, 105.
    LONG CommonCheck(bool allowDisabled = false);
    // Answer of a method whose feature belongs to a later part: common check, then 106 /
    // 10006 (not supported).
    LONG NotSupported();

    // Events (soptr_events.cpp).
    void SetErrorProperties(LONG rc, LONG rcx, LONG station);
    void ClearErrorProperties();  // ErrorLevel none, ErrorString empty
    static std::string ErrorText(LONG rc, LONG rcx);

    // Input (soptr_input.cpp).
    void HandleStatusRecord(const BYTE* rec);
    void HandleSingleByte(BYTE b);
    void HandleInformation(const std::string& frame);
    void HandleRecord(const std::string& frame);
    void HandlePowerString(const std::string& frame);
    void PowerLost(bool online);
    void ReportSecondStream();

  private:
    printer::CPrinterApp& app_;
    printer::ModelData model_;
    printer::TranslateModel tm_;                            // command strings of the model
    mutable plat::Mutex printLock_;                         // print_ and the send state below
    printer::PrintModeState print_ GUARDED_BY(printLock_);  // what the printer should be set to

    std::array<std::atomic<LONG>, PIDXPtr_LastNumber - PIDXPtr_FirstNumber + 1> numbers_{};
    std::array<std::atomic<LONG>, PIDXPtr_LastCap - PIDXPtr_FirstCap + 1> caps_{};
    std::array<std::string, PIDXPtr_LastString - PIDXPtr_FirstString + 1> strings_;
    plat::Mutex errorStringLock_;  // ErrorString, written on the output thread

    SharedPort* shared_ = nullptr;
    CPortDriver* port_ = nullptr;
    std::unique_ptr<ResponseSplitter> splitter_;
    std::unique_ptr<SlipSensorState> slip_;

    // Command strings.
    std::string selectPrinter_;
    std::string stationSelect_[printer::kStationCount][2];  // [station][0 print, 1 settings]
    LONG lineSpacingDots_[printer::kStationCount] = {};
    LONG lineHeightDots_[printer::kStationCount] = {};
    LONG lineWidthDots_[printer::kStationCount] = {};
    LONG cutterLines_ = 0;  // lines to the cutter at the model's receipt spacing

    // Send state (printLock_): the station code and rotation of the last job, whether its
    // line has content.
    int lastStation_ GUARDED_BY(printLock_) = 0;
    int rotationSent_ GUARDED_BY(printLock_) = 0;  // 0 unknown
    bool lineHasContent_ GUARDED_BY(printLock_) = false;
    std::atomic<bool> sendEverything_{false};   // a PortError came: restore everything
    std::atomic<bool> pendingRecovery_{false};  // the printer dropped data: recover first

    // Transactions (object lock).
    struct Transaction {
        bool open = false;
        bool printed = false;  // print data was added
        bool lineHasContent = false;
        std::string data;
    };
    Transaction transaction_[printer::kStationCount];
    printer::RotationBuffer rotation_[printer::kStationCount];
    // The bitmap method's switches: downloading (set by DirectIO) and raster images (set at
    // Claim by the firmware's threshold).
    bool downloadSwitch_ = false;
    bool rasterSwitch_ = false;
    bool rasterFirmware_ = false;   // the firmware prints raster images (Claim)
    bool labelPaper_ = false;       // a label model with label paper in (Claim)
    bool slipModeVariant_ = false;  // the slip mode is asked with 1D 72 50 (Claim)
    // The slip's turn (DirectIO 121): 1 armed, 2 the form went out, 3 it came back.
    std::atomic<int> sideWatch_{0};
    int compatibleAnswer_ = 0;  // the last Claim's compatible mode: 0 not asked, 1 on, 2 off
    LONG paperWidthMm_ = 0;     // the receipt paper width found at Claim (0 not known)
    // The downloaded images the printer holds ([number - 1][station]; empty: none), sent
    // again after it lost its memory; read by the set-up on the output thread.
    std::string downloaded_[2][printer::kStationCount] GUARDED_BY(printLock_);

    // Entry values.
    std::string portText_;  // "Port"
    // Read by the driver's thread while the Claim set-up may change them.
    std::atomic<DWORD> settings_{0};
    std::atomic<DWORD> syncType_{0};  // model_.syncType as in force
    DWORD outputBuf_ = 1024;
    BOOL legacyInsertion_ = FALSE;  // the earlier slip insertion procedure
    DWORD lineSpeed_ = 9600;
    std::atomic<bool> syncType3InUse_{false};

    // Set-up state.
    std::atomic<bool> powerRecovery_{false};
    bool settingUpAgain_ = false;            // send lock: SetUpAgain is running
    std::atomic<uint64_t> setUpBegunAt_{0};  // powerEvents_ when the last set-up began
    std::atomic<uint64_t> powerEvents_{0};   // raised by every loss of the printer's state
    std::atomic<int> lifecycle_{0};  // Claim or Release running: 0x510 waits for the next output
    std::atomic<int> modeState_{2};  // 0 normal, 1 other, 2 not checked

    // The send lock, the jobs on the wire and the completion ledger.
    printer::JobChannel jobs_;

    std::atomic<uint64_t> session_{0};   // raised by every Claim, Release and Close
    std::atomic<bool> portOpen_{false};  // between PortOpen and the close loop's end
    std::atomic<bool> idleReported_{false};
    // The status path's memory between records; its lock serialises a record's status
    // events with the enable-time report, so the report comes first.
    printer::StatusMonitor status_;

    // Queries (the answer side runs on the driver's thread).
    printer::QueryChannel query_;
    std::atomic<bool> modeCheckPending_{false};
    std::atomic<LONG> modeAnswer_{-1};
    HANDLE modeAnswered_ = nullptr;

    // The asynchronous output: its queue and thread.
    printer::OutputWorker output_{*this};
    std::atomic<LONG> pendingErrorStation_{0};
    std::atomic<LONG> pendingErrorExtended_{-1};  // the last error handed over, -1 none
};
