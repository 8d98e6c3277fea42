/*
 * Serves the hard totals methods for one object over a memory window that every object of the
 * process using the same journal prefix shares. OpenService finds or builds that Window in
 * g_windows, and the first object of the process attaches, recovers and checks it; Close lets the
 * last one detach it. Each public method takes m_csObject, refuses by state, and then either reads
 * a directory snapshot or runs the store call through Operation and OnFile. Those raise the
 * Window's busy and claim counts and mark per-file owners under the Window's mutex. OpenService
 * must succeed before any other method, since window_ is set only there.
 */
#include "totals/memso/sohtctrl.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/sync/mutex.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "totals/common/check_dialog.h"
#include "totals/common/fs.h"
#include "totals/mem/layout.h"
#include "totals/memso/config.h"

namespace totals::memso {

using totals::mem::JournalOp;
using totals::mem::JournalStep;
using totals::mem::RecoveryEvent;

namespace {

// Who holds or uses one file, by object identity (0: nobody).
struct Owners {
    // Identity of the object holding the file by ClaimFile.
    uint32_t claim = 0;
    // Identity of the object whose OnFile operation is using the file now.
    uint32_t busy = 0;
};

}  // namespace

// What the objects of this process that use one window share.
struct Window {
    // The members are built in declaration order, so fs and access exist before store takes their
    // addresses.
    explicit Window(const WindowConfig& c)
        : config(c),
          access(MakeWindowAccess(c)),
          store(&fs, access.get(), c.prefix, std::random_device{}()) {}
    const WindowConfig config;
    totals::RealFs fs;
    const std::unique_ptr<totals::window::WindowAccess> access;
    totals::mem::Store store;
    // Guarded by g_windowsLock, not mu, because it changes together with the g_windows map.
    int openCount = 0;  // under g_windowsLock

