/*
 * Keeps hard totals as N.TOT files in one directory, each starting with a fixed name header.
 * Beside them sit an index of per-file owner and claim records, two lock files and an optional
 * one-record journal. Each operation takes mu_, then an exclusive flock on the operation lock file
 * through Locked, which first redoes any journal left behind. Changes go through Journalled: the
 * record is made durable by ReplaceFile, the change runs, then the journal is removed. Recovery
 * redoes a surviving journal, rebuilds the index from the disk with Normalise and only then
 * retires the journal; Attach must succeed first, or every operation fails as not ready.
 */
#include "totals/file/store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <utility>

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "totals/common/le.h"

namespace totals::file {
namespace {

// Largest single write when filling a file with zeros or a set byte, so a large file needs no
// buffer of its own size.
constexpr uint64_t kChunk = 64 * 1024;
// The index and the journal are read whole; anything larger is not ours.
constexpr uint64_t kMaxReadAll = 256u << 20;

// A header's name: its bytes up to the first NUL.
std::string_view HeaderText(std::string_view header) {
    // find returns npos when there is no NUL, and min then keeps the whole field.
    return header.substr(0, std::min(header.find('\0'), header.size()));
}

// A stored name field is valid when it holds a valid name followed only by NULs.
bool ValidHeader(std::string_view header) {
    std::string_view name = HeaderText(header);
    if (!ValidName(name, true)) return false;
    // Every byte after the name must be NUL, so a name followed by stray characters fails.
    return std::all_of(header.begin() + static_cast<ptrdiff_t>(name.size()), header.end(),
                       [](char c) { return c == '\0'; });
}

// The number of a totals file's name ("12.TOT", suffix in any case), or 0.
uint32_t NumberOfName(const std::string& name) {
    // Lengths 5 to 9 leave one to five characters before the four-character suffix.
    if (name.size() < 5 || name.size() > 9) return 0;
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (suffix != ".TOT") return 0;
    std::string_view digits(name.data(), name.size() - 4);
    // A leading zero is refused so that each number has one name: "12.TOT" gives 12, while
    // "012.TOT" gives 0.
    if (digits[0] == '0') return 0;
    uint32_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is also the failure value, so it is refused together with numbers above kMaxNumber.
    return n >= 1 && n <= kMaxNumber ? n : 0;
}

const Result kOk{};

}  // namespace

// Each record takes 16 bytes, its four fields in the order DecodeIndex reads them back.
std::string EncodeIndex(const std::vector<IndexRecord>& records) {
    std::string out;
    out.reserve(records.size() * 16);
    for (const IndexRecord& r : records) {
        PutU32(&out, r.number);
        PutU32(&out, r.busyOwner);
        PutU32(&out, r.claimOwner);
        PutU32(&out, r.claimCount);
    }
    return out;
}

std::vector<IndexRecord> DecodeIndex(std::string_view bytes) {
    std::vector<IndexRecord> out;
    // A trailing piece shorter than 16 bytes is ignored rather than rejected.
    for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        out.push_back({GetU32(bytes, at), GetU32(bytes, at + 4), GetU32(bytes, at + 8),
                       GetU32(bytes, at + 12)});
    }
    return out;
}

std::string EncodeJournal(const JournalRecord& record) {
    std::string out;
    PutU32(&out, record.op);
    PutU32(&out, record.number);
    PutU32(&out, record.offset);
    PutU32(&out, record.length);
    out += record.payload;
    return out;
}

JournalState DecodeJournal(std::string_view bytes, JournalRecord* out) {
    // A journal holding only a header counts as empty, the same as an empty file; recovery just
    // retires it.
    if (bytes.empty() || bytes.size() == kHeader) return JournalState::kEmpty;
    if (bytes.size() < kHeader) return JournalState::kInvalid;
    JournalRecord r;
    r.op = GetU32(bytes, 0);
    r.number = GetU32(bytes, 4);
    r.offset = GetU32(bytes, 8);
    r.length = GetU32(bytes, 12);
    r.payload = std::string(bytes.substr(kHeader));
    uint64_t expected = 0;
    // Create, Delete and Rename carry a name header, SetAll one fill byte and Write its data. The
    // total size must match exactly, so a torn or padded record is refused.
    switch (r.op) {
        case kJournalCreate:
        case kJournalDelete:
        case kJournalRename:
            expected = 32;
            break;
        case kJournalSetAll:
            expected = 17;
            break;
        case kJournalWrite:
            expected = kHeader + static_cast<uint64_t>(r.length);
            break;
        default:
            return JournalState::kInvalid;
    }
    if (bytes.size() != expected) return JournalState::kInvalid;
    // The number range is checked so that a damaged record cannot name a file outside the store's
    // numbering.
    if (r.number < 1 || r.number > kMaxNumber) return JournalState::kInvalid;
    if ((r.op == kJournalCreate || r.op == kJournalRename) && !ValidHeader(r.payload)) {
        return JournalState::kInvalid;
    }
    // A created file needs at least one data byte and a size that fits Create's int32 argument.
    if (r.op == kJournalCreate && (r.length == 0 || r.length > INT32_MAX)) {
        return JournalState::kInvalid;
    }
    *out = std::move(r);
    return JournalState::kValid;
}

