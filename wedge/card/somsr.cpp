/*
 * Runs a magnetic stripe reader service object whose card data comes from a keyboard hook.
 * OpenService reads the device's registry entry, opens the hook with OnData and OnError as
 * callbacks, and starts an event thread and a data thread. Hook records and DirectIO swipes pass
 * through Take into one data slot and one error slot under slotMu_. DataThread hands a slot's
 * record to Process, which stores a Report in pending_ and queues an event. DeliverEvent pairs
 * that event with the front of pending_ and publishes its strings for the property getters.
 * Reevaluate starts the hook while claimed, enabled and no error is held, and stops it otherwise;
 * process-wide atomics admit one claimer and count open objects.
 */
#include "wedge/card/somsr.h"

#include <algorithm>
#include <chrono>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_msr.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "wedge/entry/hook_entry.h"
#include "wedge/hook/backend.h"

namespace wedge::card {
namespace {

using wedge::msr::Report;

// Extended result codes this object reports for hook failures and for a device with no card
// capability.
constexpr LONG kHookOpenFailed = 80002;
constexpr LONG kHookStartFailed = 80003;
constexpr LONG kHookStopFailed = 80004;
constexpr LONG kHookCloseFailed = 80005;
constexpr LONG kNoCapability = 80006;
constexpr char kDescription[] =
    "KAVRO MSR OPOS Service Object, Copyright (C) Kavro. All rights reserved.";

std::atomic<int> g_objects{0};                      // open objects of the process
std::atomic<const CSomsrCtrl*> g_claimer{nullptr};  // the object holding the claim

// A DWORD of the entry when it is one, else `fallback`.
DWORD Dword(const std::string& key, const char* name, DWORD fallback) {
    DWORD d = 0;
    return plat::reg::GetDword(key, name, &d) == ERROR_SUCCESS ? d : fallback;
}

}  // namespace

// An empty hooks_ factory makes OpenService build a CHookDrv itself. Reset puts every property
// into its closed default.
CSomsrCtrl::CSomsrCtrl(HookFactory hooks) : hooks_(std::move(hooks)) {
    Reset();
}

// On an object that is already closed, Close only sets OPOS_E_CLOSED, so destroying it after an
// explicit Close does nothing more.
CSomsrCtrl::~CSomsrCtrl() {
    Close();
}

// Automation names map to members; "Release" reaches ReleaseDevice.
void CSomsrCtrl::Describe(plat::DispatchMap<CSomsrCtrl>& m) {
    m.Method("OpenService", &CSomsrCtrl::OpenService)
        .Method("Close", &CSomsrCtrl::Close)
        .Method("Claim", &CSomsrCtrl::Claim)
        .Method("Release", &CSomsrCtrl::ReleaseDevice)
        .Method("CheckHealth", &CSomsrCtrl::CheckHealth)
        .Method("ClearInput", &CSomsrCtrl::ClearInput)
        .Method("DirectIO", &CSomsrCtrl::DirectIO)
        .Method("GetPropertyNumber", &CSomsrCtrl::GetPropertyNumber)
        .Method("GetPropertyString", &CSomsrCtrl::GetPropertyString)
        .Method("SetPropertyNumber", &CSomsrCtrl::SetPropertyNumber)
        .Method("SetPropertyString", &CSomsrCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSomsrCtrl::COFreezeEvents);
}

// Used at construction and at the end of Close, so a reopened object starts from defaults with no
// held error or check in progress. Registry-derived fields such as the capabilities and
// decEncMode_ are left alone here; OpenService rewrites them.
void CSomsrCtrl::Reset() {
    m_lState = OPOS_S_CLOSED;
    m_lPowerState = 2000;
    m_lServiceObjectVersion = 0;
    m_lClaimed = 0;
    m_bDeviceEnabled = FALSE;
    m_bDataEventEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bAutoDisable = FALSE;
    m_bCOFreeze = FALSE;
    m_lBinaryConversion = 0;
    m_lPowerNotify = 0;
    m_strCheckHealthText.clear();
    m_strDeviceDescription.clear();
    m_strDeviceName.clear();
    m_strServiceObjectDescription.clear();
    decodeData_ = parseDecodeData_ = true;
    tracksToRead_ = MSR_TR_1_2_3;
    errorReportingType_ = MSR_ERT_CARD;
    strings_ = Strings{};
    accepting_ = running_ = errorHold_ = checking_ = false;
}

// ---- Open and close ----

LONG CSomsrCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                             IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    CRegistryInfo reg(deviceName, 0, TRUE);
    if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass))) {
        return SetResult(OPOS_E_NOEXIST);
    }
    const LONG mask = 7 | (GetCOVersion(co) >= 1003000 ? 16 : 0);
    // OpenInit leaves its own extended code in m_lResultCodeExtended, which is passed on
    // unchanged.
    if (LONG rc = OpenInit(deviceClass, deviceName, co, mask, TRUE); rc != 0) {
        return SetResult(rc, m_lResultCodeExtended);
    }
    // Every failure after OpenInit closes any hook and undoes the base open, so a refused object
    // stays closed.
    auto refuse = [&](LONG rc, LONG extended) {
        if (hook_) hook_->Close();
        hook_.reset();
        CloseBase();
        return SetResult(rc, extended);
    };
    // fetch_add returns the count before this open, so with a limit of N the open that sees N is
    // refused and its increment is undone.
    if (g_objects.fetch_add(1) >= static_cast<int>(kMaxObjects)) {
        --g_objects;
        return refuse(OPOS_E_FAILURE, 0);
    }
    // Marks that this object holds one count, so Close gives it back exactly once; refuseCounted
    // gives it back on later failures.
    slotInProcessList_ = true;
    auto refuseCounted = [&](LONG rc, LONG extended) {
        --g_objects;
        slotInProcessList_ = false;
        return refuse(rc, extended);
    };
    const std::string entry = CRegistryInfo::ConvKey(deviceClass) + "\\" + deviceName;
    DevInf devInf;
    TimeInf timeInf;
    if (!ReadHookEntry(entry, &devInf, &timeInf))
        return refuseCounted(OPOS_E_ILLEGAL, KAVRO_E_REGVALUE);
    // capIso_ is also true when only CapJISOne is set.
    const DWORD devInfo = Dword(entry, "MSRDevInfo", 0);
    capJisOne_ = Dword(entry, "CapJISOne", 0) != 0;
    capIso_ = Dword(entry, "CapISO", 0) != 0 || capJisOne_ != 0;
    capJisTwo_ = Dword(entry, "CapJISTwo", 0) != 0;
    const DWORD mode = Dword(entry, "DecEncMode", 0);
    // DecEncMode 0, 1 and 2 are accepted; 3 or more refuses the open. Mode 0 later forbids turning
    // DecodeData off.
    if (mode > 2) return refuseCounted(OPOS_E_ILLEGAL, KAVRO_E_REGVALUE);
    decEncMode_ = static_cast<LONG>(mode);
    dataPosition_.clear();
    plat::reg::Value position;
    // MSRDataPosition is used only when it is binary; a missing or non-binary value leaves
    // dataPosition_ empty, and more than 8 bytes refuses the open.
    if (plat::reg::GetValue(entry, "MSRDataPosition", &position) == ERROR_SUCCESS &&
        position.type == REG_BINARY) {
        if (position.data.size() > 8) return refuseCounted(OPOS_E_ILLEGAL, KAVRO_E_REGVALUE);
        dataPosition_ = position.data;
    }
    // AutoDisableSpecial comes from the product's primary configuration and AddSentinels from the
    // device class key, not from the device's own entry.
    autoDisableSpecial_ = Dword(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig(),
                                "AutoDisableSpecial", 0) != 0;
    addSentinels_ = Dword(CRegistryInfo::ConvKey(deviceClass), "AddSentinels", 0) != 0;

    // The entry's "HookBackend" chooses the hook's backend (KAVRO_HOOK wins over it).
    std::string backend;
    plat::reg::GetString(entry, "HookBackend", &backend);
    // An injected factory wins; otherwise the backend named in the entry is used, with an empty
    // name when the value is missing.
    hook_ = hooks_ ? hooks_() : std::make_unique<CHookDrv>(wedge::hook::MakeHookBackend(backend));
    if (!hook_) return refuseCounted(OPOS_E_ILLEGAL, kNoCapability);
    // OnData and OnError get this object as their context. A zero result is failure; the hook is
    // dropped first so refuse does not Close a hook that never opened.
    if (hook_->Open(DEV_CLASS_MSR, &devInf, timeInf, devInfo, &CSomsrCtrl::OnData, this,
                    &CSomsrCtrl::OnError, this) == 0) {
        hook_.reset();
        return refuseCounted(OPOS_E_ILLEGAL, kHookOpenFailed);
    }
    // Checked after the hook opened, so refuseCounted closes the hook as well.
    if (capIso_ == 0 && capJisOne_ == 0 && capJisTwo_ == 0) {
        return refuseCounted(OPOS_E_ILLEGAL, kNoCapability);
    }
    m_strDeviceName = deviceName;
    m_strDeviceDescription = "Card reader on the keyboard";
    m_strServiceObjectDescription = kDescription;
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_strCheckHealthText.clear();
    m_lState = OPOS_S_IDLE;
    m_bCOFreeze = FALSE;
    m_bOpen = TRUE;
    StartEventThread();
    // Close leaves stopThread_ true, so it must be cleared before the thread starts or the loop
    // would exit at once.
    stopThread_ = false;
    dataThread_ = std::thread([this] { DataThread(); });
    return SetResult(OPOS_SUCCESS);
}

