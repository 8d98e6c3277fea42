/*
 * Implements the file hard totals service object on top of a shared totals::file::Store. Every
 * object of the process that opens the same root folder shares one Drive record, found or created
 * in g_drives under g_drivesLock. The first opener of a drive attaches, recovers a leftover
 * journal and clears stale owners; Close detaches once the last object leaves. Public methods take
 * the object lock, run the common refusals, then call the store, wrapping operations that change
 * data in Busy so other objects can see one is running. Device claims are counted per object in
 * m_lClaimed and per drive in claimCount, and the transaction flag is shared by the whole process.
 */
#include "totals/fileso/sohtctrl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "totals/common/fs.h"
#include "totals/common/paths.h"

namespace totals::fileso {

using totals::file::JournalOp;
using totals::file::JournalStep;
using totals::file::RecoveryOutcome;
using totals::file::Result;
using totals::file::Store;

// What the service objects of this process that use one drive share.
struct Drive {
    // The store keeps pointers to fs and root, which works only because both are declared, and so
    // constructed, before store.
    explicit Drive(std::string folder, uint32_t seed)
        : root(std::move(folder)), store(&fs, root, seed) {}
    const std::string root;
    totals::RealFs fs;
    Store store;
    int openCount = 0;               // objects open on the drive (under g_drivesLock)
    std::atomic<int> claimCount{0};  // objects holding the device claimed
    std::atomic<int> busyCount{0};   // operations in progress
    // Read by Debug and by the journal observer; every object of the process on the drive sees the
    // same flag.
    std::atomic<bool> debug{false};
};

namespace {

// Guards g_drives and the openCount of every Drive in it.
std::mutex g_drivesLock;
std::map<std::string, std::shared_ptr<Drive>> g_drives;  // by root folder
// Feeds the low bits of NewOwner; it only grows, so slots repeat after 1023 objects.
std::atomic<uint32_t> g_nextSlot{0};
// One flag for the whole process, whatever the drive: BeginTrans sets it, CommitTrans and RollBack
// clear it, and it is reset at each first open of a drive.
std::atomic<bool> g_transaction{false};

// Puts the pid in the high bits and a slot of 1..1023 in the low 10 bits, so the slot is never 0.
// Example: pid 4321 with fetch_add returning 3 gives slot 4 and owner (4321 << 10) | 4 = 4424708.
uint32_t NewOwner() {
    // The slot only has to tell this process's objects apart; 1023 live objects at once
    // is far more than a point of sale opens.
    uint32_t slot = g_nextSlot.fetch_add(1) % 1023 + 1;
    return (static_cast<uint32_t>(getpid()) << 10) | slot;
}

constexpr char kDebugCaption[] = "HardTotals";
constexpr char kConfigCaption[] = "PosConfig";

// The debug texts of the journal steps, by operation (create, delete, rename, set-all,
// write) and step (before create, before write, after write, after remove).
constexpr const char* kJournalTexts[5][4] = {
    {"Create\n Before create backupfile.", "Create\n Before Write backupfile.",
     "Create\n After Write backupfileB.", "Create\n After remove backupfile."},
    {"Delete\n Before create backupfile.", "Delete\n Before write backupfile.",
     "Delete\n After write backup file", "Delete\n After remove backupfile."},
    {"Rename\n Before create backup file", "Rename\n Before write backup file",
     "Rename\n After write backup file", "Rename\n After remove backup file"},
    {"SetAll\n Before create backupfile.", "SetAll\n Before write backupfile.",
     "SetAll\n After write backupfile.", "SetAll\n After remove backupfile."},
    {"Write\n Before create backupfile.", "Write\n Before write backupfile.",
     "Write\n After write backupfile.", "Write\n After remove backupfile."},
};

}  // namespace

// Looks up the value "<letter>:" under kDriveTableKey and uses it only when it is a non-empty
// absolute path. Otherwise, for example 'D' with no value, it falls back to DataFolder() +
// "/drives/D".
std::string CSohtCtrl::DriveFolder(char letter) {
    std::string folder;
    const std::string key(1, letter);
    if (plat::reg::GetString(kDriveTableKey, key + ":", &folder) == ERROR_SUCCESS &&
        !folder.empty() && folder[0] == '/') {
        return folder;
    }
    return totals::DataFolder() + "/drives/" + key;
}

// Undoes NewOwner's shift to get the pid. Signal 0 only probes whether the process exists, and
// EPERM means it exists but cannot be signalled, so it still counts as alive. Owners below 1024
// decode to pid 0 and count as gone.
bool CSohtCtrl::OwnerAlive(uint32_t owner) {
    const pid_t pid = static_cast<pid_t>(owner >> 10);
    if (pid == getpid()) return true;
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

CSohtCtrl::CSohtCtrl() = default;

// Closing here releases the object's claims, its owner entries and its share of the Drive.
CSohtCtrl::~CSohtCtrl() {
    if (m_bOpen) Close();
}

void CSohtCtrl::Describe(plat::DispatchMap<CSohtCtrl>& m) {
    totals::service::DescribeHardTotals(m);
}

// ---- Open and close ----

LONG CSohtCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                            IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    // A second open on the same object is refused before anything is touched.
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    const LONG mask = GetCOVersion(co) >= 1003000 ? 18 : 2;
    // OpenInit has already set the extended code on failure, so it is passed on unchanged.
    if (LONG rc = OpenInit(deviceClass, deviceName, co, mask, TRUE); rc != 0) {
        return SetResult(rc, m_lResultCodeExtended);
    }
    CRegistryInfo reg(deviceName, 0, TRUE);
    reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass));
    std::string drive;
    reg.GetString("DeviceDrive", &drive);
    // "0" means no drive has been picked yet. The probe result is written back, so detection and
    // its message run only once; a stored "?:" then fails this open and every later one until the
    // entry is changed.
    if (drive == "0") {
        // Detection: D: when its folder is there.
        totals::FileInfo info;
        totals::RealFs probe;
        drive = probe.Stat(DriveFolder('D'), &info) == 0 && info.dir ? "D:" : "?:";
        if (drive == "D:") {
            MessageBox(0,
                       "Drive " + drive +
                           " has been recognized.\n\nIf this drive is not a compact flash "
                           "card, select correct drive with \"Device Specific settings\" "
                           "from within PosConfig\nUtility.",
                       kConfigCaption, MB_OK | MB_ICONEXCLAMATION);
        } else {
            MessageBox(0, "CompactFlash not found. This device will be in inoperable.",
                       kConfigCaption, MB_OK | MB_ICONEXCLAMATION);
        }
        reg.SetString("DeviceDrive", drive);
    }
    LONG bad = 0;
    if (drive == "?:") {
        bad = KAVRO_EHT_NODEVICE;
    } else if (drive.size() != 2 || drive[0] < 'A' || drive[0] > 'Z' || drive[1] != ':') {
        bad = KAVRO_E_NOPORT;
    }
    if (bad != 0) {
        // Undoes OpenInit, so a failed open leaves the object closed.
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, bad);
    }
    letter_ = drive[0];
    // For example, letter D mapped to "/media/card" gives root "/media/card/KAVROHARDTOTALS".
    root_ = DriveFolder(letter_) + "/KAVROHARDTOTALS";
    ReadCapabilities(reg);

    std::shared_ptr<Drive> shared;
    RecoveryOutcome recovered = RecoveryOutcome::kNoJournal;
    {
        std::unique_lock<std::mutex> g(g_drivesLock);
        // operator[] inserts an empty slot for a new root; it is filled just below while the lock
        // is still held.
        std::shared_ptr<Drive>& slot = g_drives[root_];
        if (!slot) {
            slot = std::make_shared<Drive>(root_, std::random_device{}());
            // The store belongs to the drive, so the observer never outlives it.
            slot->store.SetJournalObserver([d = slot.get()](JournalOp op, JournalStep step) {
                // Ops 1..5 pick rows 0..4 of kJournalTexts. Op 0 wraps to SIZE_MAX and fails the o
                // < 5 test, so it shows nothing.
                const auto o = static_cast<size_t>(op) - 1;
                if (d->debug && o < 5) {
                    MessageBox(0, kJournalTexts[o][static_cast<size_t>(step)], kDebugCaption,
                               MB_OK);
                }
            });
        }
        shared = slot;
        // openCount is zero only for a Drive just made, because Close and a failed first open both
        // erase the slot. Recovery therefore runs once per process while the drive stays open.
        if (shared->openCount == 0) {
            // The first object of this process on the drive: attach, recover, and clear
            // owners that are gone (every owner when no other process is attached).
            bool alone = false;
            Result r = shared->store.Attach(&alone);
            RecoveryOutcome outcome = RecoveryOutcome::kNoJournal;
            if (r.ok()) r = shared->store.Recover(&outcome);
            if (r.ok()) {
                r = shared->store.ClearOwners(
                    [alone](uint32_t owner) { return alone || !OwnerAlive(owner); });
            }
            // Reading the space figures proves the folder can be used; spaceError carries the
            // errno for the operator's message.
            int32_t total = 0, free = 0;
            int spaceError = 0;
            if (r.ok()) r = shared->store.SpaceFigures(&total, &free, &spaceError);
            // Undoes the attach and forgets the Drive, so the next open starts again from nothing;
            // shared keeps this record alive until the return.
            if (!r.ok()) {
                bool last = false;
                shared->store.Detach(&last);
                g_drives.erase(root_);
                g.unlock();  // the operator's box must not hold up other opens
                if (spaceError != 0) SpaceFailure(spaceError);
                CloseBase();
                // Uses the store's extended code, or KAVRO_EHT_STORE when it gave none.
                return SetResult(OPOS_E_ILLEGAL, r.extended ? r.extended : KAVRO_EHT_STORE);
            }
            g_transaction = false;
            shared->debug = false;
            shared->store.SetJournal(true);
            // Only the first opener keeps the outcome, so the DirectIO event is queued once per
            // recovery.
            recovered = outcome;
        }
        ++shared->openCount;
        // Runs on every open, so the shared store follows the single-file capability of whichever
        // object opened last.
        shared->store.SetSingleFile(capSingleFile_ != 0);
    }
    drive_ = shared;
    // Each object gets its own owner identity, even when it shares the drive with others.
    self_ = NewOwner();
    busy_ = false;
    m_strDeviceName = deviceName;
    m_strDeviceDescription = "Hard totals in files, drive " + drive;
    m_strServiceObjectDescription = "KAVRO file hard totals service";
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_lPowerState = 2000;
    m_bOpen = TRUE;
    m_lState = OPOS_S_IDLE;
    StartEventThread();
    // Queued only after the event thread has started; kNoJournal means there was nothing to
    // report.
    if (recovered != RecoveryOutcome::kNoJournal) {
        QueueEvent(OposEvent{EVT_DIRECTIO, static_cast<LONG>(recovered), -1, 0, 0, ""});
    }
    return SetResult(OPOS_SUCCESS);
}

