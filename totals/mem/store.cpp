/*
 * Keeps a small file system in a mapped memory window and makes its changes redoable after a crash
 * through journal files. EnablePort must succeed before Attach, which maps the window at the
 * address EnablePort read from the control port and takes the open lock. Every later operation
 * runs through Locked, which takes the operation lock, redoes any leftover journals into pending_
 * and rereads the directory from the window. Changing operations build their journals and hand a
 * change lambda to Journalled, which surrounds it with Commit and Retire when the backup flag is
 * set. Recover and RedoAll replay journals in a fixed order, and the Chain helpers turn a file
 * offset into window spans.
 */
#include "totals/mem/store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "include/kavro_codes.h"
#include "totals/common/le.h"

namespace totals::mem {
namespace {

using totals::window::kControlPort;
using totals::window::kPortEnable;

// The default Result, answered for success everywhere in this file.
constexpr Result kOk{};
// The extended code sent with OPOS_E_EXTENDED when a file cannot be fitted; PlanAllocation reports
// the same value, which Create maps back to it.
constexpr LONG kNoRoom = 201;
// Nothing the store writes is longer than a window image and its CRC.
constexpr uint64_t kMaxJournal = 1 << 20;

// Every failure except the Create, Delete and Rename refusals is OPOS_E_ILLEGAL with an extended
// code.
Result Illegal(LONG extended) {
    return {OPOS_E_ILLEGAL, extended};
}

}  // namespace

// The store holds the fs and window pointers without deleting them. The same seed gives the same
// sequence of handles.
Store::Store(TotalsFs* fs, totals::window::WindowAccess* window, std::string prefix, uint32_t seed)
    : fs_(fs), access_(window), prefix_(std::move(prefix)), rng_(seed) {}

// Closing the lock descriptors also releases their flock locks. Unlike Detach, this leaves the
// port's enable bit as it is.
Store::~Store() {
    plat::MutexLock lk(mu_);
    if (handle_ != 0) access_->UioUnMapMemory(handle_);
    if (openFd_ >= 0) fs_->Close(openFd_);
    if (operFd_ >= 0) fs_->Close(operFd_);
}

// Example: prefix "/var/tot/T" gives "/var/tot", "/T" gives "/", and "T" with no slash gives ".".
std::string Store::Folder() const {
    const size_t slash = prefix_.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : prefix_.substr(0, slash);
}

// Example: "/var/tot/T" gives "T". A prefix ending in "/" gives an empty base, so any journal name
// in the folder can match.
std::string Store::Base() const {
    const size_t slash = prefix_.rfind('/');
    return slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
}

// ---- Port, mapping, locks ----

Result Store::EnablePort() {
    plat::MutexLock lk(mu_);
    uint8_t port = 0;
    if (access_->UioInpByte(kControlPort, &port) != 0) return Illegal(KAVRO_EHT_NOTREADY);
    // SelectedAddress turns the port byte into the window's address; nullopt means no memory is
    // fitted or no window is selected.
    const std::optional<uint32_t> address = totals::window::SelectedAddress(port);
    if (!address) return Illegal(totals::window::kNotFitted);
    // The other port bits are written back unchanged; only the enable bit is added.
    if (access_->UioOutpByte(kControlPort, port | kPortEnable) != 0) {
        return Illegal(KAVRO_EHT_NOTREADY);
    }
    // address_ is set only once the port is enabled. Attach maps at it, so EnablePort must have
    // succeeded first.
    address_ = *address;
    return kOk;
}

Result Store::Attach(bool* alone) {
    plat::MutexLock lk(mu_);
    *alone = false;
    // A second Attach in the same process does nothing and leaves *alone false.
    if (openFd_ >= 0) return kOk;
    const std::string folder = Folder();
    FileInfo info;
    // A missing folder is created and its parent synced so the new directory entry survives a
    // crash. If Mkdir fails, the second Stat still decides.
    if (fs_->Stat(folder, &info) == -ENOENT && fs_->Mkdir(folder, 0755) == 0) {
        const size_t slash = folder.rfind('/');
        const std::string parent =
            slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
        if (int pfd = fs_->Open(parent, O_RDONLY | O_DIRECTORY, 0); pfd >= 0) {
            fs_->Fsync(pfd);
            fs_->Close(pfd);
        }
    }
    if (fs_->Stat(folder, &info) < 0 || !info.dir) return Illegal(KAVRO_EHT_STORE);
    const int ofd = fs_->Open(PathOf(kOpenLockName), O_RDWR | O_CREAT, 0644);
    const int pfd = fs_->Open(PathOf(kOperLockName), O_RDWR | O_CREAT, 0644);
    auto fail = [&](LONG extended) {
        if (ofd >= 0) fs_->Close(ofd);
        if (pfd >= 0) fs_->Close(pfd);
        return Illegal(extended);
    };
    if (ofd < 0 || pfd < 0) return fail(KAVRO_EHT_STORE);
    // The exclusive try succeeds only when no other process holds OPEN.LCK. The next flock
    // converts the lock to shared, so later processes can still attach.
    const bool exclusive = fs_->Flock(ofd, LOCK_EX | LOCK_NB) == 0;
    if (fs_->Flock(ofd, LOCK_SH) < 0) return fail(KAVRO_EHT_STORE);
    totals::window::Handle handle = 0;
    // On failure, the closes in fail also drop the lock just taken.
    if (access_->UioMapMemory(&handle, address_, kWindowBytes) != 0) return fail(KAVRO_EHT_MAP);
    handle_ = handle;
    // LockOper checks for io_, so once the mapping is gone no operation can run.
    io_.emplace(access_, handle_);
    openFd_ = ofd;
    operFd_ = pfd;
    *alone = exclusive;
    return kOk;
}

Result Store::Detach() {
    plat::MutexLock lk(mu_);
    if (openFd_ < 0) return kOk;
    access_->UioUnMapMemory(handle_);
    handle_ = 0;
    io_.reset();
    // Letting go and retrying exclusively without blocking succeeds only when no other process
    // holds the lock shared, which makes this process the last.
    fs_->Flock(openFd_, LOCK_UN);
    const bool last = fs_->Flock(openFd_, LOCK_EX | LOCK_NB) == 0;
    // The port is changed while the lock is still held, so a process opening meanwhile
    // sets the enable bit after it is cleared, never before.
    Result r;
    if (last) {
        uint8_t port = 0;
        if (access_->UioInpByte(kControlPort, &port) != 0) {
            r = Illegal(KAVRO_EHT_MAP);
        } else if (access_->UioOutpByte(kControlPort, port & ~kPortEnable) != 0) {
            r = Illegal(KAVRO_EHT_NOTREADY);
        }
    }
    // Closing releases the exclusive lock as well, after the port write.
    fs_->Close(openFd_);
    fs_->Close(operFd_);
    openFd_ = operFd_ = -1;
    return r;
}

// Blocks until no other process holds OPER.LCK. Threads of this process are already kept apart by
// mu_, which every caller holds.
Result Store::LockOper(int* fd) {
    *fd = -1;
    // A store that is not attached answers the mapping error.
    if (operFd_ < 0 || !io_) return Illegal(KAVRO_EHT_MAP);
    if (fs_->Flock(operFd_, LOCK_EX) < 0) return Illegal(KAVRO_EHT_STORE);
    *fd = operFd_;
    return kOk;
}

void Store::UnlockOper(int fd) {
    if (fd >= 0) fs_->Flock(fd, LOCK_UN);
}

bool Store::PresentJournals(std::vector<std::string>* present) {
    present->clear();
    std::vector<std::string> names;
    if (fs_->List(Folder(), &names) < 0) return false;
    const std::string base = Base();
    for (const std::string& n : names) {
        // Example: with base "T", the entry "TSYSTEM.TOT.tmp" gives own "SYSTEM.TOT.tmp" and stem
        // "SYSTEM.TOT", so it is listed; "TOTHER" is skipped.
        if (n.size() > base.size() && n.compare(0, base.size(), base) == 0) {
            const std::string own = n.substr(base.size());
            const std::string stem = own.size() > 4 && own.substr(own.size() - 4) == ".tmp"
                                         ? own.substr(0, own.size() - 4)
                                         : own;
            bool journal = stem == kSystemName || stem == kDeviceName;
            for (int d = 0; d < kMaxFiles && !journal; ++d) journal = stem == FileName(d);
            // Names are kept relative to the prefix, as PathOf expects them.
            if (journal) present->push_back(own);
        }
    }
    return true;
}

Result Store::Locked(const std::function<Result(Directory& d)>& fn, bool directory) {
    int fd = -1;
    Result r = LockOper(&fd);
    if (!r.ok()) return r;
    // A journal here belongs to an operation that died after its commit point: it is
    // redone before anything else touches the window.
    std::vector<std::string> present;
    if (!PresentJournals(&present)) {
        r = Illegal(KAVRO_EHT_STORE);
    } else if (!present.empty()) {
        // These events go to pending_ for TakeEvents, not to the caller.
        r = RedoAll(&pending_);
    }
    Directory d;
    // With directory false, fn gets an empty Directory, so Zero, Image and HealthWrite work even
    // when the window's directory does not validate.
    if (r.ok() && directory) r = ReadDirectory(&d);
    if (r.ok()) r = fn(d);
    // The lock is released on every path, including a failed redo or a failed fn.
    UnlockOper(fd);
    return r;
}

Result Store::ReadDirectory(Directory* d) {
    std::string bytes;
    if (io_->Read(0, kDirectoryBytes, &bytes) != 0) return Illegal(KAVRO_EHT_READ);
    *d = DecodeDirectory(bytes);
    // A directory that decodes but fails ValidDirectory counts as a read error, so no
    // directory-based operation acts on it.
    return ValidDirectory(*d) ? kOk : Illegal(KAVRO_EHT_READ);
}

void Store::SetBackup(bool on) {
    plat::MutexLock lk(mu_);
    backup_ = on;
}

bool Store::Backup() {
    plat::MutexLock lk(mu_);
    return backup_;
}

void Store::SetJournalObserver(JournalObserver observer) {
    plat::MutexLock lk(mu_);
    observer_ = std::move(observer);
}

void Store::Notify(JournalOp op, JournalStep step, int which) {
    // Called only from Journalled, Commit and Compact, all inside Locked, so the observer runs
    // with mu_ and OPER.LCK held.
    if (observer_) observer_(op, step, which);
}

std::vector<RecoveryEvent> Store::TakeEvents() {
    plat::MutexLock lk(mu_);
    // Moves the events out and leaves pending_ empty, so each event is handed over once.
    return std::exchange(pending_, {});
}

// ---- Journal files ----

bool Store::SyncFolder() {
    // Syncing the folder makes the renames and unlinks in it durable. A failed close counts as a
    // failure too.
    const int fd = fs_->Open(Folder(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return false;
    const bool ok = fs_->Fsync(fd) == 0;
    return fs_->Close(fd) == 0 && ok;
}

bool Store::Commit(const std::string& name, std::string_view bytes, JournalOp op, bool announce) {
    // Bytes go to NAME.tmp first; the rename over NAME is the commit, so a reader never finds a
    // partial NAME.
    const std::string tmp = PathOf(name + ".tmp");
    // O_TRUNC discards a temporary left by an earlier crash, and O_NOFOLLOW refuses a symbolic
    // link at that path.
    const int fd = fs_->Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    if (announce) Notify(op, JournalStep::kBeforeWrite);
    bool ok =
        fs_->Pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size()) &&
        fs_->Fsync(fd) == 0;
    ok = fs_->Close(fd) == 0 && ok;
    if (ok && fs_->Rename(tmp, PathOf(name)) == 0 && SyncFolder()) return true;
    // On any failure the temporary is removed.
    fs_->Unlink(tmp);
    return false;
}

bool Store::Retire(const std::vector<std::string>& names) {
    bool ok = true;
    for (const std::string& name : names) {
        const int rc = fs_->Unlink(PathOf(name));
        // A journal that is already gone counts as removed, so retiring can be repeated. Every
        // name is tried even after a failure, and the folder is synced once at the end.
        ok = ok && (rc == 0 || rc == -ENOENT);
    }
    return SyncFolder() && ok;
}

bool Store::ReadJournal(const std::string& name, std::string* out, bool* present) {
    out->clear();
    *present = true;
    const int fd = fs_->Open(PathOf(name), O_RDONLY | O_NOFOLLOW, 0);
    // Only ENOENT marks the journal absent. Other open errors answer false with *present true,
    // which RedoAll treats as a read error.
    if (fd == -ENOENT) *present = false;
    if (fd < 0) return false;
    uint64_t size = 0;
    bool ok = fs_->Size(fd, &size) == 0;
    // Anything longer than the store writes is no journal of its own: read as invalid.
    if (ok && size <= kMaxJournal) {
        out->resize(size);
        ok = fs_->Pread(fd, out->data(), size, 0) == static_cast<int64_t>(size);
    }
    fs_->Close(fd);
    return ok;
}

Result Store::Journalled(JournalOp op, const std::vector<JournalFile>& files, LONG failExtended,
                         const std::function<int()>& change) {
    std::vector<std::string> names;
    // Without the backup flag, no journal is written and change runs on its own.
    if (backup_) {
        Notify(op, JournalStep::kBeforeCreate);
        for (const JournalFile& f : files) {
            // Files are committed in the caller's order, for example FILEd.TOT before SYSTEM.TOT
            // in Create. Only the first one announces kBeforeWrite.
            if (!Commit(f.name, f.bytes, op, names.empty())) {
                // Journals already committed are removed again, so a failed commit leaves the
                // window untouched and nothing to redo.
                Retire(names);
                return Illegal(failExtended);
            }
            names.push_back(f.name);
            Notify(op, JournalStep::kAfterWrite, f.which);
        }
    }
    // A failed change leaves the journal: the next operation or open redoes it.
    if (int rc = change()) return Illegal(rc);
    if (backup_) {
        if (!Retire(names)) return Illegal(KAVRO_EHT_WRITE);
        // SetAll reports no kAfterRemove step.
        if (op != JournalOp::kSetAll) Notify(op, JournalStep::kAfterRemove);
    }
    return kOk;
}

// ---- Recovery ----

Result Store::Recover(const std::optional<std::string>& stored,
                      std::vector<RecoveryEvent>* events) {
    // Unlike the operations, Recover appends its events to the caller's vector rather than to
    // pending_.
    plat::MutexLock lk(mu_);
    int fd = -1;
    Result r = LockOper(&fd);
    if (!r.ok()) return r;
    std::vector<std::string> present;
    if (!PresentJournals(&present)) r = Illegal(KAVRO_EHT_STORE);
    if (r.ok() && !present.empty()) r = RedoAll(events);
    // The signature is judged only after every journal has been redone.
    if (r.ok()) r = CheckWindow(stored);
    UnlockOper(fd);
    return r;
}

Result Store::RedoAll(std::vector<RecoveryEvent>* events) {
    std::string bytes;
    bool present = false;
    std::vector<std::string> temps;
    // The temporaries of every journal name are removed first, whether present or not; Retire
    // accepts the absent ones.
    for (const std::string& n : {std::string(kDeviceName), std::string(kSystemName)}) {
        temps.push_back(n + ".tmp");
    }
    for (int d = 0; d < kMaxFiles; ++d) temps.push_back(FileName(d) + ".tmp");
    // Uncommitted journals never count.
    if (!Retire(temps)) return Illegal(KAVRO_EHT_STORE);

    if (!ReadJournal(kDeviceName, &bytes, &present) && present) return Illegal(KAVRO_EHT_READ);
    if (present) {
        // An image that is short or fails its CRC was cut off while it was written, before
        // the window was touched: it is dropped, never restored.
        if (const std::optional<std::string> image = DecodeDevice(bytes)) {
            // A valid image overwrites the whole window from offset 0.
            if (io_->Write(0, *image) != 0) return Illegal(KAVRO_EHT_WRITE);
        }
        if (!Retire({kDeviceName})) return Illegal(KAVRO_EHT_STORE);
        // Reported as number 2 whether or not the image was written.
        events->push_back({2, -2});
    }

    if (!ReadJournal(kSystemName, &bytes, &present) && present) return Illegal(KAVRO_EHT_READ);
    if (present) {
        SystemJournal j;
        // A journal that does not decode, or whose redo fails, is still removed and is reported as
        // number 2.
        const bool redone = DecodeSystem(bytes, &j) && RedoSystem(j);
        if (!Retire({kSystemName})) return Illegal(KAVRO_EHT_STORE);
        events->push_back({redone ? 1 : 2, -1});
    }

    // File journals are redone after SYSTEM.TOT, so Create's zero fill runs over the chain the
    // system redo has laid out.
    for (int d = 0; d < kMaxFiles; ++d) {
        const std::string name = FileName(d);
        if (!ReadJournal(name, &bytes, &present) && present) return Illegal(KAVRO_EHT_READ);
        if (!present) continue;
        FileJournal j;
        const bool redone = DecodeFile(bytes, &j) && RedoFile(j);
        if (!Retire({name})) return Illegal(KAVRO_EHT_STORE);
        // The event's data is the file's index.
        events->push_back({redone ? 1 : 2, d});
    }
    return kOk;
}

bool Store::RedoSystem(const SystemJournal& j) {
    // The directory is written whole, then each pair in turn; all_of stops at the first failed
    // store.
    if (io_->Write(0, EncodeDirectory(j.directory)) != 0) return false;
    return std::all_of(j.pairs.begin(), j.pairs.end(),
                       [&](const Pair& p) REQUIRES(mu_) { return io_->Store(p) == 0; });
}

bool Store::RedoFile(const FileJournal& j) {
    // A nonzero kind is a fill of count bytes with the first byte of data, as Create and SetAll
    // journal it. Kind 0 writes data at offset.
    if (j.kind != 0)
        return ChainFill(j.first, j.offset, j.count, static_cast<uint8_t>(j.data[0])) == 0;
    return ChainWrite(j.first, j.offset, j.data) == 0;
}

Result Store::CheckWindow(const std::optional<std::string>& stored) {
    std::string area;
    if (io_->Read(kSignatureAt, kSignatureBytes, &area) != 0) return Illegal(KAVRO_EHT_READ);
    const std::string_view signature(kSignature, kSignatureBytes);
    // JudgeSignature weighs the window's signature area against the health check's stored text.
    switch (JudgeSignature(area, stored)) {
        case SignatureState::kValid:
            return kOk;
        case SignatureState::kRestore:
            for (uint32_t i = 0; i < kSignatureBytes; ++i) {
                if (io_->Write(kSignatureAt + i, signature.substr(i, 1)) != 0) {
                    return Illegal(KAVRO_EHT_STORE);
                }
            }
            return kOk;
        case SignatureState::kFormat:
            break;
    }
    // Formatting writes a fresh directory, then the first block header at kBlockArea with size
    // kFreshFree and next 0. This is the header layout Compact's reader expects: size first, next
    // four bytes on.
    const Directory fresh = FreshDirectory();
    if (io_->Write(0, EncodeDirectory(fresh)) != 0 || io_->Store({kBlockArea, kFreshFree}) != 0 ||
        io_->Store({kBlockArea + 4, 0}) != 0) {
        return Illegal(KAVRO_EHT_STORE);
    }
    // The signature is written after the fresh layout, so a crash before this point leaves the
    // area as it was when formatting was chosen.
    for (uint32_t i = 0; i < kSignatureBytes; ++i) {
        if (io_->Write(kSignatureAt + i, signature.substr(i, 1)) != 0) {
            return Illegal(KAVRO_EHT_STORE);
        }
    }
    return kOk;
}

// ---- Chains ----

int Store::ChainRead(uint32_t first, uint64_t offset, uint64_t count, std::string* out) {
    std::vector<Span> spans;
    // ChainSpans walks the window's headers to turn (offset, count) into window spans, and its own
    // error code is passed on.
    if (int rc = ChainSpans(first, offset, count, io_->Headers(), &spans)) return rc;
    out->clear();
    std::string part;
    for (const Span& s : spans) {
        if (io_->Read(s.at, s.bytes, &part) != 0) return KAVRO_EHT_READ;
        *out += part;
    }
    return 0;
}

int Store::ChainWrite(uint32_t first, uint64_t offset, std::string_view bytes) {
    std::vector<Span> spans;
    if (int rc = ChainSpans(first, offset, bytes.size(), io_->Headers(), &spans)) return rc;
    size_t done = 0;
    for (const Span& s : spans) {
        // done tracks how far into bytes the spans have reached. Example: spans of 10 and 6 bytes
        // for a 16-byte write take bytes [0,10) and then [10,16).
        if (io_->Write(s.at, bytes.substr(done, s.bytes)) != 0) return KAVRO_EHT_WRITE;
        done += s.bytes;
    }
    return 0;
}

int Store::ChainFill(uint32_t first, uint64_t offset, uint64_t count, uint8_t value) {
    std::vector<Span> spans;
    if (int rc = ChainSpans(first, offset, count, io_->Headers(), &spans)) return rc;
    for (const Span& s : spans) {
        if (io_->Fill(s.at, s.bytes, value) != 0) return KAVRO_EHT_WRITE;
    }
    return 0;
}

Result Store::EntryOf(const Directory& d, uint32_t handle, int* index) {
    *index = d.IndexOfHandle(handle);
    // An unknown handle answers OPOS_E_ILLEGAL with extended code 0.
    return *index < 0 ? Illegal(0) : kOk;
}

// ---- Operations ----

Result Store::Snapshot(Directory* out) {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) {
        *out = d;
        return kOk;
    });
}