std::string NameHeader(std::string_view name) {
    // Longer names are cut and shorter ones padded with NULs, so the header is always kHeader
    // bytes.
    std::string out(name.substr(0, kHeader));
    out.resize(kHeader, '\0');
    return out;
}

Store::Store(TotalsFs* fs, std::string root, uint32_t seed)
    : fs_(fs), root_(std::move(root)), rng_(seed) {}

Store::~Store() {
    // Releases the locks as Detach does; whether this was the last user is dropped.
    bool last = false;
    Detach(&last);
}

Result Store::Attach(bool* alone) {
    plat::MutexLock lk(mu_);
    *alone = false;
    // A second Attach on an attached store does nothing and reports not alone.
    if (openFd_ >= 0) return kOk;
    FileInfo info;
    // Only a missing root is created; any other Stat failure, or a root that is not a directory,
    // is refused below.
    if (fs_->Stat(root_, &info) == -ENOENT) {
        // A failed Mkdir is tolerated when the directory exists afterwards, as when another
        // process created it first.
        if (fs_->Mkdir(root_, 0755) < 0 && fs_->Stat(root_, &info) < 0) {
            return {OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY};
        }
        // The parent is fsynced so that the new directory entry survives a crash. A root directly
        // under '/' gives an empty parent, for which '/' is used.
        std::string parent = root_.substr(0, root_.rfind('/'));
        int pfd = fs_->Open(parent.empty() ? "/" : parent, O_RDONLY | O_DIRECTORY, 0);
        if (pfd >= 0) {
            fs_->Fsync(pfd);
            fs_->Close(pfd);
        }
    } else if (fs_->Stat(root_, &info) < 0 || !info.dir) {
        return {OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY};
    }
    int ofd = fs_->Open(PathOf(kOpenLockName), O_RDWR | O_CREAT, 0644);
    int pfd = fs_->Open(PathOf(kOperLockName), O_RDWR | O_CREAT, 0644);
    // SyncRoot makes the lock files' entries durable; when any step fails, whichever descriptors
    // were opened are closed.
    if (ofd < 0 || pfd < 0 || !SyncRoot()) {
        if (ofd >= 0) fs_->Close(ofd);
        if (pfd >= 0) fs_->Close(pfd);
        return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    }
    *alone = fs_->Flock(ofd, LOCK_EX | LOCK_NB) == 0;
    if (fs_->Flock(ofd, LOCK_SH) < 0) {
        fs_->Close(ofd);
        fs_->Close(pfd);
        return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    }
    openFd_ = ofd;
    operFd_ = pfd;
    return kOk;
}

void Store::Detach(bool* last) {
    plat::MutexLock lk(mu_);
    *last = false;
    if (openFd_ < 0) return;
    // The shared lock is dropped first so that the exclusive try succeeds only when no other
    // process remains attached, which marks this as the last detach.
    fs_->Flock(openFd_, LOCK_UN);
    *last = fs_->Flock(openFd_, LOCK_EX | LOCK_NB) == 0;
    fs_->Close(openFd_);
    fs_->Close(operFd_);
    openFd_ = operFd_ = -1;
}

void Store::SetJournal(bool on) {
    plat::MutexLock lk(mu_);
    journal_ = on;
}

void Store::SetSingleFile(bool on) {
    plat::MutexLock lk(mu_);
    singleFile_ = on;
}

void Store::SetJournalObserver(JournalObserver observer) {
    plat::MutexLock lk(mu_);
    observer_ = std::move(observer);
}

// ---- Locking ----

Result Store::LockOper(int* fd) {
    *fd = -1;
    // Without Attach there is no lock file, so every locked operation fails as not ready.
    if (operFd_ < 0) return {OPOS_E_EXTENDED, KAVRO_EHT_NOTREADY};
    // A blocking exclusive flock serialises operations across processes; callers already hold mu_
    // for the threads of this process.
    if (fs_->Flock(operFd_, LOCK_EX) < 0) return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    *fd = operFd_;
    return kOk;
}

void Store::UnlockOper(int fd) {
    if (fd >= 0) fs_->Flock(fd, LOCK_UN);
}

// Once LockOper succeeds, the operation lock is released on every path, including a failed
// recovery.
Result Store::Locked(const std::function<Result()>& fn) {
    int fd = -1;
    Result r = LockOper(&fd);
    if (!r.ok()) return r;
    // A journal here belongs to an operation that failed after its commit point: it is
    // redone before anything else may change the files.
    FileInfo info;
    if (fs_->Stat(PathOf(kJournalName), &info) == 0) {
        RecoveryOutcome outcome;
        r = RecoverLocked(&outcome);
        // The worst outcome since the last Recover call is kept for Recover to report; max follows
        // the enum's declared order.
        unreported_ = std::max(unreported_, outcome);
    }
    // When recovery fails, fn is skipped and recovery's error is returned.
    if (r.ok()) r = fn();
    UnlockOper(fd);
    return r;
}