    plat::Mutex mu;
    // Objects holding the device claimed, and Create, Delete, Rename and CheckHealth calls
    // under way.
    int claimCount GUARDED_BY(mu) = 0;
    int busyCount GUARDED_BY(mu) = 0;  // operations under way
    // Entries are erased once both fields are back to 0, by OnFile, ReleaseFile, Close and a
    // successful Delete.
    std::map<uint32_t, Owners> owners GUARDED_BY(mu);
    // Shared by all objects on the window: any object's CommitTrans or RollBack ends another's
    // BeginTrans.
    bool transaction GUARDED_BY(mu) = false;
};

namespace {

// Guards g_windows and every Window's openCount.
std::mutex g_windowsLock;
// Two entries whose configs share a prefix share one Window, built from the config of whichever
// opened first.
std::map<std::string, std::shared_ptr<Window>> g_windows;  // by journal prefix
// Pre-incremented in OpenService, so identities start at 1 and 0 keeps meaning nobody in Owners.
std::atomic<uint32_t> g_nextId{0};

constexpr char kDebugCaption[] = "HardTotals";

// The debug flag of the object whose operation runs on this thread: the store tells its
// journal steps to one observer per window, on the calling thread.
thread_local const bool* t_debug = nullptr;

// Gives the box text for one journal step, or nullptr for no box; `which` only picks between
// Create's two after-write texts.
const char* JournalText(JournalOp op, JournalStep step, int which) {
    switch (op) {
        case JournalOp::kCreate:
            switch (step) {
                case JournalStep::kBeforeCreate:
                    return "Create \n Before create backupfile.";
                case JournalStep::kBeforeWrite:
                    return "Create \n Before Write backupfile.";
                case JournalStep::kAfterWrite:
                    // 1 selects the first backup file's text; any other value selects the second.
                    return which == 1 ? "SetInf \n After Write backupfile1."
                                      : "SetInf \n After Write backupfile2.";
                case JournalStep::kAfterRemove:
                    return "Create \n After remove backupfile.";
            }
            // A step outside the four cases falls through to the nullptr below.
            break;
        case JournalOp::kDelete: {
            static const char* const t[] = {
                "Delete \n Before create backupfile.", "Delete \n Before write backupfile.",
                "DeleteMem \n After Write backupfile1.", "Delete \n After remove backupfile."};
            // The Delete, Rename, Write and SetAll tables are indexed by the step's numeric value,
            // so their entries follow JournalStep's value order.
            return t[static_cast<int>(step)];
        }
        case JournalOp::kRename: {
            static const char* const t[] = {
                "Rename\nBefore create backup file", "Rename\nBefore write backup file",
                "Rename\nAfter write backup file", "Rename\nAfter remove backup file"};
            return t[static_cast<int>(step)];
        }
        case JournalOp::kWrite: {
            static const char* const t[] = {
                "Write \n Before create backupfile.", "Write \n Before write backupfile.",
                "Write \n After write backupfile.", "Write \n After remove backupfile."};
            return t[static_cast<int>(step)];
        }
        case JournalOp::kSetAll: {
            static const char* const t[] = {"SetAll \n Before create backupfile.",
                                            "SetAll \n Before write backupfile.",
                                            "SetAll \n After write backupfile.", nullptr};
            return t[static_cast<int>(step)];
        }
        case JournalOp::kCompact:
            // Compact shows only its before-create step, and uses Create's text for it.
            return step == JournalStep::kBeforeCreate ? "Create \n Before create backupfile."
                                                      : nullptr;
    }
    return nullptr;
}

}  // namespace

CSohtCtrl::CSohtCtrl() = default;

CSohtCtrl::~CSohtCtrl() {
    // Closing here gives back this object's claim, owner marks and open count when the caller
    // never closed.
    if (m_bOpen) Close();
}

void CSohtCtrl::Describe(plat::DispatchMap<CSohtCtrl>& m) {
    totals::service::DescribeHardTotals(m);
}

std::string CSohtCtrl::EntryKey() const {
    // For example, device name "Alt" gives ConvKey(class) + "\Alt".
    return CRegistryInfo::ConvKey(m_strDevClass) + "\\" + m_strDevName;
}

std::optional<std::string> CSohtCtrl::StoredCheckText() const {
    std::string text;
    // Any failed read, not only a missing value, counts as no stored text.
    if (plat::reg::GetString(EntryKey(), "CheckHealthString", &text) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text;
}

// ---- Open and close ----

LONG CSohtCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                            IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    const LONG mask = GetCOVersion(co) >= 1003000 ? 18 : 2;
    // OpenInit sets the extended code itself, and nothing has been set up yet that needs undoing.
    if (LONG rc = OpenInit(deviceClass, deviceName, co, mask, TRUE); rc != 0) {
        return SetResult(rc, m_lResultCodeExtended);
    }
    CRegistryInfo reg(deviceName, 0, TRUE);
    reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass));
    // An absent value becomes nullopt, so ReadWindowConfig can tell it apart from an empty string.
    auto value = [&](const char* name) -> std::optional<std::string> {
        std::string v;
        if (!reg.GetString(name, &v)) return std::nullopt;
        return v;
    };
    WindowConfig config;
    if (!ReadWindowConfig(value("WindowAccess"), value("SimulatedWindow"), value("Service"),
                          &config)) {
        // Undoes OpenInit before the refusal is returned.
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, totals::window::kNotFitted);
    }
    ReadCapabilities(reg);
    if (!config.terminal) {
        std::error_code ec;
        // The error_code overload keeps a failure from throwing; any error is ignored here.
        std::filesystem::create_directories(std::filesystem::path(config.windowFile).parent_path(),
                                            ec);
    }

    std::vector<RecoveryEvent> events;
    std::shared_ptr<Window> shared;
    {
        // The lock is held through attach and recovery, so a second object of the process cannot
        // use the Window before the first open has finished checking it.
        std::lock_guard<std::mutex> g(g_windowsLock);
        // operator[] inserts an empty slot for a new prefix; the failure path below erases it
        // again.
        std::shared_ptr<Window>& slot = g_windows[config.prefix];
        if (!slot) {
            slot = std::make_shared<Window>(config);
            // Installed once per Window. It reads the thread-local t_debug, so a box appears only
            // on the thread of an Operation whose object has its debug flag set.
            slot->store.SetJournalObserver([](JournalOp op, JournalStep step, int which) {
                if (t_debug == nullptr || !*t_debug) return;
                if (const char* text = JournalText(op, step, which)) {
                    MessageBox(0, text, kDebugCaption, MB_OK);
                }
            });
        }
        shared = slot;
        // The port is enabled on every open, including opens after the process already has the
        // window attached.
        Result r = shared->store.EnablePort();
        // Only the first object of the process attaches and recovers; later ones join the existing
        // state.
        if (r.ok() && shared->openCount == 0) {
            // The first object of this process: map, redo what died, check the window.
            bool alone = false;
            r = shared->store.Attach(&alone);
            if (r.ok()) {
                r = shared->store.Recover(StoredCheckText(), &events);
                // A failed recovery detaches again, so the next open attaches afresh.
                if (!r.ok()) shared->store.Detach();
            }
            if (r.ok()) {
                // The first open clears the backup flag and any transaction flag left in the
                // shared record.
                shared->store.SetBackup(false);
                plat::MutexLock w(shared->mu);
                shared->transaction = false;
            }
        }
        if (!r.ok()) {
            // The Window is dropped only when no other object uses it; an EnablePort failure on a
            // later open leaves it in place.
            if (shared->openCount == 0) g_windows.erase(config.prefix);
            CloseBase();
            return Answer(r);
        }
        ++shared->openCount;
    }
    // The object's state is set only after the window open succeeded, so a failed open leaves it
    // closed.
    window_ = shared;
    self_ = ++g_nextId;
    busy_ = debug_ = false;
    deleting_ = 0;
    fileClaims_.clear();
    m_strDeviceName = deviceName;
    m_strDeviceDescription = config.terminal ? "Hard totals in the terminal's memory window"
                                             : "Hard totals in a simulated memory window";
    m_strServiceObjectDescription = "KAVRO memory hard totals service";
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_lPowerState = 2000;
    m_strCheckHealthText.clear();
    m_bOpen = TRUE;
    m_lState = OPOS_S_IDLE;
    // The event thread is started before the recovery events are queued.
    StartEventThread();
    QueueRecoveryEvents(events);
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    {
        plat::MutexLock w(window_->mu);
        // claimCount holds one count per claiming object, however deep its Claim nesting is.
        if (m_lClaimed > 0) --window_->claimCount;
        // Clears this object's claim and busy marks and erases the entries that now have neither.
        for (auto it = window_->owners.begin(); it != window_->owners.end();) {
            if (it->second.claim == self_) it->second.claim = 0;
            if (it->second.busy == self_) it->second.busy = 0;
            it = it->second.claim == 0 && it->second.busy == 0 ? window_->owners.erase(it)
                                                               : std::next(it);
        }
    }
    m_lClaimed = 0;
    fileClaims_.clear();
    busy_ = debug_ = false;
    deleting_ = 0;
    m_Events.RemoveAll(0);
    CloseBase();
    Result r;
    {
        std::lock_guard<std::mutex> g(g_windowsLock);
        // Only the last object detaches, and only its Detach result is answered; earlier closes
        // succeed.
        if (--window_->openCount == 0) {
            // The last object of this process: the window is unmapped, and the port's
            // enable bit cleared when no other process has it open.
            r = window_->store.Detach();
            g_windows.erase(window_->config.prefix);
        }
    }
    window_.reset();
    m_bOpen = FALSE;
    m_bDeviceEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bCOFreeze = FALSE;
    m_lState = OPOS_S_CLOSED;
    return Answer(r);
}

