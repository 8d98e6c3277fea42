// Service objects for tests ("KavroTest.SO", "KavroTest.TotalsSO" with the hard totals
// methods over files kept in memory, and "KavroTest.MsrSO" with the MSR properties): a
// configurable dispatch surface, configurable results, a call log, and events raised from
// whichever thread a test chooses. Its device entry configures it:
//   "EventMask" DWORD (31), "Version" DWORD (1003001), "OpenResult" and
//   "OpenResultExtended" DWORD (0), "CloseFailures" DWORD (0: Close fails with 111 that
//   many times first), "Description" string.
// The control resolves the dispatch surface before OpenService names the entry, so the
// names left out of the surface ("Omit", comma-separated) are read at creation from
// HKEY_LOCAL_MACHINE\SOFTWARE\KAVRO\TestSO.
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "include/opos.h"
#include "include/opos_msr.h"
#include "include/opos_tot.h"
#include "platform/ascii.h"
#include "platform/automation/classes.h"
#include "platform/registry/registry.h"
#include "posframe/reginfo.h"
#include "posframe/svcbase.h"

namespace {

// Counts destructor runs of all three service classes; atomic because the last reference may be
// released on any thread.
std::atomic<long> g_destroyed{0};
std::mutex g_lastLock;
// Holds a reference to the most recently created object under g_lastLock, keeping it alive until
// the next creation replaces it or KavroTestSO_Forget drops it.
plat::ComPtr<> g_last;

class CTestSO : public CSvcBase {
  public:
    // A still-open object is closed before it is counted, so its event thread and base resources
    // are shut down first.
    ~CTestSO() override {
        if (m_bOpen) Close();
        ++g_destroyed;
    }

    // The plain service adds ClearInput, the one-argument RollBack and EchoRef to the common
    // members.
    static void Describe(plat::DispatchMap<CTestSO>& m) {
        DescribeCommon(m);
        m.Method("ClearInput", &CTestSO::ClearInput)
            .Method("RollBack", &CTestSO::RollBack)
            .Method("EchoRef", &CTestSO::EchoRef);
    }

    // The members every test service has: the common service methods and the test hooks.
    template <class T>
    static void DescribeCommon(plat::DispatchMap<T>& m) {
        // Each member is named through CTestSO, so every subclass binds the same base
        // implementations for these names.
        m.Method("OpenService", &CTestSO::OpenService)
            .Method("Close", &CTestSO::Close)
            .Method("Claim", &CTestSO::Claim)
            .Method("Release", &CTestSO::ReleaseDevice)
            .Method("CheckHealth", &CTestSO::CheckHealth)
            .Method("DirectIO", &CTestSO::DirectIO)
            .Method("GetPropertyNumber", &CTestSO::GetPropertyNumber)
            .Method("SetPropertyNumber", &CTestSO::SetPropertyNumber)
            .Method("GetPropertyString", &CTestSO::GetPropertyString)
            .Method("SetPropertyString", &CTestSO::SetPropertyString)
            .Method("COFreezeEvents", &CTestSO::COFreezeEvents)
            .Method("RaiseEvent", &CTestSO::RaiseEvent)
            .Method("QueuedEvents", &CTestSO::QueuedEvents)
            .Method("LastErrorResponse", &CTestSO::LastErrorResponse)
            .Method("CallLog", &CTestSO::CallLog);
    }

    HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override {
        // Wrapping the name in commas makes only whole entries match: with Omit "Claim, DirectIO",
        // "claim" becomes ",claim," and is found in ",claim,directio,", while "ClaimFile" becomes
        // ",claimfile," and is not.
        std::string n = "," + plat::AsciiLower(name) + ",";
        {
            std::lock_guard<std::mutex> g(lock_);
            if (omit_.find(n) != std::string::npos) return DISP_E_UNKNOWNNAME;
        }
        return CSvcBase::GetIDsOfNames(name, id);
    }