// ---- File helpers ----

bool Store::ReadAll(const std::string& path, std::string* out, bool* missing) {
    out->clear();
    *missing = false;
    int fd = fs_->Open(path, O_RDONLY, 0);
    // missing lets callers treat an absent file as empty, while other open errors still fail.
    if (fd == -ENOENT) *missing = true;
    if (fd < 0) return false;
    uint64_t size = 0;
    // A file larger than kMaxReadAll is refused instead of being read into memory.
    bool ok = fs_->Size(fd, &size) == 0 && size <= kMaxReadAll;
    if (ok) {
        out->resize(size);
        // A short read counts as failure.
        ok = fs_->Pread(fd, out->data(), size, 0) == static_cast<int64_t>(size);
    }
    fs_->Close(fd);
    return ok;
}

bool Store::SyncRoot() {
    int fd = fs_->Open(root_, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return false;
    bool ok = fs_->Fsync(fd) == 0;
    // Close is attempted even after a failed fsync, and either failure fails the call.
    return fs_->Close(fd) == 0 && ok;
}

bool Store::ReplaceFile(const std::string& name, std::string_view bytes,
                        const std::function<void()>& opened) {
    // Writing name.tmp and renaming it over name means readers see the whole old file or the whole
    // new one, never a partial write.
    const std::string tmp = PathOf(name + ".tmp");
    int fd = fs_->Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // opened runs once the temp file exists but before any byte is written, which lets
    // CommitJournal report that step.
    if (opened) opened();
    // Empty content skips Pwrite, but the file is still fsynced and closed.
    bool ok = (bytes.empty() || fs_->Pwrite(fd, bytes.data(), bytes.size(), 0) ==
                                    static_cast<int64_t>(bytes.size())) &&
              fs_->Fsync(fd) == 0;
    ok = fs_->Close(fd) == 0 && ok;
    // The directory is synced after the rename so that the new entry is durable.
    return ok && fs_->Rename(tmp, PathOf(name)) == 0 && SyncRoot();
}

bool Store::RemoveIfPresent(const std::string& name) {
    int rc = fs_->Unlink(PathOf(name));
    // An absent file counts as removed, which keeps Delete and its redo repeatable.
    if (rc == -ENOENT) return true;
    return rc == 0 && SyncRoot();
}

bool Store::WriteTotals(uint32_t number, std::string_view name, uint32_t size, bool exclusive) {
    // Create passes exclusive so that an existing file with the number fails. Redo passes false
    // because a first attempt may have left the file.
    int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0);
    int fd = fs_->Open(PathOf(TotName(number)), flags, 0644);
    if (fd < 0) return false;
    std::string header = NameHeader(name);
    // The file is sized to header plus data first, then the header is written at offset zero.
    bool ok = fs_->Ftruncate(fd, kHeader + static_cast<uint64_t>(size)) == 0 &&
              fs_->Pwrite(fd, header.data(), header.size(), 0) == kHeader;
    // Zeros written out (not a hole), so the space is taken now rather than at a later
    // write that could then fail.
    const std::string zeros(static_cast<size_t>(std::min<uint64_t>(size, kChunk)), '\0');
    // Example: size 150000 in 65536-byte chunks writes 65536, 65536, then 18928 bytes.
    for (uint64_t at = 0; ok && at < size; at += kChunk) {
        uint64_t n = std::min<uint64_t>(kChunk, size - at);
        ok = fs_->Pwrite(fd, zeros.data(), n, kHeader + at) == static_cast<int64_t>(n);
    }
    ok = ok && fs_->Fsync(fd) == 0;
    ok = fs_->Close(fd) == 0 && ok;
    return ok && SyncRoot();
}

bool Store::PwriteSynced(uint32_t number, uint64_t off, std::string_view bytes) {
    // There is no O_CREAT, so a missing file fails instead of being recreated.
    int fd = fs_->Open(PathOf(TotName(number)), O_WRONLY, 0);
    if (fd < 0) return false;
    bool ok = (bytes.empty() || fs_->Pwrite(fd, bytes.data(), bytes.size(), off) ==
                                    static_cast<int64_t>(bytes.size())) &&
              fs_->Fsync(fd) == 0;
    return fs_->Close(fd) == 0 && ok;
}

bool Store::FillSynced(uint32_t number, uint64_t off, uint64_t n, uint8_t value) {
    int fd = fs_->Open(PathOf(TotName(number)), O_WRONLY, 0);
    if (fd < 0) return false;
    // The buffer is at most one chunk long and is reused for each piece.
    const std::string fill(static_cast<size_t>(std::min<uint64_t>(n, kChunk)),
                           static_cast<char>(value));
    bool ok = true;
    for (uint64_t at = 0; ok && at < n; at += kChunk) {
        uint64_t part = std::min<uint64_t>(kChunk, n - at);
        ok = fs_->Pwrite(fd, fill.data(), part, off + at) == static_cast<int64_t>(part);
    }
    ok = ok && fs_->Fsync(fd) == 0;
    return fs_->Close(fd) == 0 && ok;
}