Result Store::Create(std::string_view name, int32_t size, bool singleFile, uint32_t* handle) {
    plat::MutexLock lk(mu_);
    *handle = 0;
    return Locked([&](Directory& d) REQUIRES(mu_) {
        const int n = d.Count();
        // With every entry in use, any create is refused as no room before the name or size is
        // looked at.
        if (n >= kMaxFiles) return Result{OPOS_E_EXTENDED, kNoRoom};
        uint32_t bytes = 0;
        if (singleFile) {
            // Single-file mode works only on an empty directory, and its one file takes every free
            // byte.
            if (n > 0) return Result{OPOS_E_EXTENDED, kNoRoom};
            name = {};
            bytes = d.freeCount;
            if (bytes == 0) return Result{OPOS_E_EXTENDED, kNoRoom};
        } else {
            // An existing name answers OPOS_E_EXISTS before the name's validity is checked.
            if (d.IndexOfName(name) >= 0) return Result{OPOS_E_EXISTS, 0};
            if (!ValidName(name, false)) return Illegal(0);
            if (size < 1) return Illegal(KAVRO_E_ARG3);
            // Passing this check does not guarantee room: PlanAllocation may still refuse when the
            // free space cannot hold the file.
            if (static_cast<uint32_t>(size) > d.freeCount) return Result{OPOS_E_EXTENDED, kNoRoom};
            bytes = static_cast<uint32_t>(size);
        }
        uint32_t h = 0;
        while (h == 0 || d.IndexOfHandle(h) >= 0) h = rng_() & 0x7FFFFFFF;
        Allocation a;
        if (int rc = PlanAllocation(d, name, h, bytes, io_->Headers(), &a)) {
            return rc == kNoRoom ? Result{OPOS_E_EXTENDED, kNoRoom} : Illegal(rc);
        }
        const std::string dir = EncodeDirectory(a.after);
        // The new entry is appended at index n, the count before the create.
        const Entry& e = a.after.files[n];
        // The FILEn journal is a kind-1 fill of zeros over the whole new file. Together with the
        // SYSTEM journal, it lets a redo rebuild the chain and then zero it.
        const std::vector<JournalFile> files = {
            {FileName(n), EncodeFile({1, e.first, 0, bytes, std::string(1, '\0')}), 2},
            {kSystemName, EncodeSystem({a.after, a.pairs}), 1},
        };
        Result r = Journalled(JournalOp::kCreate, files, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            // Nothing reachable is ever half written, so a crash costs at most a leak:
            // the split-off block's header (on no list yet), the free record (its head
            // past the new chain, which then is on no list), the chain's last header,
            // the zeroed data, and the entry with its handle, which makes it used, last.
            const size_t own = a.pairs.size() - 2;
            // Every pair except the last two is stored before the free record; the last two follow
            // it.
            for (size_t i = 0; i < own; ++i) {
                if (io_->Store(a.pairs[i]) != 0) return KAVRO_EHT_WRITE;
            }
            const std::string_view image(dir);
            // The byte offset of the new entry in the directory image.
            const uint32_t at = static_cast<uint32_t>(n) * kEntryBytes;
            if (io_->Write(kFreeRecordAt, image.substr(kFreeRecordAt, kEntryBytes)) != 0 ||
                io_->Store(a.pairs[own]) != 0 || io_->Store(a.pairs[own + 1]) != 0) {
                return KAVRO_EHT_WRITE;
            }
            if (int rc = ChainFill(e.first, 0, bytes, 0)) return rc;
            // The entry goes in three pieces: the name, then the 12 bytes from offset 20, and
            // finally the 4 bytes at offset 16.
            if (io_->Write(at, image.substr(at, kNameBytes)) != 0 ||
                io_->Write(at + 20, image.substr(at + 20, 12)) != 0 ||
                io_->Write(at + 16, image.substr(at + 16, 4)) != 0) {
                return KAVRO_EHT_WRITE;
            }
            return 0;
        });
        // The handle is given out only after the whole change has succeeded.
        if (r.ok()) *handle = h;
        return r;
    });
}