void CSohtCtrl::QueueRecoveryEvents(const std::vector<RecoveryEvent>& events) {
    for (const RecoveryEvent& e : events) {
        // Each redone or refused journal becomes a DirectIO event carrying its number and data.
        QueueEvent(OposEvent{EVT_DIRECTIO, e.number, e.data, 0, 0, ""});
    }
}

void CSohtCtrl::Debug(const char* text) {
    if (debug_) MessageBox(0, text, kDebugCaption, MB_OK);
}

// ---- Refusals and operations ----

bool CSohtCtrl::ClaimedElsewhere() const {
    plat::MutexLock w(window_->mu);
    // claimCount also counts Create, Delete, Rename and CheckHealth under way, so this is true
    // during another object's such operation even without a Claim.
    return window_->claimCount > 0 && m_lClaimed == 0;
}

// Checked in this order: closed, disabled, this object's own operation under way, then another's
// busy work or claim.
LONG CSohtCtrl::Refuse(bool enabled, bool withBusy) {
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (enabled && !m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (busy_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_INPROGRESS);
    bool busyElsewhere = false;
    {
        plat::MutexLock w(window_->mu);
        // With withBusy, any operation of the process counts, including another object's Read.
        busyElsewhere = withBusy && window_->busyCount > 0;
    }
    if (busyElsewhere || ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    return OPOS_SUCCESS;
}

totals::Result CSohtCtrl::Operation(bool claims, const std::function<Result()>& fn) {
    busy_ = true;
    {
        plat::MutexLock w(window_->mu);
        ++window_->busyCount;
        if (claims) ++window_->claimCount;
    }
    // Lets the journal observer, which runs on this thread, see this object's debug flag for the
    // length of fn.
    t_debug = &debug_;
    const Result r = fn();
    t_debug = nullptr;
    {
        plat::MutexLock w(window_->mu);
        --window_->busyCount;
        if (claims) --window_->claimCount;
    }
    busy_ = false;
    // Journals the store met during fn are queued after the counts drop, whether fn succeeded or
    // not.
    QueueRecoveryEvents(window_->store.TakeEvents());
    return r;
}

totals::Result CSohtCtrl::OnFile(LONG file, bool claims,
                                 const std::function<Result(uint32_t handle)>& fn) {
    const auto handle = static_cast<uint32_t>(file);
    return Operation(claims, [&]() {
        // Marked before the store looks the handle up: an unknown one is answered 106 by
        // the store and unmarked again, and no other object can have claimed it.
        {
            plat::MutexLock w(window_->mu);
            Owners& o = window_->owners[handle];
            // A claim by this object is allowed, but a busy mark by anyone, this object included,
            // refuses the call.
            if ((o.claim != 0 && o.claim != self_) || o.busy != 0) return Result{OPOS_E_CLAIMED, 0};
            o.busy = self_;
        }
        const Result r = fn(handle);
        // mu is released while fn runs, so other objects' checks are not blocked by a slow store
        // call.
        plat::MutexLock w(window_->mu);
        auto it = window_->owners.find(handle);
        // find, not operator[], so an entry that is already gone is not recreated.
        if (it != window_->owners.end()) {
            it->second.busy = 0;
            if (it->second.claim == 0) window_->owners.erase(it);
        }
        return r;
    });
}

// ---- Files ----

LONG CSohtCtrl::Create(const std::string& name, LONG* file, LONG size, LONG errorDetection) {
    plat::CSingleLock lock(m_csObject);
    *file = 0;
    if (LONG rc = Refuse(true, true)) return rc;
    // Error detection is accepted only when the capability is set.
    if (errorDetection != 0 && capErrorDetection_ == 0) return SetResult(OPOS_E_ILLEGAL);
    uint32_t handle = 0;
    const Result r = Operation(
        true, [&]() { return window_->store.Create(name, size, capSingleFile_ != 0, &handle); });
    // *file was zeroed first, so a failed create leaves 0.
    if (r.ok()) *file = static_cast<LONG>(handle);
    return Answer(r);
}

LONG CSohtCtrl::Delete(const std::string& name) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true, true)) return rc;
    uint32_t deleted = 0;
    const Result r = Operation(true, [&]() {
        // The store passes the named file's handle to this check before it deletes; a claim by
        // another object or any busy mark refuses the delete.
        return window_->store.Delete(name, [&](uint32_t handle) {
            plat::MutexLock w(window_->mu);
            auto it = window_->owners.find(handle);
            if (it != window_->owners.end() &&
                ((it->second.claim != 0 && it->second.claim != self_) || it->second.busy != 0)) {
                return Result{OPOS_E_CLAIMED, 0};
            }
            // While deleting_ holds the handle, this object's ClaimFile refuses it.
            deleting_ = deleted = handle;
            return Result{};
        });
    });
    if (r.ok()) {
        plat::MutexLock w(window_->mu);
        // Only this object's nesting count is dropped; the shared owner entry goes entirely.
        window_->owners.erase(deleted);
        fileClaims_.erase(deleted);
    }
    // Cleared on failure too.
    deleting_ = 0;
    return Answer(r);
}