LONG CSomsrCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    LONG rc = OPOS_SUCCESS, extended = 0;
    if (m_lClaimed > 0) {
        m_lClaimed = 0;
        const CSomsrCtrl* self = this;
        // The global claim is cleared only if this object holds it.
        g_claimer.compare_exchange_strong(self, nullptr);
        m_bDeviceEnabled = FALSE;
        // Stop is called only on a running hook; a failure is reported while the close goes on.
        if (running_ && hook_->Stop() == 0) {
            // Reported, but the close goes on: threads ended, claim cleared.
            rc = OPOS_E_ILLEGAL;
            extended = kHookStopFailed;
        }
        running_ = false;
    }
    // The hook ends first: once it is closed no record reaches this object.
    if (hook_->Close() == 0 && rc == OPOS_SUCCESS) {
        rc = OPOS_E_FAILURE;
        extended = kHookCloseFailed;
    }
    hook_.reset();
    {
        // Setting the flag under slotMu_ means DataThread sees it at its next check; notify ends
        // its wait early and join waits for it to leave.
        std::lock_guard<std::mutex> g(slotMu_);
        stopThread_ = true;
    }
    slotCv_.notify_all();
    if (dataThread_.joinable()) dataThread_.join();
    // Gives back the object count taken in OpenService.
    if (slotInProcessList_) {
        --g_objects;
        slotInProcessList_ = false;
    }
    m_bOpen = FALSE;
    CloseBase();
    m_Events.RemoveAll(0);
    EmptySlots();
    Reset();
    return SetResult(rc, extended);
}