Result Store::Delete(std::string_view name, const std::function<Result(uint32_t handle)>& allowed) {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) REQUIRES(mu_) {
        if (!ValidName(name, true)) return Illegal(0);
        const int index = d.IndexOfName(name);
        if (index < 0) return Result{OPOS_E_NOEXIST, 0};
        // allowed is asked only once the name is found, and its refusal is answered unchanged.
        if (Result r = allowed(d.files[index].handle); !r.ok()) return r;
        Freeing f;
        if (int rc = PlanFreeing(d, index, io_->Headers(), &f)) return Illegal(rc);
        // Delete journals only SYSTEM.TOT: the directory after the delete and the pairs that give
        // the chain back.
        const std::vector<JournalFile> files = {{kSystemName, EncodeSystem({f.after, f.pairs}), 1}};
        return Journalled(JournalOp::kDelete, files, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            // The entry goes first: a crash before the pair leaves the chain on no list.
            if (io_->Write(0, EncodeDirectory(f.after)) != 0) return KAVRO_EHT_WRITE;
            for (const Pair& p : f.pairs) {
                if (io_->Store(p) != 0) return KAVRO_EHT_WRITE;
            }
            return 0;
        });
    });
}

Result Store::Rename(uint32_t handle, std::string_view name) {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) REQUIRES(mu_) {
        int index = -1;
        if (Result r = EntryOf(d, handle, &index); !r.ok()) return r;
        // The lookup also finds the file itself, so renaming a file to its current name answers
        // OPOS_E_EXISTS.
        if (d.IndexOfName(name) >= 0) return Result{OPOS_E_EXISTS, 0};
        if (!ValidName(name, false)) return Illegal(0);
        Directory after = d;
        Entry& e = after.files[index];
        // Zero-filling first leaves no tail of a longer old name.
        e.name.fill('\0');
        std::copy(name.begin(), name.end(), e.name.begin());
        const std::vector<JournalFile> files = {{kSystemName, EncodeSystem({after, {}}), 1}};
        return Journalled(JournalOp::kRename, files, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            const auto at = static_cast<uint32_t>(index) * kEntryBytes;
            // Only this entry's name field is written. e refers into after, which lives until
            // Journalled returns.
            return io_->Write(at, std::string_view(e.name.data(), kNameBytes)) != 0
                       ? KAVRO_EHT_WRITE
                       : 0;
        });
    });
}