bool Store::FileLength(uint32_t number, uint64_t* length) {
    FileInfo info;
    // A directory with the file's name counts as absent.
    if (fs_->Stat(PathOf(TotName(number)), &info) < 0 || info.dir) return false;
    *length = info.size;
    return true;
}

bool Store::LoadIndex(std::vector<IndexRecord>* records) {
    std::string bytes;
    bool missing = false;
    records->clear();
    // An absent index is an empty list; any other read failure returns false.
    if (!ReadAll(PathOf(kIndexName), &bytes, &missing)) return missing;
    *records = DecodeIndex(bytes);
    return true;
}

bool Store::SaveIndex(const std::vector<IndexRecord>& records) {
    return ReplaceFile(kIndexName, EncodeIndex(records));
}

bool Store::HeaderName(uint32_t number, std::string* name) {
    int fd = fs_->Open(PathOf(TotName(number)), O_RDONLY, 0);
    if (fd < 0) return false;
    char header[kHeader] = {};
    // A file shorter than the header fails here, so Lookup passes over it.
    bool ok = fs_->Pread(fd, header, kHeader, 0) == kHeader;
    fs_->Close(fd);
    if (ok) *name = std::string(HeaderText(std::string_view(header, kHeader)));
    return ok;
}

bool Store::Lookup(std::string_view name, uint32_t* number) {
    *number = 0;
    std::vector<IndexRecord> records;
    if (!LoadIndex(&records)) return false;
    // Each indexed file's header is read and compared in full. The first match wins; when none
    // matches, number stays 0 and the call still returns true.
    for (const IndexRecord& r : records) {
        std::string stored;
        if (HeaderName(r.number, &stored) && stored == name) {
            *number = r.number;
            break;
        }
    }
    return true;
}

// ---- Journal ----

bool Store::CommitJournal(const JournalRecord& r) {
    // The observer hears kBeforeWrite once the temp journal exists, before its bytes are written.
    return ReplaceFile(kJournalName, EncodeJournal(r),
                       [&]() REQUIRES(mu_) { Notify(r.op, JournalStep::kBeforeWrite); });
}

void Store::Notify(uint32_t op, JournalStep step) {
    if (observer_) observer_(static_cast<JournalOp>(op), step);
}

bool Store::RetireJournal() {
    return RemoveIfPresent(kJournalName);
}

// With journalling off, the change runs without a record, and a failure midway is not redone.
Result Store::Journalled(const JournalRecord& r, LONG failExtended,
                         const std::function<bool()>& perform) {
    if (journal_) {
        Notify(r.op, JournalStep::kBeforeCreate);
        if (!CommitJournal(r)) {
            // A failed commit removes the temp journal so that no partial record is left for
            // recovery.
            fs_->Unlink(PathOf(std::string(kJournalName) + ".tmp"));
            return {OPOS_E_ILLEGAL, failExtended};
        }
        Notify(r.op, JournalStep::kAfterWrite);
    }
    // A failure after the commit leaves the journal: the next operation or open redoes it.
    if (!perform()) return {OPOS_E_ILLEGAL, failExtended};
    if (journal_) {
        // The change is already made, yet an error is returned. The next recovery redoes the
        // repeatable change and retires the journal again.
        if (!RetireJournal()) return {OPOS_E_ILLEGAL, failExtended};
        Notify(r.op, JournalStep::kAfterRemove);
    }
    return kOk;
}