void CSohtCtrl::Debug(const char* text) {
    if (drive_->debug) MessageBox(0, text, kDebugCaption, MB_OK);
}

void CSohtCtrl::SpaceFailure(int error) {
    MessageBox(0, std::strerror(error), kDebugCaption, MB_OK | MB_ICONSTOP);
}

LONG CSohtCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // A nested claim of any depth adds only one to claimCount, so only one is taken back here.
    if (m_lClaimed > 0) {
        m_lClaimed = 0;
        --drive_->claimCount;
    }
    const uint32_t self = self_;
    // Drops this object's file claims from the store's index before the drive can be detached.
    drive_->store.ClearOwners([self](uint32_t owner) { return owner == self; });
    {
        std::lock_guard<std::mutex> g(g_drivesLock);
        // The last object of the process detaches and forgets the Drive; a later open attaches and
        // recovers again.
        if (--drive_->openCount == 0) {
            bool last = false;
            drive_->store.Detach(&last);
            g_drives.erase(root_);
        }
    }
    // The Drive is freed once no object holds a pointer to it.
    drive_.reset();
    m_bOpen = FALSE;
    m_Events.RemoveAll(0);
    CloseBase();
    m_bDeviceEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bCOFreeze = FALSE;
    m_lState = OPOS_S_CLOSED;
    return SetResult(OPOS_SUCCESS);
}