// ---- Records from the hook ----

void CSomsrCtrl::OnData(void* ctx, void* record) {
    // Runs on the hook's side; the raw record is split into three tracks laid out by
    // dataPosition_.
    auto* self = static_cast<CSomsrCtrl*>(ctx);
    const auto* r = static_cast<const MsrRecord*>(record);
    Record rec;
    rec.tracks = wedge::msr::TracksOfRecord(r->len, r->data, self->dataPosition_);
    self->Take(std::move(rec));
}

void CSomsrCtrl::OnError(void* ctx, void* record) {
    auto* self = static_cast<CSomsrCtrl*>(ctx);
    const auto* r = static_cast<const MsrRecord*>(record);
    Record rec;
    rec.tracks = wedge::msr::TracksOfRecord(r->len, r->data, self->dataPosition_);
    // An error record keeps its tracks, so ReadError can still report on them.
    rec.error = true;
    self->Take(std::move(rec));
}

// A record whose three tracks all have length 0 is dropped, so a hook error record with no data
// never reaches the slots.
void CSomsrCtrl::Take(Record record) {
    bool any = false;
    for (const auto& t : record.tracks) any = any || t.length != 0;
    if (!any) return;
    std::lock_guard<std::mutex> g(slotMu_);
    if (checking_) {
        // The interactive check shows the swipe instead of processing it.
        if (!record.error) {
            std::array<std::string, 3> texts;
            for (size_t i = 0; i < 3; ++i) {
                texts[i] = wedge::msr::TrackText(record.tracks[i].bytes, addSentinels_);
            }
            checkSwipe_ = texts;
        }
        return;
    }
    // In the AutoDisableSpecial mode accepting_ gates input, so a data report can close input
    // before DeviceEnabled is cleared at delivery.
    const bool open = autoDisableSpecial_ ? accepting_.load() : m_bDeviceEnabled.load();
    // While an error waits the hook takes nothing (it is stopped until the error goes).
    if (!open || errorHold_) return;
    if (record.error) {
        // A new error overwrites the error slot; a data slot left beside it is dropped when
        // DataThread takes the error.
        errorSlot_ = std::move(record);
        errorHold_ = true;
    } else if (dataSlot_) {
        // A second swipe before the first was taken: both are lost.
        Record overflow;
        overflow.error = true;
        overflow.tracks = {};
        errorSlot_ = overflow;
        dataSlot_.reset();
        errorHold_ = true;
    } else {
        dataSlot_ = std::move(record);
    }
    // Wakes DataThread now rather than at its next 50 ms poll.
    slotCv_.notify_all();
}