// Each case must be repeatable, because a crash during redo leaves the journal for another pass.
bool Store::Redo(const JournalRecord& r) {
    uint64_t length = 0;
    std::vector<IndexRecord> records;
    switch (r.op) {
        case kJournalCreate: {
            // A damaged journal must not fill the volume: the file may take what is free
            // plus what a first attempt already took.
            int32_t total = 0, free = 0;
            if (!FileLength(r.number, &length)) length = 0;
            // Example: a journal asking for 1000 bytes, with 600 free and 500 already taken by the
            // earlier attempt, passes because 1000 <= 1100.
            if (!Space(&total, &free).ok() || r.length > static_cast<uint64_t>(free) + length) {
                return false;
            }
            // HeaderText keeps the name up to its first NUL, and WriteTotals pads it again.
            if (!WriteTotals(r.number, HeaderText(r.payload), r.length, false)) return false;
            if (!LoadIndex(&records)) return false;
            auto has = [&](const IndexRecord& x) { return x.number == r.number; };
            // The index entry is added only when absent, so a repeated redo does not duplicate it.
            if (std::none_of(records.begin(), records.end(), has)) {
                records.push_back({r.number, 0, 0, 0});
                return SaveIndex(records);
            }
            return true;
        }
        case kJournalDelete: {
            if (!RemoveIfPresent(TotName(r.number)) || !LoadIndex(&records)) return false;
            auto it = std::remove_if(records.begin(), records.end(),
                                     [&](const IndexRecord& x) { return x.number == r.number; });
            // There is nothing to save when the index no longer lists the number.
            if (it == records.end()) return true;
            records.erase(it, records.end());
            return SaveIndex(records);
        }
        case kJournalRename:
            if (!FileLength(r.number, &length)) return true;  // gone: nothing to rename
            // Rename rewrites the whole header; when the file is shorter than the header, the redo
            // fails.
            return length >= kHeader && PwriteSynced(r.number, 0, r.payload);
        case kJournalSetAll:
            // The length is the data size recorded at journalling time; a shorter file fails the
            // redo rather than growing.
            if (!FileLength(r.number, &length) || length < kHeader + r.length) return false;
            // DecodeJournal's exact-size check leaves one payload byte here.
            return FillSynced(r.number, kHeader, r.length, static_cast<uint8_t>(r.payload[0]));
        case kJournalWrite:
            if (!FileLength(r.number, &length) ||
                length < kHeader + static_cast<uint64_t>(r.offset) + r.length) {
                return false;
            }
            return PwriteSynced(r.number, kHeader + static_cast<uint64_t>(r.offset), r.payload);
        default:
            return false;
    }
}

// ---- Recovery ----

Result Store::Recover(RecoveryOutcome* outcome) {
    // Recover takes mu_ and the operation lock itself, whereas RecoverLocked expects both to be
    // held already.
    plat::MutexLock lk(mu_);
    *outcome = RecoveryOutcome::kNoJournal;
    int fd = -1;
    Result r = LockOper(&fd);
    if (r.ok()) r = RecoverLocked(outcome);
    UnlockOper(fd);
    // A clean pass still reports an outcome left by recoveries run inside Locked, and that record
    // is cleared either way.
    if (r.ok() && *outcome == RecoveryOutcome::kNoJournal) *outcome = unreported_;
    unreported_ = RecoveryOutcome::kNoJournal;
    return r;
}

Result Store::RecoverLocked(RecoveryOutcome* outcome) {
    *outcome = RecoveryOutcome::kNoJournal;
    // An uncommitted journal or index is dropped: the operation never reached its commit.
    for (const char* name : {kJournalName, kIndexName}) {
        // A leftover temp journal or index belongs to an operation that never reached its rename,
        // so it is removed, and the removal is made durable.
        if (fs_->Unlink(PathOf(std::string(name) + ".tmp")) == 0 && !SyncRoot()) {
            return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
        }
    }
    std::string bytes;
    bool missing = false;
    // A journal that exists but cannot be read is a failure; only a missing one means there is
    // nothing to redo.
    if (ReadAll(PathOf(kJournalName), &bytes, &missing)) {
        JournalRecord record;
        switch (DecodeJournal(bytes, &record)) {
            case JournalState::kEmpty:
                *outcome = RecoveryOutcome::kRedone;
                break;
            case JournalState::kValid:
                *outcome = Redo(record) ? RecoveryOutcome::kRedone : RecoveryOutcome::kFailed;
                break;
            case JournalState::kInvalid:
                *outcome = RecoveryOutcome::kFailed;
                break;
        }
    } else if (!missing) {
        *outcome = RecoveryOutcome::kFailed;
    }
    // The index is made whole before the journal goes, so a crash in between redoes and
    // normalises again.
    Result r = Normalise();
    if (!r.ok()) return r;
    if (*outcome != RecoveryOutcome::kNoJournal && !RetireJournal()) {
        return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    }
    return kOk;
}