Result Store::Read(uint32_t handle, int64_t offset, int64_t count, std::string* out) {
    plat::MutexLock lk(mu_);
    out->clear();
    return Locked([&](Directory& d) REQUIRES(mu_) {
        int index = -1;
        if (Result r = EntryOf(d, handle, &index); !r.ok()) return r;
        const Entry& e = d.files[index];
        // CheckRange validates offset and count against the file's size before either is cast to
        // unsigned.
        if (Result r = CheckRange(e.size, offset, count); !r.ok()) return r;
        // A zero count answers success with out empty.
        if (count == 0) return kOk;
        const int rc =
            ChainRead(e.first, static_cast<uint64_t>(offset), static_cast<uint64_t>(count), out);
        return rc == 0 ? kOk : Illegal(rc);
    });
}

Result Store::Write(uint32_t handle, int64_t offset, std::string_view bytes) {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) REQUIRES(mu_) {
        int index = -1;
        if (Result r = EntryOf(d, handle, &index); !r.ok()) return r;
        const Entry& e = d.files[index];
        if (Result r = CheckRange(e.size, offset, static_cast<int64_t>(bytes.size())); !r.ok()) {
            return r;
        }
        // An empty write returns before any journal is made.
        if (bytes.empty()) return kOk;
        const auto at = static_cast<uint32_t>(offset);
        const auto count = static_cast<uint32_t>(bytes.size());
        const std::vector<JournalFile> files = {
            {FileName(index), EncodeFile({0, e.first, at, count, std::string(bytes)}), 2}};
        return Journalled(JournalOp::kWrite, files, KAVRO_EHT_WRITE,
                          [&]() REQUIRES(mu_) { return ChainWrite(e.first, at, bytes); });
    });
}

