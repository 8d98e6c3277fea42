// The file hard totals on disk: a folder holding the index OPOSHT.SYS, one N.TOT per
// totals file and, while an operation is under way, the redo journal SYSTEM.TOT.
//
//   OPOSHT.SYS  n records of 16 bytes, little-endian u32 {number, busyOwner, claimOwner,
//               claimCount}, in creation order.
//   N.TOT       a 16-byte name (ASCII, NUL-padded) then the file's data.
//   SYSTEM.TOT  one record: a 16-byte header {op, number, offset, length} (u32 LE) and
//               a payload (create, delete, rename: a 16-byte name; set-all: the fill
//               byte; write: the bytes). A length of 0 or 16 means nothing to redo.
//
// Every modifying operation is durable before it returns success: the journal is
// written to SYSTEM.TOT.tmp, synced, renamed and the folder synced (the commit point);
// then the data and the index are changed and synced (the index always by a synced
// temporary file renamed over it); then the journal is removed. Recover redoes a
// committed journal idempotently and normalises the index, so a crash at any point ends
// in the state before the operation or the state after it.
//
// Processes coordinate through two lock files beside the index: OPEN.LCK (held shared
// while attached; whoever gets it exclusively is the only one attached) and OPER.LCK
// (held exclusively around every operation and every recovery, so a journal found
// under it always belongs to a dead operation).
//
// The store answers OPOS result codes and knows nothing of the registry, the UI or
// events; every file call goes through the TotalsFs it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "include/opos.h"
#include "platform/sync/mutex.h"
#include "totals/common/fs.h"
#include "totals/common/rules.h"

namespace totals::file {

using totals::Result;
using totals::ValidName;

struct IndexRecord {
    uint32_t number = 0;
    uint32_t busyOwner = 0;
    uint32_t claimOwner = 0;
    uint32_t claimCount = 0;
    bool operator==(const IndexRecord&) const = default;
};

enum JournalOp : uint32_t {
    kJournalCreate = 1,
    kJournalDelete = 2,
    kJournalRename = 3,
    kJournalSetAll = 4,
    kJournalWrite = 5,
};

struct JournalRecord {
    uint32_t op = 0;
    uint32_t number = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::string payload;
};

enum class JournalState {
    kEmpty,    // length 0 or 16: nothing to redo
    kValid,    // a record to redo
    kInvalid,  // anything else
};

// File numbers are 1..kMaxNumber (names: totals/common/rules.h).
constexpr uint32_t kMaxNumber = 32767;
constexpr size_t kHeader = 16;

// The index bytes of records, and the records of index bytes (a trailing partial record
// is ignored).
std::string EncodeIndex(const std::vector<IndexRecord>& records);
std::vector<IndexRecord> DecodeIndex(std::string_view bytes);
std::string EncodeJournal(const JournalRecord& record);
// Judges journal bytes; out is filled for kValid. Beyond the lengths of each operation,
// the number must be 1..kMaxNumber and a create or rename name must be valid.
JournalState DecodeJournal(std::string_view bytes, JournalRecord* out);
// The 16-byte header holding name.
std::string NameHeader(std::string_view name);

// What Recover found: no journal, a journal redone (or empty), a journal invalid or its
// redo impossible. The numbers are those of the DirectIO event the service reports.
enum class RecoveryOutcome { kNoJournal = 0, kRedone = 1, kFailed = 2 };

// The points of a journalled operation an observer is told of: before the journal file
// is created, once it is open and before its bytes are written, after it is committed,
// and after it is removed once the operation is done.
enum class JournalStep { kBeforeCreate, kBeforeWrite, kAfterWrite, kAfterRemove };
using JournalObserver = std::function<void(JournalOp op, JournalStep step)>;

class Store {
  public:
    static constexpr const char* kIndexName = "OPOSHT.SYS";
    static constexpr const char* kJournalName = "SYSTEM.TOT";
    static constexpr const char* kOpenLockName = "OPEN.LCK";
    static constexpr const char* kOperLockName = "OPER.LCK";

    // root: the absolute totals folder; seed: of the file number generator.
    Store(TotalsFs* fs, std::string root, uint32_t seed);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates the folder when missing and the lock files, takes the open lock shared.
    // *alone: no other store (of any process) was attached at that moment.
    Result Attach(bool* alone);
    // Lets the open lock go; *last: no other store is attached now.
    void Detach(bool* last);

    // Under the operation lock: redoes a leftover journal, removes leftover temporary
    // files and normalises the index (length a multiple of 16, duplicates and records of
    // missing files dropped, numbered files without a record adopted). An operation that
    // found a journal first recovers the same way; the outcome of that is reported by
    // the next Recover when it finds nothing itself.
    Result Recover(RecoveryOutcome* outcome);

    // Whether operations are journalled (on at first).
    void SetJournal(bool on);
    // Single-file mode: Create ignores the name and refuses a second file.
    void SetSingleFile(bool on);
    // Called at each step of a journalled operation (only while the journal is on), with
    // the store's locks held: it must not call back into the store.
    void SetJournalObserver(JournalObserver observer);