LONG CSohtCtrl::Rename(LONG file, const std::string& name) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true, true)) return rc;
    Debug("Rename");
    // Rename runs as a claiming operation, unlike Read, Write and SetAll.
    return Answer(OnFile(file, true, [&](uint32_t h) { return window_->store.Rename(h, name); }));
}

LONG CSohtCtrl::Find(const std::string& name, LONG* file, LONG* size) {
    plat::CSingleLock lock(m_csObject);
    *file = *size = 0;
    if (LONG rc = Refuse(true, false)) return rc;
    Debug("Find");
    // The name is checked before the directory is read, so a bad name is refused even when no such
    // file exists.
    if (!totals::ValidName(name, true)) return SetResult(OPOS_E_ILLEGAL);
    totals::mem::Directory d;
    // Lookups read a snapshot outside Operation: no busy marks are set and no journal events are
    // taken.
    if (Result r = window_->store.Snapshot(&d); !r.ok()) return Answer(r);
    const int i = d.IndexOfName(name);
    if (i < 0) return SetResult(OPOS_E_NOEXIST);
    *file = static_cast<LONG>(d.files[i].handle);
    *size = static_cast<LONG>(d.files[i].size);
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::FindByIndex(LONG index, std::string* names) {
    plat::CSingleLock lock(m_csObject);
    names->clear();
    if (LONG rc = Refuse(true, false)) return rc;
    Debug("FindByIndex");
    totals::mem::Directory d;
    if (Result r = window_->store.Snapshot(&d); !r.ok()) return Answer(r);
    // An empty directory refuses every index.
    if (index < 0 || index >= d.Count()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // The names run from index to the end, each followed by "\r"; with files n0, n1, n2 and index
    // 1 this gives "n1\rn2\r".
    for (int i = index; i < d.Count(); ++i) *names += d.files[i].Name() + "\r";
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::Read(LONG file, std::string* data, LONG offset, LONG count) {
    plat::CSingleLock lock(m_csObject);
    data->clear();
    if (LONG rc = Refuse(true, false)) return rc;
    Debug("Read");
    std::string bytes;
    const Result r = OnFile(
        file, false, [&](uint32_t h) { return window_->store.Read(h, offset, count, &bytes); });
    // data stays empty on failure.
    if (r.ok()) *data = ConvertToASCII(bytes);
    return Answer(r);
}

LONG CSohtCtrl::Write(LONG file, const std::string& data, LONG offset, LONG count) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true, false)) return rc;
    std::string fitted;
    // FitText works with count and the binary conversion setting; a failure is reported against
    // the count argument.
    if (!totals::FitText(data, count, m_lBinaryConversion, &fitted)) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG4);
    }
    std::string bytes;
    if (ConvertToBinary(fitted, &bytes, KAVRO_E_ARG2) != OPOS_SUCCESS) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    }
    return Answer(
        OnFile(file, false, [&](uint32_t h) { return window_->store.Write(h, offset, bytes); }));
}