Result Store::SetAll(uint32_t handle, uint8_t value) {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) REQUIRES(mu_) {
        int index = -1;
        if (Result r = EntryOf(d, handle, &index); !r.ok()) return r;
        const Entry& e = d.files[index];
        const std::vector<JournalFile> files = {
            {FileName(index),
             EncodeFile({1, e.first, 0, e.size, std::string(1, static_cast<char>(value))}), 2}};
        return Journalled(JournalOp::kSetAll, files, KAVRO_EHT_WRITE,
                          [&]() REQUIRES(mu_) { return ChainFill(e.first, 0, e.size, value); });
    });
}

Result Store::Compact() {
    plat::MutexLock lk(mu_);
    return Locked([&](Directory& d) REQUIRES(mu_) {
        std::string saved;
        if (io_->Read(0, kWindowBytes, &saved) != 0) return Illegal(KAVRO_EHT_READ);
        Notify(JournalOp::kCompact, JournalStep::kBeforeCreate);
        // The DEVICE.TOT commit happens whether or not the backup flag is set.
        if (!Commit(kDeviceName, EncodeDevice(saved), JournalOp::kCompact, true)) {
            return Illegal(KAVRO_EHT_COMPACT);
        }
        // The files' bytes, read through their chains in the saved image.
        const HeaderReader fromImage = [&](uint32_t at, Header* h) {
            h->size = GetU32(saved, at);
            h->next = GetU32(saved, at + 4);
            return 0;
        };
        std::vector<std::string> data;
        bool readable = true;
        // The loop stops at the first chain that cannot be mapped, and the compaction then fails.
        for (int i = 0; i < d.Count() && readable; ++i) {
            std::vector<Span> spans;
            readable = ChainSpans(d.files[i].first, 0, d.files[i].size, fromImage, &spans) == 0;
            std::string bytes;
            for (const Span& s : spans) bytes += saved.substr(s.at, s.bytes);
            data.push_back(std::move(bytes));
        }
        int rc = readable ? 0 : KAVRO_EHT_COMPACT;
        if (rc == 0) {
            Directory after;
            // CompactedImage builds the whole new window image; after is not used here.
            const std::string image = CompactedImage(d, data, &after);
            // Only the dwords that change are written, the block area before the directory.
            auto writeChanged = [&](uint32_t from, uint32_t to) REQUIRES(mu_) {
                for (uint32_t at = from; at < to; at += 4) {
                    // Example: a dword that is the same in both images costs no write.
                    if (saved.compare(at, 4, image, at, 4) != 0 &&
                        io_->Write(at, std::string_view(image).substr(at, 4)) != 0) {
                        return KAVRO_EHT_COMPACT;
                    }
                }
                return 0;
            };
            rc = writeChanged(kBlockArea, kSignatureAt);
            if (rc == 0) rc = writeChanged(0, kDirectoryBytes);
        }
        if (rc != 0) {
            // The saved window goes back; when even that fails the image stays for the next
            // open to restore.
            if (io_->Write(0, saved) != 0) return Illegal(KAVRO_EHT_WRITE);
            // Once the saved window is back, its image is no longer needed.
            Retire({kDeviceName});
            return Illegal(KAVRO_EHT_COMPACT);
        }
        // The compaction counts as done only once DEVICE.TOT has been removed durably.
        if (!Retire({kDeviceName})) return Illegal(KAVRO_EHT_WRITE);
        return kOk;
    });
}