    // Reads the entry's configuration before the control resolves the surface.
    void Configure() {
        std::lock_guard<std::mutex> g(lock_);
        omit_ = "," + plat::AsciiLower(config_.omit) + ",";
        // Spaces are stripped after wrapping, so "Claim, DirectIO" and "Claim,DirectIO" give the
        // same list.
        omit_.erase(std::remove(omit_.begin(), omit_.end(), ' '), omit_.end());
    }

    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co) {
        plat::CSingleLock lock(m_csObject);
        Log("OpenService(" + deviceClass + "," + deviceName + ")");
        // The entry is re-read on every open, so values changed between opens take effect.
        LoadConfig(deviceClass, deviceName);
        // A configured OpenResult ends the open before OpenInit, leaving the object closed and its
        // event thread not started.
        if (config_.openResult) return SetResult(config_.openResult, config_.openResultExtended);
        LONG rc = OpenInit(deviceClass, deviceName, co, config_.eventMask, FALSE);
        if (rc) return SetResult(rc, 0);
        m_lServiceObjectVersion = config_.version;
        m_strServiceObjectDescription = config_.description;
        m_strDeviceDescription = "Test device " + deviceName;
        m_strDeviceName = deviceName;
        m_bOpen = TRUE;
        m_lState = OPOS_S_IDLE;
        // The event thread starts only after the open state is set.
        StartEventThread();
        return SetResult(OPOS_SUCCESS);
    }