// ---- Refusals ----

bool CSohtCtrl::ClaimedElsewhere() const {
    // Sees only objects of this process, because claimCount lives in the in-memory Drive. Claims
    // held by other processes are checked through the store.
    return drive_->claimCount > 0 && m_lClaimed == 0;
}

// The order sets which code a caller sees, for example CLOSED before DISABLED. Stat runs on every
// call, so a removed card gives KAVRO_EHT_NOTREADY.
LONG CSohtCtrl::Refuse(bool withBusy) {
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (busy_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_INPROGRESS);
    if (ClaimedElsewhere() || (withBusy && drive_->busyCount > 0)) {
        return SetResult(OPOS_E_CLAIMED);
    }
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0 || !info.dir) {
        return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    }
    return OPOS_SUCCESS;
}

template <class Fn>
Result CSohtCtrl::Busy(Fn fn) {
    // busy_ blocks this object's own re-entry, and busyCount lets other objects on the drive
    // refuse with OPOS_E_CLAIMED.
    busy_ = true;
    ++drive_->busyCount;
    Result r = fn(drive_->store);
    --drive_->busyCount;
    busy_ = false;
    return r;
}

// ---- Files ----

LONG CSohtCtrl::Create(const std::string& name, LONG* file, LONG size, LONG errorDetection) {
    // *file is cleared before the refusals, so the caller reads 0 on any failure.
    plat::CSingleLock lock(m_csObject);
    *file = 0;
    if (LONG rc = Refuse(true)) return rc;
    // Error detection may be asked for only when the capability is set.
    if (errorDetection != 0 && capErrorDetection_ == 0) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG4);
    }
    uint32_t n = 0;
    Result r = Busy([&](Store& s) { return s.Create(name, size, &n); });
    if (r.ok()) *file = static_cast<LONG>(n);
    return Answer(r);
}