// Wakes on notify or every 50 ms and holds slotMu_ except while processing. While data events are
// disabled, frozen, CO-frozen or the device is disabled, records wait in the slots. An error wins
// and drops any data slot with it.
void CSomsrCtrl::DataThread() {
    std::unique_lock<std::mutex> g(slotMu_);
    while (!stopThread_) {
        slotCv_.wait_for(g, std::chrono::milliseconds(50));
        if (stopThread_) break;
        if (!m_bDataEventEnabled || m_bFreezeEvents || m_bCOFreeze || !m_bDeviceEnabled) continue;
        std::optional<Record> r;
        if (errorSlot_) {
            r = std::move(errorSlot_);
            errorSlot_.reset();
            dataSlot_.reset();
        } else if (dataSlot_) {
            r = std::move(dataSlot_);
            dataSlot_.reset();
        }
        if (r) {
            // Events are queued without the slot lock: their delivery takes it.
            g.unlock();
            Process(*r);
            g.lock();
        }
    }
}

// Options are copied from the properties at processing time, so a property change also affects
// records already waiting in a slot.
void CSomsrCtrl::Process(const Record& r) {
    wedge::msr::Options o;
    o.tracksToRead = tracksToRead_;
    o.parseDecodeData = parseDecodeData_;
    o.errorReportingType = errorReportingType_;
    o.addSentinels = addSentinels_;
    // Overflow is an error whose every track has length 0. Take drops such records from the hook,
    // so only Take's own overflow record matches: error true, three empty tracks.
    bool overflow = r.error;
    for (const auto& t : r.tracks) overflow = overflow && t.length == 0;
    const Report report = overflow  ? wedge::msr::Overflow()
                          : r.error ? wedge::msr::ReadError(r.tracks, o)
                                    : wedge::msr::ProcessSwipe(r.tracks, o);
    if (report.kind == Report::None) return;
    // The device may have been disabled after the record was taken; the report is then dropped.
    if (!m_bDeviceEnabled) return;
    if (report.kind == Report::Data) {
        // In the special mode only accepting_ closes here and DeviceEnabled is cleared after
        // delivery; otherwise DeviceEnabled is cleared now, so Take refuses further swipes.
        if (m_bAutoDisable) {
            if (autoDisableSpecial_) {
                accepting_ = false;
            } else {
                m_bDeviceEnabled = FALSE;
            }
        }
        // The report is stored before its event is queued and in the same order, so DeliverEvent
        // can pair each event with the front of pending_.
        Remember(report);
        QueueEvent(OposEvent{EVT_DATA, report.status, 0, 0, 0, ""});
    } else {
        Remember(report);
        QueueEvent(OposEvent{EVT_ERROR, report.resultCode, report.resultCodeExtended, OPOS_EL_INPUT,
                             OPOS_ER_CLEAR, ""});
    }
}

void CSomsrCtrl::Remember(const Report& report) {
    std::lock_guard<std::mutex> g(slotMu_);
    pending_.push_back(report);
}

// ---- Delivery ----