    Result Create(std::string_view name, int32_t size, uint32_t* number);
    Result Delete(std::string_view name, uint32_t self);
    Result Rename(uint32_t number, std::string_view name, uint32_t self);
    Result Find(std::string_view name, uint32_t* number, int32_t* size);
    // The names of index records index.., each followed by a carriage return.
    Result FindByIndex(int32_t index, std::string* names);
    Result Read(uint32_t number, int32_t offset, int32_t count, uint32_t self, std::string* out);
    Result Write(uint32_t number, int32_t offset, std::string_view data, uint32_t self);
    Result SetAll(uint32_t number, uint8_t value, uint32_t self);
    Result NumberOfFiles(int32_t* count);
    // TotalsSize and FreeData from the volume's figures; on failure (40002) error, when
    // given, receives the errno of the failed query.
    Result SpaceFigures(int32_t* totalsSize, int32_t* freeData, int* error = nullptr);

    // Claim of one file by owner (nested); 102 when another owner holds or uses it.
    Result ClaimFile(uint32_t number, uint32_t owner);
    // 106/10014 when owner does not hold the claim.
    Result ReleaseFile(uint32_t number, uint32_t owner);
    // Whether any record is claimed or marked busy by someone other than owner.
    Result HeldByOthers(uint32_t owner, bool* held);
    // Clears busy and claim of every record whose owner matches.
    Result ClearOwners(const std::function<bool(uint32_t owner)>& match);

    // The records as stored (for tests and the service's diagnostics).
    Result Records(std::vector<IndexRecord>* out);

  private:
    std::string PathOf(std::string_view name) const { return root_ + "/" + std::string(name); }
    static std::string TotName(uint32_t number) { return std::to_string(number) + ".TOT"; }

    Result LockOper(int* fd) REQUIRES(mu_);
    void UnlockOper(int fd) REQUIRES(mu_);
    // Runs fn under the operation lock after redoing any leftover journal.
    Result Locked(const std::function<Result()>& fn) REQUIRES(mu_);

    Result RecoverLocked(RecoveryOutcome* outcome) REQUIRES(mu_);
    // Applies a journal record; false when it cannot be applied (missing or short file).
    bool Redo(const JournalRecord& r) REQUIRES(mu_);
    Result Normalise() REQUIRES(mu_);

    // Journals r (when on), runs perform, retires the journal.
    Result Journalled(const JournalRecord& r, LONG failExtended,
                      const std::function<bool()>& perform) REQUIRES(mu_);
    bool CommitJournal(const JournalRecord& r) REQUIRES(mu_);
    bool RetireJournal() REQUIRES(mu_);

    // File helpers: each syncs what it changes; false on any failure.
    bool ReadAll(const std::string& path, std::string* out, bool* missing) REQUIRES(mu_);
    // opened: called once the temporary file is open, before its bytes are written.
    bool ReplaceFile(const std::string& name, std::string_view bytes,
                     const std::function<void()>& opened = {}) REQUIRES(mu_);
    bool SyncRoot() REQUIRES(mu_);
    bool RemoveIfPresent(const std::string& name) REQUIRES(mu_);
    bool WriteTotals(uint32_t number, std::string_view name, uint32_t size, bool exclusive)
        REQUIRES(mu_);
    bool PwriteSynced(uint32_t number, uint64_t off, std::string_view bytes) REQUIRES(mu_);
    bool FillSynced(uint32_t number, uint64_t off, uint64_t n, uint8_t value) REQUIRES(mu_);
    bool FileLength(uint32_t number, uint64_t* length) REQUIRES(mu_);
    Result DataSize(uint32_t number, uint32_t self, int32_t missing, uint64_t* size) REQUIRES(mu_);

    bool LoadIndex(std::vector<IndexRecord>* records) REQUIRES(mu_);
    bool SaveIndex(const std::vector<IndexRecord>& records) REQUIRES(mu_);
    bool HeaderName(uint32_t number, std::string* name) REQUIRES(mu_);
    // The number of the file named name among the index records, or 0.
    bool Lookup(std::string_view name, uint32_t* number) REQUIRES(mu_);
    Result Space(int32_t* totalsSize, int32_t* freeData, int* error = nullptr) REQUIRES(mu_);
    void Notify(uint32_t op, JournalStep step) REQUIRES(mu_);

    TotalsFs* const fs_;
    const std::string root_;
    plat::Mutex mu_;
    std::mt19937 rng_ GUARDED_BY(mu_);
    bool journal_ GUARDED_BY(mu_) = true;
    bool singleFile_ GUARDED_BY(mu_) = false;
    JournalObserver observer_ GUARDED_BY(mu_);
    // The outcome of a recovery an operation ran, not yet reported.
    RecoveryOutcome unreported_ GUARDED_BY(mu_) = RecoveryOutcome::kNoJournal;
    int openFd_ GUARDED_BY(mu_) = -1;
    int operFd_ GUARDED_BY(mu_) = -1;
};

}  // namespace totals::file