// Create and Delete pass withBusy, so they are also refused while any other object on the drive is
// inside Busy.
LONG CSohtCtrl::Delete(const std::string& name) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(true)) return rc;
    return Answer(Busy([&](Store& s) { return s.Delete(name, self_); }));
}

LONG CSohtCtrl::Rename(LONG file, const std::string& name) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(false)) return rc;
    Debug("Rename");
    return Answer(
        Busy([&](Store& s) { return s.Rename(static_cast<uint32_t>(file), name, self_); }));
}

// Lookups go straight to the store without Busy, so they do not raise busyCount.
LONG CSohtCtrl::Find(const std::string& name, LONG* file, LONG* size) {
    plat::CSingleLock lock(m_csObject);
    *file = *size = 0;
    if (LONG rc = Refuse(false)) return rc;
    Debug("Find");
    uint32_t n = 0;
    int32_t sz = 0;
    Result r = drive_->store.Find(name, &n, &sz);
    if (r.ok()) {
        *file = static_cast<LONG>(n);
        *size = sz;
    }
    return Answer(r);
}

LONG CSohtCtrl::FindByIndex(LONG index, std::string* name) {
    plat::CSingleLock lock(m_csObject);
    name->clear();
    if (LONG rc = Refuse(false)) return rc;
    Debug("FindByIndex");
    return Answer(drive_->store.FindByIndex(index, name));
}

// ConvertToASCII turns the raw bytes into text by the binary conversion mode, so NUL bytes survive
// the round trip.
LONG CSohtCtrl::Read(LONG file, std::string* data, LONG offset, LONG count) {
    plat::CSingleLock lock(m_csObject);
    data->clear();
    if (LONG rc = Refuse(false)) return rc;
    Debug("Read");
    std::string bytes;
    Result r = Busy([&](Store& s) {
        return s.Read(static_cast<uint32_t>(file), offset, count, self_, &bytes);
    });
    if (r.ok()) *data = ConvertToASCII(bytes);
    return Answer(r);
}

LONG CSohtCtrl::Write(LONG file, const std::string& data, LONG offset, LONG count) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(false)) return rc;
    std::string fitted;
    // FitText fits the data to count under the conversion mode; a failure is reported against
    // argument 4, before any conversion or write.
    if (!totals::FitText(data, count, m_lBinaryConversion, &fitted)) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG4);
    }
    std::string bytes;
    if (ConvertToBinary(fitted, &bytes, KAVRO_E_ARG2) != OPOS_SUCCESS) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    }
    return Answer(
        Busy([&](Store& s) { return s.Write(static_cast<uint32_t>(file), offset, bytes, self_); }));
}