LONG CSomsrCtrl::DeliverEvent(const OposEvent& event, LONG* data, std::string* text,
                              LONG* response) {
    // Events other than data and error go to the base class unchanged.
    if (event.type != EVT_DATA && event.type != EVT_ERROR) {
        return CSvcBase::DeliverEvent(event, data, text, response);
    }
    plat::CSingleLock lock(m_csObject);
    Report report;
    {
        std::lock_guard<std::mutex> g(slotMu_);
        if (pending_.empty()) return SO_DELIVERED;  // cleared meanwhile
        report = pending_.front();
    }
    // The previous strings are restored when the event is not delivered, so the properties keep
    // showing the last delivered swipe.
    const Strings saved = strings_;
    strings_.tracks = report.trackData;
    // Error events publish their track strings but empty card fields.
    strings_.fields = event.type == EVT_DATA ? report.fields : wedge::msr::CardFields{};
    LONG rc;
    if (event.type == EVT_DATA) {
        // DataEventEnabled is cleared before the handler runs and put back if delivery fails; the
        // report stays at the front of pending_ for the retry.
        m_bDataEventEnabled = FALSE;
        Reevaluate();
        rc = m_bCOFreeze ? SO_NOT_DELIVERED : SOData(event.p1);
        if (rc != SO_DELIVERED) {
            strings_ = saved;
            m_bDataEventEnabled = TRUE;
            Reevaluate();
            return SO_NOT_DELIVERED;
        }
        // In the special auto-disable mode DeviceEnabled is cleared only once the data has been
        // delivered.
        if (m_bAutoDisable && autoDisableSpecial_) m_bDeviceEnabled = FALSE;
    } else {
        // The state shows an error only while the handler runs.
        m_lState = OPOS_S_ERROR;
        *response = OPOS_ER_CLEAR;
        rc = m_bCOFreeze ? SO_NOT_DELIVERED : SOError(event.p1, event.p2, OPOS_EL_INPUT, response);
        m_lState = OPOS_S_IDLE;
        if (rc != SO_DELIVERED) {
            strings_ = saved;
            return SO_NOT_DELIVERED;
        }
        // The hook's buffer is cleared after every delivered error, whatever the handler answered.
        if (hook_) hook_->ClearBuf();
        // Example: pending_ holds Error, Data, Data; the data events leave the queue and
        // remove_if, starting after the front, leaves just the Error, which is popped below.
        if (*response == OPOS_ER_CLEAR) {
            EmptySlots();
            std::lock_guard<std::mutex> g(slotMu_);
            // The queued data events go, and their reports with them.
            m_Events.RemoveAll(EVT_DATA);
            // The front is the error being delivered (unless the handler cleared the
            // input); it goes below.
            if (!pending_.empty()) {
                pending_.erase(
                    std::remove_if(pending_.begin() + 1, pending_.end(),
                                   [](const Report& r) { return r.kind == Report::Data; }),
                    pending_.end());
            }
        }
        // The hold ends whatever the response, so Take accepts again and Reevaluate below can
        // restart the hook.
        errorHold_ = false;
    }
    {
        std::lock_guard<std::mutex> g(slotMu_);
        // Drops the report that belongs to the event just delivered.
        if (!pending_.empty()) pending_.pop_front();
    }
    Reevaluate();
    return SO_DELIVERED;
}

// ---- The hook's state ----

bool CSomsrCtrl::Reevaluate() {
    // Returns false when there is no hook or a start or stop fails; running_ changes only on
    // success. Example: claimed, enabled, no hold, not running, so Start is called.
    if (!hook_) return false;
    const bool want = m_lClaimed > 0 && m_bDeviceEnabled && !errorHold_;
    if (want && !running_) {
        running_ = hook_->Start() != 0;
        return running_;
    }
    if (!want && running_) {
        if (hook_->Stop() == 0) return false;
        running_ = false;
    }
    return true;
}

void CSomsrCtrl::EmptySlots() {
    std::lock_guard<std::mutex> g(slotMu_);
    dataSlot_.reset();
    errorSlot_.reset();
}

// True only when another object of this process holds the claim.
bool CSomsrCtrl::ClaimedElsewhere() const {
    const CSomsrCtrl* owner = g_claimer;
    return owner != nullptr && owner != this;
}