Result Store::Normalise() {
    std::string bytes;
    bool missing = false;
    // An unreadable index fails; an absent one is rebuilt from the files on disk.
    if (!ReadAll(PathOf(kIndexName), &bytes, &missing) && !missing) {
        return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    }
    std::vector<IndexRecord> records;
    std::set<uint32_t> seen;
    for (const IndexRecord& r : DecodeIndex(bytes)) {
        uint64_t length = 0;
        // Records that are out of range, repeated, without a file, or whose file is shorter than
        // the header are dropped; kept records keep their owners and claims.
        if (r.number < 1 || r.number > kMaxNumber || seen.count(r.number) ||
            !FileLength(r.number, &length) || length < kHeader) {
            continue;
        }
        seen.insert(r.number);
        records.push_back(r);
    }
    std::vector<std::string> names;
    if (fs_->List(root_, &names) < 0) return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    for (const std::string& name : names) {
        uint32_t n = NumberOfName(name);
        uint64_t length = 0;
        // A file whose name differs from the canonical one (suffix case) is left alone:
        // the store only opens N.TOT.
        if (n == 0 || name != TotName(n) || seen.count(n)) continue;
        // Unindexed files need at least one data byte, while indexed ones may be exactly the
        // header.
        if (!FileLength(n, &length) || length <= kHeader) continue;
        seen.insert(n);
        records.push_back({n, 0, 0, 0});
    }
    std::string normal = EncodeIndex(records);
    // The index is rewritten only when absent or when the normalised bytes differ, so a consistent
    // store is left untouched.
    if (!missing && normal == bytes) return kOk;
    return SaveIndex(records) ? kOk : Result{OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
}

// ---- Operations ----

namespace {

// 102 when another owner uses or holds the record.
bool HeldByOther(const IndexRecord& r, uint32_t self) {
    // Owner 0 means nobody, and the caller's own busy or claim mark never blocks it.
    return (r.busyOwner != 0 && r.busyOwner != self) || (r.claimOwner != 0 && r.claimOwner != self);
}

const IndexRecord* FindRecord(const std::vector<IndexRecord>& records, uint32_t number) {
    for (const IndexRecord& r : records) {
        if (r.number == number) return &r;
    }
    return nullptr;
}

}  // namespace

Result Store::Create(std::string_view name, int32_t size, uint32_t* number) {
    plat::MutexLock lk(mu_);
    *number = 0;
    // In single-file mode the name is ignored and only one file may exist; otherwise the name must
    // be valid and unused. Argument errors are reported before any Space failure.
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        int32_t total = 0, free = 0;
        Result space = Space(&total, &free);
        if (singleFile_) {
            if (!records.empty()) return {OPOS_E_EXTENDED, OPOS_EHT_NOROOM};
            if (size < 1) return {OPOS_E_ILLEGAL, KAVRO_E_ARG3};
        } else {
            if (!ValidName(name, false)) return {OPOS_E_ILLEGAL, 0};
            uint32_t existing = 0;
            if (!Lookup(name, &existing)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
            if (existing != 0) return {OPOS_E_EXISTS, 0};
            if (size <= 0) return {OPOS_E_ILLEGAL, KAVRO_E_ARG3};
        }
        if (!space.ok()) return space;
        // size is compared with the free figure after Space's reserve is taken off.
        if (size > free) return {OPOS_E_EXTENDED, OPOS_EHT_NOROOM};
        // A number neither in the index nor taken by a file; O_EXCL below guards the rest.
        std::uniform_int_distribution<uint32_t> pick(1, kMaxNumber);
        uint32_t n = 0;
        // There are up to four times kMaxNumber random picks; when all of them fail, the store is
        // treated as full.
        for (int tries = 0; tries < 4 * static_cast<int>(kMaxNumber) && n == 0; ++tries) {
            uint32_t candidate = pick(rng_);
            FileInfo info;
            // A number is free only when it is not indexed and no file of that name exists, even
            // an unindexed one.
            if (!FindRecord(records, candidate) &&
                fs_->Stat(PathOf(TotName(candidate)), &info) == -ENOENT) {
                n = candidate;
            }
        }
        if (n == 0) return {OPOS_E_EXTENDED, OPOS_EHT_NOROOM};
        const std::string header = NameHeader(singleFile_ ? std::string_view() : name);
        JournalRecord j{kJournalCreate, n, 0, static_cast<uint32_t>(size), header};
        Result r = Journalled(j, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            // O_EXCL makes the create fail rather than overwrite a file that appeared after the
            // Stat check.
            if (!WriteTotals(n, HeaderText(header), static_cast<uint32_t>(size), true)) {
                return false;
            }
            records.push_back({n, 0, 0, 0});
            return SaveIndex(records);
        });
        if (r.ok()) *number = n;
        return r;
    });
}

Result Store::Delete(std::string_view name, uint32_t self) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        // Empty names are allowed only in single-file mode, where the single file's header holds
        // no name.
        if (!ValidName(name, singleFile_)) return {OPOS_E_ILLEGAL, 0};
        uint32_t n = 0;
        std::vector<IndexRecord> records;
        if (!Lookup(name, &n) || !LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        const IndexRecord* rec = FindRecord(records, n);
        if (n == 0 || rec == nullptr) return {OPOS_E_NOEXIST, 0};
        // Files busy or claimed by another owner cannot be deleted; the caller's own claim does
        // not block it.
        if (HeldByOther(*rec, self)) return {OPOS_E_CLAIMED, 0};
        JournalRecord j{kJournalDelete, n, 0, 0, NameHeader(name)};
        return Journalled(j, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            if (!RemoveIfPresent(TotName(n))) return false;
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [&](const IndexRecord& x) { return x.number == n; }),
                          records.end());
            return SaveIndex(records);
        });
    });
}

