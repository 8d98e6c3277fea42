// The memory hard totals: a file system of nine files in the terminal's battery-backed
// window (layout.h), reached through a WindowAccess, with its redo journals in files
// reached through a TotalsFs.
//
// Journals. With the backup flag set, an operation first makes its journal durable
// (written to NAME.tmp, synced, renamed, the folder synced; FILEd.TOT before
// SYSTEM.TOT), then changes the window, then removes the journal durably. A compaction
// always saves the window to DEVICE.TOT (with its CRC) the same way before its first
// write. A crash at any point is redone by the next recovery: DEVICE.TOT, then
// SYSTEM.TOT, then FILE0..8.TOT. Without the backup flag, a Create cut off costs at
// most a leak (it never half-writes anything reachable: see Create), a Write, SetAll or
// Rename cut off leaves that file's bytes or name partly written, and a Delete cut off
// may leave its directory rewritten only in part (an entry twice): the backup flag is
// what makes every operation whole.
//
// Processes. The window is one memory for every process, so each operation reads the
// directory from the window afresh under OPER.LCK (exclusive, held from journal to
// journal removal: a journal found under it belongs to a dead operation and is redone
// there and then). OPEN.LCK is held shared while the process has the window open; the
// process that gets it exclusively at its last close is the last one, and only it
// clears the port's enable bit.
//
// The store answers OPOS results and knows nothing of the registry, the UI or claims.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "include/opos.h"
#include "platform/sync/mutex.h"
#include "totals/common/fs.h"
#include "totals/common/rules.h"
#include "totals/mem/layout.h"
#include "totals/mem/window_io.h"
#include "totals/window/window.h"

namespace totals::mem {

using totals::Result;

// A recovery's report, as the service's DirectIO event: number 1 redone, 2 invalid or not
// redone; data -2 DEVICE.TOT, -1 SYSTEM.TOT, d FILEd.TOT.
struct RecoveryEvent {
    int32_t number = 0;
    int32_t data = 0;
    bool operator==(const RecoveryEvent&) const = default;
};

// The points of a journalled operation an observer is told of (which: 1 SYSTEM.TOT, 2
// FILEd.TOT for kAfterWrite, else 0).
enum class JournalOp { kCreate, kDelete, kRename, kWrite, kSetAll, kCompact };
enum class JournalStep { kBeforeCreate, kBeforeWrite, kAfterWrite, kAfterRemove };
using JournalObserver = std::function<void(JournalOp op, JournalStep step, int which)>;

class Store {
  public:
    static constexpr const char* kSystemName = "SYSTEM.TOT";
    static constexpr const char* kDeviceName = "DEVICE.TOT";
    static constexpr const char* kOpenLockName = "OPEN.LCK";
    static constexpr const char* kOperLockName = "OPER.LCK";
    static std::string FileName(int index) { return "FILE" + std::to_string(index) + ".TOT"; }

    // prefix: put before each journal's name: an absolute folder with its "/" and maybe
    // the start of a name. seed: of the handle generator.
    Store(TotalsFs* fs, totals::window::WindowAccess* window, std::string prefix, uint32_t seed);
    // Lets the locks and the mapping go, as a process's end does; nothing else.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Each object's open: reads the control port (40009), checks that the memory is
    // fitted and a window selected (40007) and writes the port back with the enable bit
    // (40009).
    Result EnablePort();
    // The first object of the process: takes the open lock shared (*alone: no other
    // process has the window open) and maps the window the port selected (40001).
    Result Attach(bool* alone);
    // The last object of the process: unmaps, lets the open lock go and, when no other
    // process has the window open, clears the enable bit (read 40001, write 40009).
    Result Detach();

    // Under the operation lock: redoes the journals left behind (their events appended
    // to *events), then checks the window's signature (stored: the health check's text,
    // nullopt when none): valid, restored (40002), or formatted (40002); 40003 when the
    // window cannot be read.
    Result Recover(const std::optional<std::string>& stored, std::vector<RecoveryEvent>* events);
    // Events of journals an operation found and redone since the last call.
    std::vector<RecoveryEvent> TakeEvents();

    void SetBackup(bool on);
    bool Backup();
    // Called at each step of a journalled operation with the store's locks held: it must
    // not call back into the store.
    void SetJournalObserver(JournalObserver observer);