LONG CSohtCtrl::SetAll(LONG file, LONG value) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true, false)) return rc;
    return Answer(OnFile(file, false, [&](uint32_t h) {
        // Only the low byte is kept: 0x1FF fills the file with 0xFF.
        return window_->store.SetAll(h, static_cast<uint8_t>(value & 0xFF));
    }));
}

// ---- Claims ----

LONG CSohtCtrl::ClaimFile(LONG file, LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    // Values below -1 are refused before anything else is looked at.
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    const auto handle = static_cast<uint32_t>(file);
    // Handle 0 is excluded because deleting_ is 0 when no delete is under way.
    if (handle != 0 && handle == deleting_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_DELETING);
    totals::mem::Directory d;
    if (Result r = window_->store.Snapshot(&d); !r.ok()) return Answer(r);
    // Only a handle in the current directory can be claimed.
    if (d.IndexOfHandle(handle) < 0) return SetResult(OPOS_E_ILLEGAL);
    const bool claimed = RetryFor(timeout, [&]() {
        plat::MutexLock w(window_->mu);
        // Retries while another object holds the device or runs a claiming operation.
        if (window_->claimCount != 0 && m_lClaimed == 0) return false;
        Owners& o = window_->owners[handle];
        // A busy mark by this object itself does not block its own claim.
        if ((o.claim != 0 && o.claim != self_) || (o.busy != 0 && o.busy != self_)) return false;
        o.claim = self_;
        // Each success nests one level, and ReleaseFile undoes one level.
        ++fileClaims_[handle];
        return true;
    });
    return SetResult(claimed ? OPOS_SUCCESS : OPOS_E_TIMEOUT);
}