Result Store::Rename(uint32_t number, std::string_view name, uint32_t self) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        const IndexRecord* rec = FindRecord(records, number);
        // An unknown number reports a read error, not that the file does not exist.
        if (rec == nullptr) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        if (HeldByOther(*rec, self)) return {OPOS_E_CLAIMED, 0};
        // The file's state is checked before the new name, so a file held by another owner reports
        // claimed even with a bad name.
        if (!ValidName(name, false)) return {OPOS_E_ILLEGAL, 0};
        uint32_t existing = 0;
        if (!Lookup(name, &existing)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        // Renaming a file to its current name also lands here, because Lookup finds the file
        // itself.
        if (existing != 0) return {OPOS_E_EXISTS, 0};
        JournalRecord j{kJournalRename, number, 0, 0, NameHeader(name)};
        return Journalled(j, KAVRO_EHT_WRITE,
                          [&]() REQUIRES(mu_) { return PwriteSynced(number, 0, j.payload); });
    });
}

Result Store::Find(std::string_view name, uint32_t* number, int32_t* size) {
    plat::MutexLock lk(mu_);
    *number = 0;
    *size = 0;
    return Locked([&]() REQUIRES(mu_) -> Result {
        if (!ValidName(name, singleFile_)) return {OPOS_E_ILLEGAL, 0};
        uint32_t n = 0;
        if (!Lookup(name, &n)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        if (n == 0) return {OPOS_E_NOEXIST, 0};
        uint64_t length = 0;
        if (!FileLength(n, &length)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        *number = n;
        *size = static_cast<int32_t>(std::min<uint64_t>(length - kHeader, INT32_MAX));
        return kOk;
    });
}

Result Store::FindByIndex(int32_t index, std::string* names) {
    plat::MutexLock lk(mu_);
    names->clear();
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        if (index < 0 || static_cast<size_t>(index) >= records.size()) {
            return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
        }
        // Names from index onwards, each followed by a carriage return; an empty name still adds
        // its separator.
        for (size_t i = static_cast<size_t>(index); i < records.size(); ++i) {
            std::string name;
            if (!HeaderName(records[i].number, &name)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
            *names += name + "\r";
        }
        return kOk;
    });
}

// The data size of file `number` for an operation of `self`: its index record and a whole
// header must be there (else `missing`), and no other owner may hold it (102).
Result Store::DataSize(uint32_t number, uint32_t self, int32_t missing, uint64_t* size) {
    std::vector<IndexRecord> records;
    if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
    const IndexRecord* rec = FindRecord(records, number);
    uint64_t length = 0;
    // A missing index record, a missing file or a file shorter than the header reports the
    // caller's extended code.
    if (rec == nullptr || !FileLength(number, &length) || length < kHeader) {
        return {OPOS_E_ILLEGAL, missing};
    }
    if (HeldByOther(*rec, self)) return {OPOS_E_CLAIMED, 0};
    *size = length - kHeader;
    return kOk;
}

Result Store::Read(uint32_t number, int32_t offset, int32_t count, uint32_t self,
                   std::string* out) {
    plat::MutexLock lk(mu_);
    out->clear();
    return Locked([&]() REQUIRES(mu_) -> Result {
        uint64_t size = 0;
        if (Result r = DataSize(number, self, KAVRO_EHT_READ, &size); !r.ok()) return r;
        // The range is checked after ownership, so a held file reports claimed before any range
        // error.
        Result r = CheckRange(size, offset, count);
        if (!r.ok()) return r;
        int fd = fs_->Open(PathOf(TotName(number)), O_RDONLY, 0);
        if (fd < 0) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        // CheckRange has already refused a negative count, so the resize and the comparison below
        // see 0 or more.
        out->resize(static_cast<size_t>(count));
        // A zero count skips Pread; a short read clears out and fails.
        int64_t got = count == 0 ? 0
                                 : fs_->Pread(fd, out->data(), out->size(),
                                              kHeader + static_cast<uint64_t>(offset));
        fs_->Close(fd);
        if (got != count) {
            out->clear();
            return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        }
        return kOk;
    });
}

Result Store::Write(uint32_t number, int32_t offset, std::string_view data, uint32_t self) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        uint64_t size = 0;
        if (Result r = DataSize(number, self, KAVRO_EHT_WRITE, &size); !r.ok()) return r;
        // The journal records the length in 32 bits, so longer data is refused here.
        if (data.size() > INT32_MAX) return {OPOS_E_ILLEGAL, KAVRO_E_ARG4};
        Result r = CheckRange(size, offset, static_cast<int64_t>(data.size()));
        if (!r.ok()) return r;
        JournalRecord j{kJournalWrite, number, static_cast<uint32_t>(offset),
                        static_cast<uint32_t>(data.size()), std::string(data)};
        return Journalled(j, KAVRO_EHT_WRITE, [&]() REQUIRES(mu_) {
            return PwriteSynced(number, kHeader + static_cast<uint64_t>(offset), data);
        });
    });
}