    LONG Close() {
        plat::CSingleLock lock(m_csObject);
        Log("Close()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // With CloseFailures 2, the first two Close calls fail and leave the object open; the
        // third succeeds, because the count is consumed.
        if (config_.closeFailures > 0) {
            --config_.closeFailures;
            return SetResult(OPOS_E_FAILURE);
        }
        m_bOpen = FALSE;
        CloseBase();
        m_Events.RemoveAll(0);
        m_lState = OPOS_S_CLOSED;
        m_lClaimed = 0;
        m_bDeviceEnabled = FALSE;
        m_bFreezeEvents = FALSE;
        m_bCOFreeze = FALSE;
        return SetResult(OPOS_SUCCESS);
    }

    LONG Claim(LONG timeout) {
        plat::CSingleLock lock(m_csObject);
        Log("Claim(" + std::to_string(timeout) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Claims are counted, not exclusive, and the time-out is only logged; each Claim needs a
        // matching Release.
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }

    LONG ReleaseDevice() {
        plat::CSingleLock lock(m_csObject);
        Log("Release()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        if (m_lClaimed == 0) return SetResult(OPOS_E_ILLEGAL, 10014);
        // The device is disabled only when the last claim goes: after two Claims and one Release
        // it stays enabled.
        if (--m_lClaimed == 0) m_bDeviceEnabled = FALSE;
        return SetResult(OPOS_SUCCESS);
    }

    LONG CheckHealth(LONG level) {
        plat::CSingleLock lock(m_csObject);
        Log("CheckHealth(" + std::to_string(level) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // The text is the same whatever the level.
        m_strCheckHealthText = "Internal HCheck: Successful";
        return SetResult(OPOS_SUCCESS);
    }

    // Command 1 queues a DirectIO event (number *data, text *text); command 2 doubles
    // *data and appends "!" to *text; others answer 106.
    LONG DirectIO(LONG command, LONG* data, std::string* text) {
        plat::CSingleLock lock(m_csObject);
        Log("DirectIO(" + std::to_string(command) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        if (command == 1) {
            // The event takes copies of *data and *text as they are at the time of the call.
            QueueEvent(OposEvent{EVT_DIRECTIO, *data, 0, 0, 0, *text});
            return SetResult(OPOS_SUCCESS);
        }
        if (command == 2) {
            *data *= 2;
            *text += "!";
            return SetResult(OPOS_SUCCESS);
        }
        return SetResult(OPOS_E_ILLEGAL, 10006);
    }

    LONG ClearInput() {
        plat::CSingleLock lock(m_csObject);
        Log("ClearInput()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        m_Events.RemoveAll(EVT_DATA);
        m_Events.RemoveAll(EVT_ERROR);
        // Also drops event messages already posted to the window, so no data or error event that
        // was queued before the call is delivered after it.
        RemovePendingMessages(WM_SO_EVENT, m_hWnd);
        return SetResult(OPOS_SUCCESS);
    }

    LONG GetPropertyNumber(LONG pidx) {
        // Result properties are answered first, so a test can read result codes even after Close.
        if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
        if (!m_bOpen) return 0;
        // ClassNumber is asked before the common properties, so a class value stored under a
        // common index takes its place.
        if (LONG n = 0; ClassNumber(pidx, &n) || CommonPropertyNumber(pidx, &n)) return n;
        switch (pidx) {
            case PIDX_DataEventEnabled:
                return m_bDataEventEnabled;
            case PIDX_DeviceEnabled:
                return m_bDeviceEnabled;
            case PIDX_AutoDisable:
                return m_bAutoDisable;
            case PIDX_DataCount:
                return m_lDataCount;
            case PIDX_PowerState:
                return m_lPowerState;
            case PIDX_CapPowerReporting:
                return m_lCapPowerReporting;
        }
        return 0;
    }

    void SetPropertyNumber(LONG pidx, LONG value) {
        plat::CSingleLock lock(m_csObject);
        Log("SetPropertyNumber(" + std::to_string(pidx) + "," + std::to_string(value) + ")");
        if (!m_bOpen) {
            SetResult(OPOS_E_CLOSED);
            return;
        }
        // Success is recorded first and overwritten by each failing case below.
        SetResult(OPOS_SUCCESS);
        switch (pidx) {
            case PIDX_DataEventEnabled:
                m_bDataEventEnabled = value != 0;
                break;
            case PIDX_DeviceEnabled:
                // Enabling or disabling needs at least one Claim.
                if (m_lClaimed == 0) {
                    SetResult(OPOS_E_NOTCLAIMED);
                    return;
                }
                m_bDeviceEnabled = value != 0;
                break;
            case PIDX_FreezeEvents:
                m_bFreezeEvents = value != 0;
                break;
            case PIDX_AutoDisable:
                m_bAutoDisable = value != 0;
                break;
            case PIDX_BinaryConversion:
                // Only 0, 1 and 2 are accepted; anything else keeps the old value.
                if (value < 0 || value > 2) {
                    SetResult(OPOS_E_ILLEGAL, 300001);
                    return;
                }
                m_lBinaryConversion = value;
                break;
            case PIDX_PowerNotify:
                m_lPowerNotify = value;
                break;
            default:
                // Indexes not handled here are offered to the subclass; when it declines, the set
                // fails with extended code 10004.
                if (SetClassNumber(pidx, value)) break;
                SetResult(OPOS_E_ILLEGAL, 10004);
                return;
        }
        // Reached only after a successful set, so a change such as enabling data events or
        // unfreezing lets the event thread look at the queue again.
        WakeEventThread();
    }

    std::string GetPropertyString(LONG pidx) {
        // "[Error]" answers both a closed object and an index that neither the common nor the
        // class properties know.
        if (!m_bOpen) return "[Error]";
        plat::CSingleLock lock(m_csObject);
        std::string value;
        if (CommonPropertyString(pidx, &value) || ClassString(pidx, &value)) return value;
        return "[Error]";
    }

    void SetPropertyString(LONG pidx, const std::string& value) {
        Log("SetPropertyString(" + std::to_string(pidx) + ")");
        // Every string set fails; only the call is logged.
        SetResult(OPOS_E_ILLEGAL);
    }

    LONG COFreezeEvents(bool freeze) {
        Log(std::string("COFreezeEvents(") + (freeze ? "1" : "0") + ")");
        // The result is returned without being recorded by SetResult; unfreezing wakes the event
        // thread so held events can go out.
        if (!m_bOpen) return OPOS_E_CLOSED;
        m_bCOFreeze = freeze;
        if (!freeze) WakeEventThread();
        return OPOS_SUCCESS;
    }

    LONG RollBack(LONG n) {
        Log("RollBack(" + std::to_string(n) + ")");
        // The argument is only logged.
        return m_bOpen ? SetResult(OPOS_SUCCESS) : SetResult(OPOS_E_CLOSED);
    }

    LONG EchoRef(LONG* n, std::string* s) {
        Log("EchoRef()");
        *n += 1;
        *s += "?";
        return OPOS_SUCCESS;
    }

    // Queues an event of any type from the calling thread.
    LONG RaiseEvent(LONG type, LONG p1, LONG p2, LONG p3, LONG p4, const std::string& text) {
        // No open check; the event is queued on the caller's thread and delivered later by the
        // event thread.
        QueueEvent(OposEvent{type, p1, p2, p3, p4, text});
        return OPOS_SUCCESS;
    }

    LONG QueuedEvents() { return m_Events.GetSize(); }
    // The response the application gave to the latest delivered error event, or 0 before any.
    LONG LastErrorResponse() { return lastResponse_; }

    std::string CallLog() {
        std::lock_guard<std::mutex> g(lock_);
        std::string out;
        // One line per call in call order, each ending in a newline.
        for (const auto& line : log_) out += line + "\n";
        return out;
    }

  protected:
    // A class's own number properties; false when pidx is not one of them.
    virtual bool ClassNumber(LONG pidx, LONG* out) { return false; }
    // Stores a class's own number property; false when pidx is not one of them.
    virtual bool SetClassNumber(LONG pidx, LONG value) { return false; }
    // A class's own string properties; false when pidx is not one of them.
    virtual bool ClassString(LONG pidx, std::string* out) { return false; }

    void EventDelivered(const OposEvent& event, LONG, const std::string&, LONG response) override {
        // Only error events carry a response worth keeping for LastErrorResponse.
        if (event.type == EVT_ERROR) lastResponse_ = response;
    }

    KAVRO_DISPATCH_TABLE(CTestSO)

  protected:
    struct Config {
        // The defaults match the entry values listed in the file's opening comment; an OpenResult
        // of 0 lets the open proceed.
        LONG eventMask = 31;
        LONG version = 1003001;
        LONG openResult = 0, openResultExtended = 0;
        LONG closeFailures = 0;
        std::string omit;
        std::string description = "Test service object";
    };

    void LoadConfig(const std::string& deviceClass, const std::string& deviceName) {
        CRegistryInfo reg(deviceName, 0, FALSE);
        // With no entry for the device, every setting keeps its current value.
        if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass))) return;
        DWORD d = 0;
        // Each value replaces the setting only when present, so a subclass's constructor default,
        // such as its event mask, holds unless the entry names one.
        if (reg.GetDWORD("EventMask", &d)) config_.eventMask = static_cast<LONG>(d);
        if (reg.GetDWORD("Version", &d)) config_.version = static_cast<LONG>(d);
        if (reg.GetDWORD("OpenResult", &d)) config_.openResult = static_cast<LONG>(d);
        if (reg.GetDWORD("OpenResultExtended", &d))
            config_.openResultExtended = static_cast<LONG>(d);
        if (reg.GetDWORD("CloseFailures", &d)) config_.closeFailures = static_cast<LONG>(d);
        reg.GetString("Description", &config_.description);
        // Class settings are read last, from the same entry.
        LoadClassConfig(reg);
    }
    virtual void LoadClassConfig(CRegistryInfo& reg) {}

    void Log(const std::string& line) {
        // CallLog may read the log from another thread, so writes are serialised on lock_.
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back(line);
    }

  public:
    // Public so Remember can store the Omit list before Configure runs.
    Config config_;
    std::mutex lock_;
    std::vector<std::string> log_;
    // Starts as an empty list in the same comma-wrapped form Configure builds.
    std::string omit_ = ",,";
    // Atomic because EventDelivered writes it while LastErrorResponse may read it from another
    // thread.
    std::atomic<LONG> lastResponse_{0};
};

// The hard totals surface on the same test frame: totals files kept in memory, every call
// logged with its arguments. Entry values: "TotalsSize" DWORD (1000), "Caps" DWORD (5:
// bit 0 CapErrorDetection, bit 1 CapSingleFile, bit 2 CapTransactions). Events: DirectIO
// and StatusUpdate only, as a hard totals control offers no others.
class CTotalsTestSO : public CTestSO {
  public:
    CTotalsTestSO() {
        // Limits the default event mask to the only events this class can raise.
        config_.eventMask = EventMaskBit(EVT_DIRECTIO) | EventMaskBit(EVT_STATUSUPDATE);
    }

    static void Describe(plat::DispatchMap<CTotalsTestSO>& m) {
        DescribeCommon(m);
        // RollBack here binds the totals class's own no-argument RollBack, which hides the base's
        // one-argument one.
        m.Method("BeginTrans", &CTotalsTestSO::BeginTrans)
            .Method("ClaimFile", &CTotalsTestSO::ClaimFile)
            .Method("CommitTrans", &CTotalsTestSO::CommitTrans)
            .Method("Create", &CTotalsTestSO::Create)
            .Method("Delete", &CTotalsTestSO::Delete)
            .Method("Find", &CTotalsTestSO::Find)
            .Method("FindByIndex", &CTotalsTestSO::FindByIndex)
            .Method("Read", &CTotalsTestSO::Read)
            .Method("RecalculateValidationData", &CTotalsTestSO::RecalculateValidationData)
            .Method("ReleaseFile", &CTotalsTestSO::ReleaseFile)
            .Method("Rename", &CTotalsTestSO::Rename)
            .Method("RollBack", &CTotalsTestSO::RollBack)
            .Method("SetAll", &CTotalsTestSO::SetAll)
            .Method("ValidateData", &CTotalsTestSO::ValidateData)
            .Method("Write", &CTotalsTestSO::Write);
    }

    LONG Create(const std::string& name, LONG* file, LONG size, bool errorDetection) {
        plat::CSingleLock lock(m_csObject);
        Log("Create(" + Args({name, size, errorDetection}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Checks run in order: an existing name, then a size of zero or less, then room, so a
        // duplicate name wins over a bad size.
        if (Named(name)) return SetResult(OPOS_E_EXISTS);
        if (size <= 0) return SetResult(OPOS_E_ILLEGAL);
        // With 1000 bytes of totals and 600 already used, a size of 500 exceeds the 400 free and
        // fails as no room.
        if (size > FreeData()) return SetResult(OPOS_E_EXTENDED, OPOS_EHT_NOROOM);
        files_[next_] = TotalsFile{name, std::string(static_cast<size_t>(size), '\0')};
        *file = next_++;
        return SetResult(OPOS_SUCCESS);
    }

    LONG Find(const std::string& name, LONG* file, LONG* size) {
        plat::CSingleLock lock(m_csObject);
        Log("Find(" + Args({name}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        LONG h = Named(name);
        if (!h) return SetResult(OPOS_E_NOEXIST);
        *file = h;
        *size = static_cast<LONG>(files_[h].data.size());
        return SetResult(OPOS_SUCCESS);
    }

    LONG FindByIndex(LONG index, std::string* name) {
        plat::CSingleLock lock(m_csObject);
        Log("FindByIndex(" + Args({index}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Indexes follow ascending handle order, which is creation order: with handles 1 and 3
        // left, index 1 names handle 3.
        if (index < 0 || static_cast<size_t>(index) >= files_.size())
            return SetResult(OPOS_E_ILLEGAL);
        *name = std::next(files_.begin(), index)->second.name;
        return SetResult(OPOS_SUCCESS);
    }

    LONG Delete(const std::string& name) {
        plat::CSingleLock lock(m_csObject);
        Log("Delete(" + Args({name}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        LONG h = Named(name);
        // Named returns 0 for a missing name, which no file has as handle.
        if (!h) return SetResult(OPOS_E_NOEXIST);
        files_.erase(h);
        return SetResult(OPOS_SUCCESS);
    }

    LONG Rename(LONG file, const std::string& name) {
        plat::CSingleLock lock(m_csObject);
        Log("Rename(" + Args({file, name}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        if (!files_.count(file)) return SetResult(OPOS_E_ILLEGAL);
        // The handle is checked before the new name.
        if (Named(name)) return SetResult(OPOS_E_EXISTS);
        files_[file].name = name;
        return SetResult(OPOS_SUCCESS);
    }

    LONG Read(LONG file, std::string* data, LONG offset, LONG count) {
        plat::CSingleLock lock(m_csObject);
        Log("Read(" + Args({file, offset, count}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // For a 10-byte file, offset 8 with count 2 reads the last two bytes; count 3 fails.
        if (!InFile(file, offset, count)) return SetResult(OPOS_E_ILLEGAL);
        *data = files_[file].data.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
        return SetResult(OPOS_SUCCESS);
    }

    LONG Write(LONG file, const std::string& data, LONG offset, LONG count) {
        plat::CSingleLock lock(m_csObject);
        Log("Write(" + Args({file, data, offset, count}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // count may not exceed data's length either, and only the first count characters are
        // written, so the file's size never changes.
        if (!InFile(file, offset, count) || static_cast<size_t>(count) > data.size())
            return SetResult(OPOS_E_ILLEGAL);
        files_[file].data.replace(static_cast<size_t>(offset), static_cast<size_t>(count), data, 0,
                                  static_cast<size_t>(count));
        return SetResult(OPOS_SUCCESS);
    }

    LONG SetAll(LONG file, LONG value) {
        plat::CSingleLock lock(m_csObject);
        Log("SetAll(" + Args({file, value}) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        if (!files_.count(file)) return SetResult(OPOS_E_ILLEGAL);
        std::string& d = files_[file].data;
        // Every byte takes the low eight bits of value; the size stays.
        d.assign(d.size(), static_cast<char>(value));
        return SetResult(OPOS_SUCCESS);
    }

    // These only check that the handle exists; no claim state is kept.
    LONG ClaimFile(LONG file, LONG timeout) { return FileCall("ClaimFile", {file, timeout}, file); }
    LONG ReleaseFile(LONG file) { return FileCall("ReleaseFile", {file}, file); }
    LONG ValidateData(LONG file) { return FileCall("ValidateData", {file}, file); }
    LONG RecalculateValidationData(LONG file) {
        return FileCall("RecalculateValidationData", {file}, file);
    }

    LONG BeginTrans() {
        plat::CSingleLock lock(m_csObject);
        Log("BeginTrans()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // The whole file set is copied, and a second BeginTrans copies it again.
        saved_ = files_;
        inTrans_ = true;
        return SetResult(OPOS_SUCCESS);
    }

    LONG CommitTrans() {
        plat::CSingleLock lock(m_csObject);
        Log("CommitTrans()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Keeps the changes by ending the transaction; the saved copy is left unused.
        inTrans_ = false;
        return SetResult(OPOS_SUCCESS);
    }

    // Spelled as the hard totals services spell it.
    LONG RollBack() {
        plat::CSingleLock lock(m_csObject);
        Log("RollBack()");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Outside a transaction RollBack changes nothing; inside, files created since BeginTrans
        // vanish, though their handles stay used because next_ is not restored.
        if (inTrans_) files_ = saved_;
        inTrans_ = false;
        return SetResult(OPOS_SUCCESS);
    }

  protected:
    KAVRO_DISPATCH_TABLE(CTotalsTestSO)

    struct TotalsFile {
        std::string name;
        std::string data;
    };

    bool ClassNumber(LONG pidx, LONG* out) override {
        switch (pidx) {
            case PIDXTot_CapErrorDetection:
            case PIDXTot_CapSingleFile:
            case PIDXTot_CapTransactions:
                *out = (caps_ >> (pidx - PIDXTot_CapErrorDetection)) & 1;
                return true;
            case PIDXTot_FreeData:
                *out = FreeData();
                return true;
            case PIDXTot_NumberOfFiles:
                *out = static_cast<LONG>(files_.size());
                return true;
            case PIDXTot_TotalsSize:
                *out = totalsSize_;
                return true;
            case PIDXTot_TransactionInProgress:
                *out = inTrans_ ? 1 : 0;
                return true;
        }
        return false;
    }

    void LoadClassConfig(CRegistryInfo& reg) override {
        DWORD d = 0;
        if (reg.GetDWORD("TotalsSize", &d)) totalsSize_ = static_cast<LONG>(d);
        if (reg.GetDWORD("Caps", &d)) caps_ = static_cast<LONG>(d);
    }

    static std::string Args(std::initializer_list<plat::Variant> args) {
        std::string out;
        // Arguments are joined in order with commas and no spaces.
        for (const plat::Variant& a : args) out += (out.empty() ? "" : ",") + a.ToString();
        return out;
    }

    LONG FileCall(const char* name, std::initializer_list<plat::Variant> args, LONG file) {
        plat::CSingleLock lock(m_csObject);
        Log(std::string(name) + "(" + Args(args) + ")");
        if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
        // Succeeds only for an existing handle.
        return SetResult(files_.count(file) ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
    }

    LONG Named(const std::string& name) const {
        // Linear scan in handle order; the first file with the name wins.
        for (const auto& [h, f] : files_)
            if (f.name == name) return h;
        return 0;
    }

    bool InFile(LONG file, LONG offset, LONG count) {
        auto it = files_.find(file);
        // Offset and count are summed in size_t, and a zero count at the very end of the file is
        // allowed.
        return it != files_.end() && offset >= 0 && count >= 0 &&
               static_cast<size_t>(offset) + static_cast<size_t>(count) <= it->second.data.size();
    }

    LONG FreeData() const {
        LONG used = 0;
        for (const auto& [h, f] : files_) used += static_cast<LONG>(f.data.size());
        // Computed afresh from the current files, so Delete and RollBack give space back at once.
        return totalsSize_ - used;
    }

    LONG totalsSize_ = 1000;
    LONG caps_ = 5;
    std::map<LONG, TotalsFile> files_, saved_;
    LONG next_ = 1;
    bool inTrans_ = false;
};

// The MSR surface: every class property kept as it was last written, by the application
// or by a test through SetNumber and SetString (a swipe's tracks and fields). Events: data,
// DirectIO, error and status update, as an MSR control offers no others.
class CMsrTestSO : public CTestSO {
  public:
    CMsrTestSO() {
        // Limits the default event mask to the events an MSR control can raise.
        config_.eventMask = EventMaskBit(EVT_DATA) | EventMaskBit(EVT_DIRECTIO) |
                            EventMaskBit(EVT_ERROR) | EventMaskBit(EVT_STATUSUPDATE);
    }

    static void Describe(plat::DispatchMap<CMsrTestSO>& m) {
        DescribeCommon(m);
        // ClearInput is the base's; SetNumber and SetString are test hooks that play a swipe's
        // properties.
        m.Method("ClearInput", &CTestSO::ClearInput)
            .Method("SetNumber", &CMsrTestSO::SetNumber)
            .Method("SetString", &CMsrTestSO::SetString);
    }

    LONG SetNumber(LONG pidx, LONG value) {
        plat::CSingleLock lock(m_csObject);
        // Any index is stored, with no range check and no log, open or closed; because ClassNumber
        // runs before the common properties, this can also shadow a common one.
        numbers_[pidx] = value;
        return OPOS_SUCCESS;
    }
    LONG SetString(LONG pidx, const std::string& value) {
        plat::CSingleLock lock(m_csObject);
        strings_[pidx] = value;
        return OPOS_SUCCESS;
    }

  protected:
    KAVRO_DISPATCH_TABLE(CMsrTestSO)

    bool ClassNumber(LONG pidx, LONG* out) override {
        // Only indexes stored in numbers_ are answered; others fall through to the common
        // properties.
        auto it = numbers_.find(pidx);
        if (it == numbers_.end()) return false;
        *out = it->second;
        return true;
    }
    bool SetClassNumber(LONG pidx, LONG value) override {
        // The application may set only the indexes from DecodeData through ErrorReportingType.
        if (pidx < PIDXMsr_DecodeData || pidx > PIDXMsr_ErrorReportingType) return false;
        numbers_[pidx] = value;
        return true;
    }
    bool ClassString(LONG pidx, std::string* out) override {
        // Inside the range an unset string reads as empty instead of failing.
        if (pidx < PIDXMsr_AccountNumber || pidx > PIDXMsr_Track3Data) return false;
        auto it = strings_.find(pidx);
        *out = it == strings_.end() ? "" : it->second;
        return true;
    }

    // The starting values before any application or test sets them.
    std::map<LONG, LONG> numbers_ = {{PIDXMsr_DecodeData, 1},
                                     {PIDXMsr_ParseDecodeData, 1},
                                     {PIDXMsr_TracksToRead, MSR_TR_1_2_3},
                                     {PIDXMsr_ErrorReportingType, MSR_ERT_CARD},
                                     {PIDXMsr_CapISO, 1}};
    std::map<LONG, std::string> strings_;
};

IDispatch* Remember(CTestSO* so) {
    // Omit is read when the object is created, before OpenService names its entry, because the
    // control resolves names before that.
    plat::reg::GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\TestSO", "Omit", &so->config_.omit);
    so->Configure();
    std::lock_guard<std::mutex> g(g_lastLock);
    // Replacing g_last releases the reference to the object created before this one.
    g_last = plat::ComPtr<>(so);
    return so;
}

IDispatch* CreateTestSO() {
    return Remember(new CTestSO);
}

IDispatch* CreateTotalsTestSO() {
    return Remember(new CTotalsTestSO);
}

IDispatch* CreateMsrTestSO() {
    return Remember(new CMsrTestSO);
}

plat::ComModule& Module() {
    // Built once on first use; a function-local static is initialised on a single thread even when
    // first called from several.
    static plat::ComModule module = [] {
        plat::ComModule m;
        plat::ClassInfo info;
        info.progId = "KavroTest.SO";
        plat::GuidFromString("{6B1D3E01-5A7C-4E1B-9C30-2F4A00000100}", &info.clsid);
        info.description = "Test service object";
        info.create = CreateTestSO;
        m.Add(std::move(info));
        plat::ClassInfo totals;
        totals.progId = "KavroTest.TotalsSO";
        plat::GuidFromString("{6B1D3E01-5A7C-4E1B-9C30-2F4A00000101}", &totals.clsid);
        totals.description = "Test hard totals service object";
        totals.create = CreateTotalsTestSO;
        m.Add(std::move(totals));
        plat::ClassInfo msr;
        msr.progId = "KavroTest.MsrSO";
        plat::GuidFromString("{6B1D3E01-5A7C-4E1B-9C30-2F4A00000102}", &msr.clsid);
        msr.description = "Test MSR service object";
        msr.create = CreateMsrTestSO;
        m.Add(std::move(msr));
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())

// For tests: the last created object (a new reference, or null), and how many died.
extern "C" __attribute__((visibility("default"))) IDispatch* KavroTestSO_Last() {
    std::lock_guard<std::mutex> g(g_lastLock);
    IDispatch* p = g_last.get();
    // The caller gets a reference of its own and must release it.
    if (p) p->AddRef();
    return p;
}

extern "C" __attribute__((visibility("default"))) void KavroTestSO_Forget() {
    // Dropping the module's reference lets the object die once tests release theirs, so
    // KavroTestSO_Destroyed can count it.
    std::lock_guard<std::mutex> g(g_lastLock);
    g_last.reset();
}

extern "C" __attribute__((visibility("default"))) long KavroTestSO_Destroyed() {
    return g_destroyed.load();
}