LONG CSohtCtrl::ReleaseFile(LONG file) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    const auto handle = static_cast<uint32_t>(file);
    totals::mem::Directory d;
    if (Result r = window_->store.Snapshot(&d); !r.ok()) return Answer(r);
    if (d.IndexOfHandle(handle) < 0) return SetResult(OPOS_E_ILLEGAL);
    plat::MutexLock w(window_->mu);
    auto it = window_->owners.find(handle);
    if (it == window_->owners.end() || it->second.claim != self_) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    }
    // For example, after two ClaimFile calls the first release leaves a count of 1 and keeps the
    // claim.
    if (--fileClaims_[handle] <= 0) {
        fileClaims_.erase(handle);
        it->second.claim = 0;
        if (it->second.busy == 0) window_->owners.erase(it);
    }
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    const bool claimed = RetryFor(timeout, [&]() {
        plat::MutexLock w(window_->mu);
        // The device is held by another while any claim count is raised, or while any file is
        // claimed or busy by another object.
        bool held = window_->claimCount != 0;
        for (const auto& [handle, o] : window_->owners) {
            held = held || (o.claim != 0 && o.claim != self_) || (o.busy != 0 && o.busy != self_);
        }
        if (held) return false;
        m_lClaimed = 1;
        ++window_->claimCount;
        return true;
    });
    return SetResult(claimed ? OPOS_SUCCESS : OPOS_E_TIMEOUT);
}

LONG CSohtCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    // claimCount drops only when the last nested Claim is released.
    if (--m_lClaimed == 0) {
        plat::MutexLock w(window_->mu);
        --window_->claimCount;
    }
    return SetResult(OPOS_SUCCESS);
}

// ---- Transactions and validation ----

LONG CSohtCtrl::BeginTrans() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    if (capTransactions_ == 0) return SetResult(OPOS_E_ILLEGAL);
    plat::MutexLock w(window_->mu);
    window_->transaction = true;
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::CommitTrans() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    // Every operation is in the window when it returns: there is nothing held back.
    plat::MutexLock w(window_->mu);
    // Reads and clears the flag in one step; a commit without a begin is refused.
    if (!std::exchange(window_->transaction, false)) return SetResult(OPOS_E_ILLEGAL);
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::RollBack() {
    // Same checks and effect as CommitTrans.
    return CommitTrans();
}

LONG CSohtCtrl::ValidateData(LONG file) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    // Not supported for any file; an unknown one is refused all the same.
    (void)file;
    return SetResult(OPOS_E_ILLEGAL);
}

LONG CSohtCtrl::RecalculateValidationData(LONG file) {
    return ValidateData(file);
}

// ---- Common methods ----