// ---- Methods ----

LONG CSomsrCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // -1 waits without limit; any other negative value is refused.
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // A repeated claim only raises the count, but if the hook is stopped it tries to start it, and
    // a failure drops the whole claim.
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        if (!running_ && !Reevaluate()) {
            m_lClaimed = 0;
            g_claimer = nullptr;
            return SetResult(OPOS_E_FAILURE, kHookStartFailed);
        }
        return SetResult(OPOS_SUCCESS);
    }
    const DWORD start = GetTickCount();
    for (;;) {
        const CSomsrCtrl* none = nullptr;
        if (g_claimer.compare_exchange_strong(none, this)) break;
        // The unsigned tick difference stays correct across tick wraparound. Example: with timeout
        // 0 the first failed exchange returns OPOS_E_TIMEOUT at once.
        if (timeout != -1 && GetTickCount() - start >= static_cast<DWORD>(timeout)) {
            return SetResult(OPOS_E_TIMEOUT);
        }
        SleepWPM(10);
    }
    m_lClaimed = 1;
    // Swipes left from before this claim are discarded so they are never reported to the new
    // claimer.
    if (hook_) hook_->ClearBuf();
    EmptySlots();
    // With the device still disabled Reevaluate starts nothing; false here means a hook start or
    // stop failed.
    if (!Reevaluate()) {
        m_lClaimed = 0;
        g_claimer = nullptr;
        return SetResult(OPOS_E_FAILURE, kHookStartFailed);
    }
    return SetResult(OPOS_SUCCESS);
}

LONG CSomsrCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    // Only the last release disables the device, stops the hook and frees the global claim.
    if (--m_lClaimed == 0) {
        m_bDeviceEnabled = FALSE;
        accepting_ = false;
        Reevaluate();
        g_claimer = nullptr;
    }
    return SetResult(OPOS_SUCCESS);
}

LONG CSomsrCtrl::ClearInput() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(ClaimedElsewhere() ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED);
    if (hook_) hook_->ClearBuf();
    {
        // Slots, queued data and error events and their reports are cleared together under
        // slotMu_, so DataThread cannot refill one between them.
        std::lock_guard<std::mutex> g(slotMu_);
        dataSlot_.reset();
        errorSlot_.reset();
        m_Events.RemoveAll(EVT_DATA);
        m_Events.RemoveAll(EVT_ERROR);
        pending_.clear();
    }
    // Clearing a held error lets Reevaluate restart the hook.
    errorHold_ = false;
    Reevaluate();
    return SetResult(OPOS_SUCCESS);
}

LONG CSomsrCtrl::DirectIO(LONG command, LONG*, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (command != kDioSwipe) return SetResult(OPOS_E_ILLEGAL);
    // Text of 1 to 255 characters is accepted.
    if (text->empty() || text->size() > 255) {
        MessageBox(0, "Too many characters are set!", "MSR", MB_OK);
        return SetResult(OPOS_E_ILLEGAL);
    }
    // The fields become a record, as the hook would give them, on the caller's thread.
    const std::vector<std::string> fields = wedge::msr::SplitSwipeText(*text);
    std::array<int32_t, 8> lens{};
    std::array<const uint8_t*, 8> ptrs{};
    // Fields beyond the eighth are ignored; missing ones keep length 0 and a null pointer. The
    // record passes through Take, so the usual gating applies.
    for (size_t i = 0; i < fields.size() && i < 8; ++i) {
        lens[i] = static_cast<int32_t>(fields[i].size());
        ptrs[i] = reinterpret_cast<const uint8_t*>(fields[i].data());
    }
    Record rec;
    rec.tracks = wedge::msr::TracksOfRecord(lens, ptrs, dataPosition_);
    Take(std::move(rec));
    return SetResult(OPOS_SUCCESS);
}

LONG CSomsrCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(ClaimedElsewhere() ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (level == OPOS_CH_INTERNAL || level == OPOS_CH_EXTERNAL) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    }
    if (level != OPOS_CH_INTERACTIVE) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // The hook is started only for the check if it was stopped and stopped again afterwards; if
    // that stop fails running_ stays true.
    const bool wasRunning = running_;
    if (!running_) {
        running_ = hook_->Start() != 0;
        if (!running_) return SetResult(OPOS_E_ILLEGAL, kHookStartFailed);
    }
    InteractiveCheck();
    if (!wasRunning && hook_->Stop() != 0) running_ = false;
    return SetResult(OPOS_SUCCESS);
}