    // The directory as the window holds it (40003).
    Result Snapshot(Directory* out);
    // Creates a file; in single-file mode the name is empty and the size all that is
    // free. *handle: random, nonzero, unique.
    Result Create(std::string_view name, int32_t size, bool singleFile, uint32_t* handle);
    // Deletes the file named name; allowed(handle) answers 0 or the refusal's result
    // (the claims, kept by the caller), asked under the lock once the file is found.
    Result Delete(std::string_view name, const std::function<Result(uint32_t handle)>& allowed);
    Result Rename(uint32_t handle, std::string_view name);
    Result Read(uint32_t handle, int64_t offset, int64_t count, std::string* out);
    Result Write(uint32_t handle, int64_t offset, std::string_view bytes);
    Result SetAll(uint32_t handle, uint8_t value);
    // Lays the files out as one block each from the start of the block area (40006; a
    // failed restore of the saved window 40004).
    Result Compact();
    // Zeroes the whole window, signature included (40004).
    Result Zero();
    // The 32768 bytes of the window (40003).
    Result Image(std::string* out);

    // The health check's write: the signature area gets `text`'s 16 bytes (NUL-padded),
    // which are then read back into *back. saveText must store the text durably; it is
    // called before the first write to the area, after any earlier text in the area has
    // been replaced by the signature, so a crash at any point leaves an area the window
    // check restores. 40004 for a failed save or write, 40003 for a failed read.
    Result HealthWrite(std::string_view text,
                       const std::function<bool(const std::string&)>& saveText, std::string* back);

  private:
    Result LockOper(int* fd) REQUIRES(mu_);
    void UnlockOper(int fd) REQUIRES(mu_);
    // Runs fn under the operation lock with the window's directory read afresh, after
    // redoing any journal left behind.
    Result Locked(const std::function<Result(Directory& d)>& fn, bool directory = true)
        REQUIRES(mu_);
    // The journal files present (and their temporary files), by name.
    bool PresentJournals(std::vector<std::string>* names) REQUIRES(mu_);
    Result ReadDirectory(Directory* d) REQUIRES(mu_);

    // Redoes every journal present, in order; their events go to *events.
    Result RedoAll(std::vector<RecoveryEvent>* events) REQUIRES(mu_);
    bool RedoSystem(const SystemJournal& j) REQUIRES(mu_);
    bool RedoFile(const FileJournal& j) REQUIRES(mu_);
    Result CheckWindow(const std::optional<std::string>& stored) REQUIRES(mu_);

    // A journalled change: with the backup flag, each file is made durable first (in the
    // order given) and removed durably after change() succeeded; change answers 0 or an
    // extended code. failExtended: the code of a journal that cannot be written.
    struct JournalFile {
        std::string name;
        std::string bytes;
        int which = 0;
    };
    Result Journalled(JournalOp op, const std::vector<JournalFile>& files, LONG failExtended,
                      const std::function<int()>& change) REQUIRES(mu_);
    // Journal files: written durably under their names (announce: tell the observer
    // before the bytes go in), read, removed durably.
    bool Commit(const std::string& name, std::string_view bytes, JournalOp op, bool announce)
        REQUIRES(mu_);
    bool Retire(const std::vector<std::string>& names) REQUIRES(mu_);
    // Reads a journal: false with *present false when it is not there.
    bool ReadJournal(const std::string& name, std::string* out, bool* present) REQUIRES(mu_);
    bool SyncFolder() REQUIRES(mu_);
    void Notify(JournalOp op, JournalStep step, int which = 0) REQUIRES(mu_);

    // Chain access of a file's bytes.
    int ChainRead(uint32_t first, uint64_t offset, uint64_t count, std::string* out) REQUIRES(mu_);
    int ChainWrite(uint32_t first, uint64_t offset, std::string_view bytes) REQUIRES(mu_);
    int ChainFill(uint32_t first, uint64_t offset, uint64_t count, uint8_t value) REQUIRES(mu_);

    // The entry of handle, checked against its chain's room (106 for an unknown handle).
    Result EntryOf(const Directory& d, uint32_t handle, int* index) REQUIRES(mu_);

    std::string PathOf(std::string_view name) const { return prefix_ + std::string(name); }
    // The folder of the journals, and the start of their names in it.
    std::string Folder() const;
    std::string Base() const;

    TotalsFs* const fs_;
    totals::window::WindowAccess* const access_;
    const std::string prefix_;
    plat::Mutex mu_;
    std::mt19937 rng_ GUARDED_BY(mu_);
    uint32_t address_ GUARDED_BY(mu_) = 0;
    totals::window::Handle handle_ GUARDED_BY(mu_) = 0;
    std::optional<WindowIo> io_ GUARDED_BY(mu_);
    bool backup_ GUARDED_BY(mu_) = false;
    JournalObserver observer_ GUARDED_BY(mu_);
    std::vector<RecoveryEvent> pending_ GUARDED_BY(mu_);
    int openFd_ GUARDED_BY(mu_) = -1;
    int operFd_ GUARDED_BY(mu_) = -1;
};

}  // namespace totals::mem