LONG CSohtCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true, true)) return rc;
    // Runs as a claiming operation, so other objects get 102 while the dialog is open.
    return Answer(Operation(true, [&]() {
        if (level == OPOS_CH_INTERNAL || level == OPOS_CH_EXTERNAL) {
            return Result{OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
        }
        if (level != OPOS_CH_INTERACTIVE) return Result{OPOS_E_ILLEGAL, KAVRO_E_ARG1};
        InteractiveCheck();
        return Result{};
    }));
}

void CSohtCtrl::InteractiveCheck() {
    const std::string key = EntryKey();
    // The dialog passes in each text to test. HealthWrite writes it, saves it through the registry
    // callback, and reads it back. That saved text is what the next first open hands to Recover.
    const bool tested = totals::RunCheckDialog([&](const std::string& text) {
        Debug("CheckHealth: Write start.");
        std::string back;
        const Result r = window_->store.HealthWrite(
            text,
            [&](const std::string& t) {
                return plat::reg::SetString(key, "CheckHealthString", t) == ERROR_SUCCESS;
            },
            &back);
        Debug("CheckHealth: Read start");
        // The failed step is named from the extended code: KAVRO_EHT_READ means the read-back
        // failed, and any other failure counts as the write.
        if (!r.ok())
            return std::string(r.extended == KAVRO_EHT_READ ? "Read failed" : "Write failed");
        // The field shows the text up to its first NUL, as an edit field would.
        return back.substr(0, back.find('\0'));
    });
    // The dialog's return tells a completed test from a cancelled one.
    m_strCheckHealthText = tested ? "Interactive HCheck: Complete" : "Interactive HCheck: Canceled";
}

LONG CSohtCtrl::DirectIO(LONG command, LONG* data, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (busy_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_INPROGRESS);
    {
        plat::MutexLock w(window_->mu);
        // Refused while any operation of the process is under way, not only this object's own.
        if (window_->busyCount > 0) return SetResult(OPOS_E_CLAIMED);
    }
    // Every command needs this object to hold the device claimed.
    if (m_lClaimed == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    switch (command) {
        case kDioBackup:
            // The flag belongs to the store, so it applies to every object on the window.
            window_->store.SetBackup(*data != 0);
            return SetResult(OPOS_SUCCESS);
        case kDioCompact:
            return Answer(Operation(false, [&]() { return window_->store.Compact(); }));
        case kDioDebug:
            debug_ = *data != 0;
            return SetResult(OPOS_SUCCESS);
        case kDioZero: {
            const Result r = Operation(false, [&]() { return window_->store.Zero(); });
            // The window holds no test text any more: an old one must not make a zeroed
            // window pass the next open's check.
            if (r.ok()) plat::reg::DeleteValue(EntryKey(), "CheckHealthString");
            return Answer(r);
        }
        case kDioHexList: {
            // An empty path is refused before the window is read.
            if (text->empty()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
            std::string image;
            if (Result r = Operation(false, [&]() { return window_->store.Image(&image); });
                !r.ok()) {
                return Answer(r);
            }
            const std::string listing = totals::mem::HexListing(image);
            const int fd =
                ::open(text->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
            size_t done = 0;
            while (done < listing.size()) {
                const ssize_t n = ::write(fd, listing.data() + done, listing.size() - done);
                // Interrupted writes are retried; a zero result or any other error ends the loop
                // short, which fails the check below.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // close runs even after a short write, and both it and the full length must succeed.
            const bool ok = ::close(fd) == 0 && done == listing.size();
            return ok ? SetResult(OPOS_SUCCESS) : SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
        }
        default:
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    }
}

LONG CSohtCtrl::Figure(LONG pidx) {
    // The totals size is a constant and needs no snapshot.
    if (pidx == PIDXTot_TotalsSize) return static_cast<LONG>(totals::mem::kTotalsSize);
    totals::mem::Directory d;
    if (!window_->store.Snapshot(&d).ok()) return 0;
    // Any pidx other than FreeData gets the file count, and a failed snapshot gives 0.
    return pidx == PIDXTot_FreeData ? static_cast<LONG>(d.freeCount) : d.Count();
}

bool CSohtCtrl::TransactionInProgress() {
    plat::MutexLock w(window_->mu);
    return window_->transaction;
}

}  // namespace totals::memso