void CSomsrCtrl::InteractiveCheck() {
    {
        std::lock_guard<std::mutex> g(slotMu_);
        checkSwipe_.reset();
        checking_ = true;
    }
    plat::DialogSpec d;
    d.title = "MSR CheckHealth Interactive";
    d.lines = {"Please swipe a card.", "Track1Data:", "Track2Data:", "Track3Data:"};
    d.buttons = {{"&Close", IDCANCEL}};
    d.cancelId = IDCANCEL;
    plat::OperatorUi().ShowDialog(d);
    std::optional<std::array<std::string, 3>> seen;
    {
        std::lock_guard<std::mutex> g(slotMu_);
        checking_ = false;
        seen = checkSwipe_;
    }
    // A second dialog shows the last swipe; with no swipe the check counts as canceled.
    if (seen) {
        // The last swipe's tracks, as the boxes of the dialog held them.
        plat::DialogSpec shown;
        shown.title = d.title;
        shown.lines = {"Please swipe a card.", "Track1Data: " + (*seen)[0],
                       "Track2Data: " + (*seen)[1], "Track3Data: " + (*seen)[2]};
        shown.buttons = d.buttons;
        shown.cancelId = IDCANCEL;
        plat::OperatorUi().ShowDialog(shown);
    }
    m_strCheckHealthText = seen ? "Interactive HCheck: Complete" : "Interactive HCheck: Canceled";
}

// ---- Properties ----

LONG CSomsrCtrl::GetPropertyNumber(LONG pidx) {
    // Result properties are answered before the lock and the open check; a closed object returns 0
    // for the rest.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDX_DataEventEnabled:
            return m_bDataEventEnabled;
        case PIDX_DeviceEnabled:
            // Reads 0 while unclaimed, whatever the stored flag is.
            return m_lClaimed > 0 ? m_bDeviceEnabled.load() : 0;
        case PIDX_AutoDisable:
            return m_bAutoDisable;
        case PIDX_DataCount: {
            std::lock_guard<std::mutex> g(slotMu_);
            // Counts the data slot plus data reports not yet delivered. Example: one swipe in the
            // slot and two pending reports give 3.
            LONG n = dataSlot_ ? 1 : 0;
            n += std::count_if(pending_.begin(), pending_.end(),
                               [](const Report& r) { return r.kind == Report::Data; });
            return n;
        }
        case PIDX_PowerState:
            return m_lPowerState;
        case PIDX_CapPowerReporting:
            return 0;
        case PIDXMsr_DecodeData:
            return decodeData_ ? 1 : 0;
        case PIDXMsr_ParseDecodeData:
            return parseDecodeData_ ? 1 : 0;
        case PIDXMsr_TracksToRead:
            return tracksToRead_;
        case PIDXMsr_ErrorReportingType:
            return errorReportingType_;
        case PIDXMsr_CapISO:
            return capIso_;
        case PIDXMsr_CapJISOne:
            return capJisOne_;
        case PIDXMsr_CapJISTwo:
            return capJisTwo_;
    }
    return 0;
}

std::string CSomsrCtrl::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // A closed object and any unknown index read "[Error]"; the card values are those of the last
    // delivered event.
    if (!m_bOpen) return "[Error]";
    std::string value;
    if (CommonPropertyString(pidx, &value)) return value;
    const wedge::msr::CardFields& f = strings_.fields;
    switch (pidx) {
        case PIDXMsr_AccountNumber:
            return f.accountNumber;
        case PIDXMsr_ExpirationDate:
            return f.expirationDate;
        case PIDXMsr_FirstName:
            return f.firstName;
        case PIDXMsr_MiddleInitial:
            return f.middleInitial;
        case PIDXMsr_ServiceCode:
            return f.serviceCode;
        case PIDXMsr_Suffix:
            return f.suffix;
        case PIDXMsr_Surname:
            return f.surname;
        case PIDXMsr_Title:
            return f.title;
        case PIDXMsr_Track1Data:
            return strings_.tracks[0];
        case PIDXMsr_Track1DiscretionaryData:
            return f.track1Discretionary;
        case PIDXMsr_Track2Data:
            return strings_.tracks[1];
        case PIDXMsr_Track2DiscretionaryData:
            return f.track2Discretionary;
        case PIDXMsr_Track3Data:
            return strings_.tracks[2];
    }
    return "[Error]";
}