LONG CSohtCtrl::SetAll(LONG file, LONG value) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = Refuse(false)) return rc;
    return Answer(Busy([&](Store& s) {
        // Only the low byte of value is used; for example, 0x1FF fills with 0xFF.
        return s.SetAll(static_cast<uint32_t>(file), static_cast<uint8_t>(value & 0xFF), self_);
    }));
}

// ---- Claims ----

LONG CSohtCtrl::ClaimFile(LONG file, LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    // -1 is the lowest timeout accepted.
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    Result r;
    // Waits while another object of this process holds the device. Any store answer other than
    // OPOS_E_CLAIMED ends the retries and is passed to the caller, success or error.
    const bool done = RetryFor(timeout, [&]() {
        if (drive_->claimCount != 0 && m_lClaimed == 0) return false;
        r = drive_->store.ClaimFile(static_cast<uint32_t>(file), self_);
        return r.code != OPOS_E_CLAIMED;
    });
    return done ? Answer(r) : SetResult(OPOS_E_TIMEOUT);
}

LONG CSohtCtrl::ReleaseFile(LONG file) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    return Answer(drive_->store.ReleaseFile(static_cast<uint32_t>(file), self_));
}

LONG CSohtCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (timeout < -1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // Nested claims only raise the depth; the store is checked only for the first claim.
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    LONG extended = 0;
    const bool claimed = RetryFor(timeout, [&]() {
        // Waits while another object of this process holds the device. HeldByOthers then checks
        // the store for other owners, and a failed read is reported as KAVRO_EHT_READ if the wait
        // times out.
        if (drive_->claimCount != 0) return false;
        bool held = true;
        const Result r = drive_->store.HeldByOthers(self_, &held);
        extended = r.ok() ? 0 : KAVRO_EHT_READ;
        return r.ok() && !held;
    });
    if (!claimed) return SetResult(OPOS_E_TIMEOUT, extended);
    m_lClaimed = 1;
    ++drive_->claimCount;
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    // claimCount falls only when the last nested claim is released.
    if (--m_lClaimed == 0) --drive_->claimCount;
    return SetResult(OPOS_SUCCESS);
}

// ---- Transactions and validation ----

LONG CSohtCtrl::BeginTrans() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    if (capTransactions_ == 0) return SetResult(OPOS_E_ILLEGAL);
    // Sets the flag only; operations are still written at once.
    g_transaction = true;
    return SetResult(OPOS_SUCCESS);
}

LONG CSohtCtrl::CommitTrans() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    // Every operation is on the disk when it returns: there is nothing held back.
    if (!g_transaction.exchange(false)) return SetResult(OPOS_E_ILLEGAL);
    return SetResult(OPOS_SUCCESS);
}

// Behaves exactly as CommitTrans, including OPOS_E_ILLEGAL when no transaction was begun.
LONG CSohtCtrl::RollBack() {
    return CommitTrans();
}

LONG CSohtCtrl::ValidateData(LONG) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    // Once the checks pass, validation is always answered as illegal.
    return SetResult(OPOS_E_ILLEGAL);
}

LONG CSohtCtrl::RecalculateValidationData(LONG file) {
    return ValidateData(file);
}

// ---- Common methods ----

LONG CSohtCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (busy_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_INPROGRESS);
    if (ClaimedElsewhere() || drive_->busyCount > 0) return SetResult(OPOS_E_CLAIMED);
    totals::FileInfo info;
    if (drive_->fs.Stat(root_, &info) < 0) return SetResult(OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY);
    // Only the interactive level runs a check; internal and external are not supported, and any
    // other value is refused as argument 1.
    if (level == OPOS_CH_INTERNAL || level == OPOS_CH_EXTERNAL) {
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    }
    if (level != OPOS_CH_INTERACTIVE) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    InteractiveCheck();
    return SetResult(OPOS_SUCCESS);
}