Result Store::Zero() {
    plat::MutexLock lk(mu_);
    return Locked(
        [&](Directory&) REQUIRES(mu_) {
            // Directory, blocks and signature are zeroed alike, with no journal.
            return io_->Fill(0, kWindowBytes, 0) == 0 ? kOk : Illegal(KAVRO_EHT_WRITE);
        },
        false);
}

Result Store::Image(std::string* out) {
    plat::MutexLock lk(mu_);
    return Locked(
        [&](Directory&) REQUIRES(mu_) {
            return io_->Read(0, kWindowBytes, out) == 0 ? kOk : Illegal(KAVRO_EHT_READ);
        },
        false);
}

Result Store::HealthWrite(std::string_view text,
                          const std::function<bool(const std::string&)>& saveText,
                          std::string* back) {
    plat::MutexLock lk(mu_);
    back->clear();
    return Locked(
        [&](Directory&) REQUIRES(mu_) {
            const std::string_view signature(kSignature, kSignatureBytes);
            std::string area;
            if (io_->Read(kSignatureAt, kSignatureBytes, &area) != 0) {
                return Illegal(KAVRO_EHT_READ);
            }
            // An earlier test's text goes first, while its own text is still the stored one.
            for (uint32_t i = 0; i < kSignatureBytes; ++i) {
                // Only the bytes that differ from the signature are written.
                if (area[i] != signature[i] &&
                    io_->Write(kSignatureAt + i, signature.substr(i, 1)) != 0) {
                    return Illegal(KAVRO_EHT_WRITE);
                }
            }
            const std::string target = CheckBytes(text);
            // saveText gets the target cut at its first NUL, that is, without padding. It must
            // succeed before the area takes the new text.
            if (!saveText(target.substr(0, target.find('\0')))) return Illegal(KAVRO_EHT_WRITE);
            for (uint32_t i = 0; i < kSignatureBytes; ++i) {
                if (io_->Write(kSignatureAt + i, std::string_view(target).substr(i, 1)) != 0) {
                    return Illegal(KAVRO_EHT_WRITE);
                }
            }
            // The area is read back into *back so the caller can compare it with what was written.
            return io_->Read(kSignatureAt, kSignatureBytes, back) == 0 ? kOk
                                                                       : Illegal(KAVRO_EHT_READ);
        },
        false);
}

}  // namespace totals::mem