Result Store::SetAll(uint32_t number, uint8_t value, uint32_t self) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        uint64_t size = 0;
        if (Result r = DataSize(number, self, KAVRO_EHT_WRITE, &size); !r.ok()) return r;
        // SetAll's journal records the size in 32 bits, so larger files are refused.
        if (size > UINT32_MAX) return {OPOS_E_ILLEGAL, KAVRO_EHT_WRITE};
        JournalRecord j{kJournalSetAll, number, 0, static_cast<uint32_t>(size),
                        std::string(1, static_cast<char>(value))};
        return Journalled(j, KAVRO_EHT_WRITE,
                          [&]() REQUIRES(mu_) { return FillSynced(number, kHeader, size, value); });
    });
}

Result Store::NumberOfFiles(int32_t* count) {
    plat::MutexLock lk(mu_);
    *count = 0;
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
        *count = static_cast<int32_t>(records.size());
        return kOk;
    });
}

// Takes no lock itself; Create and Redo call it under the operation lock, and SpaceFigures under
// mu_.
Result Store::Space(int32_t* totalsSize, int32_t* freeData, int* error) {
    *totalsSize = *freeData = 0;
    totals::Space s;
    if (int rc = fs_->Statvfs(root_, &s); rc < 0) {
        // When supplied, error receives the positive errno.
        if (error) *error = -rc;
        return {OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    }
    // One cluster is kept back from each figure, and 32 bytes more from the free one.
    auto clamp = [](uint64_t clusters, uint64_t bytes) -> int64_t {
        if (clusters == 0) return 0;
        // The product is clamped to INT32_MAX when it would exceed it. Example: 1000 clusters of
        // 4096 bytes give 999 * 4096 = 4091904.
        if (bytes != 0 && clusters - 1 > INT32_MAX / bytes) return INT32_MAX;
        return static_cast<int64_t>((clusters - 1) * bytes);
    };
    int64_t total = clamp(s.totalClusters, s.clusterBytes);
    int64_t free = clamp(s.freeClusters, s.clusterBytes);
    // The extra 32 bytes are taken off only when more than 32 remain, so free never goes negative.
    if (free > 32) free -= 32;
    *totalsSize = static_cast<int32_t>(total);
    *freeData = static_cast<int32_t>(free);
    return kOk;
}

Result Store::SpaceFigures(int32_t* totalsSize, int32_t* freeData, int* error) {
    plat::MutexLock lk(mu_);
    // Holds mu_ but not the operation lock.
    return Space(totalsSize, freeData, error);
}

// ---- Claims ----

Result Store::ClaimFile(uint32_t number, uint32_t owner) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        for (IndexRecord& r : records) {
            if (r.number != number) continue;
            // Claims by the same owner nest: each call adds one to claimCount.
            if (HeldByOther(r, owner)) return {OPOS_E_CLAIMED, 0};
            r.claimOwner = owner;
            ++r.claimCount;
            return SaveIndex(records) ? kOk : Result{OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
        }
        // An unknown number reports illegal with no extended code.
        return {OPOS_E_ILLEGAL, 0};
    });
}

Result Store::ReleaseFile(uint32_t number, uint32_t owner) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        for (IndexRecord& r : records) {
            if (r.number != number) continue;
            // Owner 0 never holds a claim, so it cannot release one.
            if (owner == 0 || r.claimOwner != owner) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED};
            // Example: count 2 becomes 1 and the claim stays; count 1 or 0 clears both owner and
            // count.
            if (r.claimCount <= 1) {
                r.claimCount = 0;
                r.claimOwner = 0;
            } else {
                --r.claimCount;
            }
            return SaveIndex(records) ? kOk : Result{OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
        }
        return {OPOS_E_ILLEGAL, 0};
    });
}

Result Store::HeldByOthers(uint32_t owner, bool* held) {
    plat::MutexLock lk(mu_);
    *held = false;
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        *held = std::any_of(records.begin(), records.end(),
                            [&](const IndexRecord& r) { return HeldByOther(r, owner); });
        return kOk;
    });
}

Result Store::ClearOwners(const std::function<bool(uint32_t)>& match) {
    plat::MutexLock lk(mu_);
    return Locked([&]() REQUIRES(mu_) -> Result {
        std::vector<IndexRecord> records;
        if (!LoadIndex(&records)) return {OPOS_E_ILLEGAL, KAVRO_EHT_READ};
        bool changed = false;
        for (IndexRecord& r : records) {
            // A match on either owner clears both marks and the claim count of that record.
            if ((r.busyOwner != 0 && match(r.busyOwner)) ||
                (r.claimOwner != 0 && match(r.claimOwner))) {
                r = {r.number, 0, 0, 0};
                changed = true;
            }
        }
        // The index is not rewritten when no record changed.
        if (!changed) return kOk;
        return SaveIndex(records) ? kOk : Result{OPOS_E_ILLEGAL, KAVRO_EHT_STORE};
    });
}

Result Store::Records(std::vector<IndexRecord>* out) {
    plat::MutexLock lk(mu_);
    // Reads the index under mu_ only, without the operation lock or journal recovery, so another
    // process may be midway through a change.
    return LoadIndex(out) ? kOk : Result{OPOS_E_ILLEGAL, KAVRO_EHT_READ};
}

}  // namespace totals::file