namespace {

constexpr size_t kCheckBytes = 16;

// rc is a negated errno; for example, -2 gives "<step> failed: No such file or directory".
std::string ErrorText(const char* step, int64_t rc) {
    return std::string(step) + " failed: " + std::strerror(static_cast<int>(-rc));
}

}  // namespace

bool CSohtCtrl::CheckFile(const std::string& text, std::string* back) {
    totals::TotalsFs& fs = drive_->fs;
    const std::string path = root_ + "/CHECKH.TOT";
    // Truncates or pads to exactly 16 bytes; for example, "abc" is written as abc followed by 13
    // NULs.
    std::string bytes = text.substr(0, kCheckBytes);
    bytes.resize(kCheckBytes, '\0');
    Debug("CheckHealth: Write start");
    int fd = fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        *back = ErrorText("Write", fd);
        return false;
    }
    int64_t n = fs.Pwrite(fd, bytes.data(), bytes.size(), 0);
    fs.Close(fd);
    // A short write removes the file and is reported as EIO.
    if (n != static_cast<int64_t>(kCheckBytes)) {
        fs.Unlink(path);
        *back = ErrorText("Write", n < 0 ? n : -EIO);
        return false;
    }
    Debug("CheckHealth: Read start");
    std::string got(kCheckBytes, '\0');
    fd = fs.Open(path, O_RDONLY, 0);
    // A failed open is carried in n, so one test below covers both the open and the read.
    n = fd < 0 ? fd : fs.Pread(fd, got.data(), got.size(), 0);
    if (fd >= 0) fs.Close(fd);
    // The file is removed before the result is checked, so the check never leaves it behind.
    fs.Unlink(path);
    if (n != static_cast<int64_t>(kCheckBytes)) {
        *back = ErrorText("Read", n < 0 ? n : -EIO);
        return false;
    }
    // The field shows the text up to its first NUL, as an edit field would.
    *back = got.substr(0, got.find('\0'));
    return true;
}

LONG CSohtCtrl::DirectIO(LONG command, LONG* data, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (busy_) return SetResult(OPOS_E_ILLEGAL, KAVRO_EHT_INPROGRESS);
    // Refused while any object on the drive is inside an operation, so the journal is never
    // switched in the middle of one.
    if (drive_->busyCount > 0) return SetResult(OPOS_E_CLAIMED);
    switch (command) {
        case kDioJournal:
            drive_->store.SetJournal(*data != 0);
            return SetResult(OPOS_SUCCESS);
        case 2:
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
        case kDioRootPath:
            *text = root_ + "/";
            return SetResult(OPOS_SUCCESS);
        case kDioDebug:
            drive_->debug = *data != 0;
            return SetResult(OPOS_SUCCESS);
        case kDioSettings:
            // Data 0 asks whether settings exist; data 1 shows them.
            if (*data == 0) {
                *data = 1;
            } else if (*data == 1) {
                DriveSheet();
            }
            return SetResult(OPOS_SUCCESS);
        default:
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    }
}

// Store errors are ignored here, so a failed query answers 0. Any index other than NumberOfFiles
// and TotalsSize answers the free space.
LONG CSohtCtrl::Figure(LONG pidx) {
    int32_t total = 0, free = 0, files = 0;
    if (pidx == PIDXTot_NumberOfFiles) {
        drive_->store.NumberOfFiles(&files);
        return files;
    }
    drive_->store.SpaceFigures(&total, &free);
    return pidx == PIDXTot_TotalsSize ? total : free;
}

bool CSohtCtrl::TransactionInProgress() {
    return g_transaction;
}

LONG CSohtCtrl::Enable(bool on) {
    // Disabling does nothing to the drive.
    if (!on) return OPOS_SUCCESS;
    // The folder is made when missing (a card swapped meanwhile).
    bool alone = false;
    // Attaching again on each enable recreates the folder; whether the process is alone does not
    // matter here.
    if (Result r = drive_->store.Attach(&alone); !r.ok()) return Answer(r);
    int32_t total = 0, free = 0;
    int error = 0;
    // A failed space query is shown to the operator, but enabling still succeeds.
    if (!drive_->store.SpaceFigures(&total, &free, &error).ok() && error != 0) SpaceFailure(error);
    return OPOS_SUCCESS;
}

}  // namespace totals::fileso