void CSomsrCtrl::SetPropertyNumber(LONG pidx, LONG number) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    switch (pidx) {
        case PIDX_DataEventEnabled: {
            // Enabling is undone when the hook cannot be brought to its wanted state; the notify
            // makes DataThread check the slots again.
            const BOOL old = m_bDataEventEnabled;
            m_bDataEventEnabled = number != 0;
            if (!Reevaluate() && number != 0) {
                m_bDataEventEnabled = old;
                SetResult(OPOS_E_ILLEGAL);
                return;
            }
            slotCv_.notify_all();
            WakeEventThread();
            break;
        }
        case PIDX_DeviceEnabled:
            // DeviceEnabled needs this object's claim; accepting_ follows it so both gates open
            // and close together.
            if (m_lClaimed == 0) {
                SetResult(ClaimedElsewhere() ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED);
                return;
            }
            m_bDeviceEnabled = number != 0;
            accepting_ = number != 0;
            if (!Reevaluate() && number != 0) {
                m_bDeviceEnabled = FALSE;
                accepting_ = false;
                SetResult(OPOS_E_FAILURE);
                return;
            }
            WakeEventThread();
            break;
        case PIDX_FreezeEvents:
            m_bFreezeEvents = number != 0;
            // Any Reevaluate failure is reported, whether freezing or thawing.
            if (!Reevaluate()) {
                SetResult(OPOS_E_ILLEGAL);
                return;
            }
            slotCv_.notify_all();
            WakeEventThread();
            break;
        case PIDX_AutoDisable:
            m_bAutoDisable = number != 0;
            break;
        case PIDX_BinaryConversion:
            if (number < OPOS_BC_NONE || number > OPOS_BC_DECIMAL) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            m_lBinaryConversion = number;
            break;
        case PIDX_PowerNotify:
            // PowerNotify can change only while disabled, and value 1 is refused because power
            // reporting is not supported.
            if (m_bDeviceEnabled) {
                SetResult(OPOS_E_ILLEGAL);
                return;
            }
            if (number != 0 && number != 1) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            if (number == 1) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
                return;
            }
            m_lPowerNotify = number;
            break;
        case PIDXMsr_DecodeData:
            // Decoding cannot be turned off in DecEncMode 0. Turning decoding off also turns
            // parsing off, and turning parsing on turns decoding on.
            if (number == 0 && decEncMode_ == 0) {
                SetResult(OPOS_E_ILLEGAL);
                return;
            }
            decodeData_ = number != 0;
            if (number == 0) parseDecodeData_ = false;
            break;
        case PIDXMsr_ParseDecodeData:
            parseDecodeData_ = number != 0;
            if (number != 0) decodeData_ = true;
            break;
        case PIDXMsr_TracksToRead:
            // Accepted range 1 to 7.
            if (number < 1 || number > 7) {
                m_lResultCode = OPOS_E_ILLEGAL;
                return;
            }
            tracksToRead_ = number;
            break;
        case PIDXMsr_ErrorReportingType:
            if (number != MSR_ERT_CARD && number != MSR_ERT_TRACK) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            errorReportingType_ = number;
            break;
        default:
            SetResult(OPOS_E_ILLEGAL);
            return;
    }
    SetResult(OPOS_SUCCESS);
}

void CSomsrCtrl::SetPropertyString(LONG, const std::string&) {
    // No string property is writable.
    SetResult(m_bOpen ? OPOS_E_ILLEGAL : OPOS_E_CLOSED);
}

LONG CSomsrCtrl::COFreezeEvents(LONG freeze) {
    // Takes no lock. The notify lets DataThread resume at once; unfreezing also wakes the event
    // thread.
    m_bCOFreeze = freeze != 0;
    slotCv_.notify_all();
    if (!freeze) WakeEventThread();
    return OPOS_SUCCESS;
}

}  // namespace wedge::card
