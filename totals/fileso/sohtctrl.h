// The hard totals service object over files: the totals of a drive live in the folder
// KAVROHARDTOTALS of the folder its letter maps to, kept by totals::file::Store.
//
// The device entry names the drive ("DeviceDrive", "D:"); the letter maps to a folder
// through the values of kDriveTableKey ("D:"="/media/card"), by default
// <data home>/kavro-opos/drives/<letter>. Every service object of a process that uses one
// drive shares the drive's record (its store, open and claim counts, journal and debug
// flags). The first open of the drive in a process recovers a leftover journal and
// reports the outcome as a DirectIO event (1 redone, 2 invalid or not redone; data -1).
//
// With the drive's debug flag set (DirectIO kDioDebug), the steps of journalled
// operations and the starts of lookups and reads are shown in message boxes.
//
// Owner identities in the index are (pid << 10) | slot, unique on the machine while the
// object lives; claims of owners whose process is gone are cleared at open.
#pragma once

#include <memory>
#include <string>

#include "totals/file/store.h"
#include "totals/service/htbase.h"

namespace totals::fileso {

// The registry key mapping drive letters to folders.
inline constexpr const char* kDriveTableKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\FileTotals\\Drives";

// DirectIO commands.
constexpr LONG kDioJournal = 1;        // data: journal on (nonzero) or off
constexpr LONG kDioRootPath = -92199;  // string: the totals folder
constexpr LONG kDioDebug = -92198;     // data: the drive's debug flag
constexpr LONG kDioSettings = -88127;  // data 0: answered 1; data 1: the drive-select sheet

struct Drive;

class CSohtCtrl : public totals::service::HardTotalsBase {
  public:
    CSohtCtrl();
    ~CSohtCtrl() override;

    static void Describe(plat::DispatchMap<CSohtCtrl>& m);

    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);
    LONG Close();
    LONG Claim(LONG timeout);
    LONG ReleaseDevice();  // "Release"
    LONG CheckHealth(LONG level);
    LONG DirectIO(LONG command, LONG* data, std::string* text);

    LONG Create(const std::string& name, LONG* file, LONG size, LONG errorDetection);
    LONG Delete(const std::string& name);
    LONG Rename(LONG file, const std::string& name);
    LONG Find(const std::string& name, LONG* file, LONG* size);
    LONG FindByIndex(LONG index, std::string* name);
    LONG Read(LONG file, std::string* data, LONG offset, LONG count);
    LONG Write(LONG file, const std::string& data, LONG offset, LONG count);
    LONG SetAll(LONG file, LONG value);
    LONG ClaimFile(LONG file, LONG timeout);
    LONG ReleaseFile(LONG file);
    LONG BeginTrans();
    LONG CommitTrans();
    LONG RollBack();
    LONG ValidateData(LONG file);
    LONG RecalculateValidationData(LONG file);

    // The folder a drive letter maps to (the table, else the default).
    static std::string DriveFolder(char letter);
    // Whether an owner's process still runs.
    static bool OwnerAlive(uint32_t owner);

  protected:
    KAVRO_DISPATCH_TABLE(CSohtCtrl)
    LONG Figure(LONG pidx) override;
    bool TransactionInProgress() override;
    LONG Enable(bool on) override;

  private:
    // The common refusals: 105, 106/40005, 102 (withBusy: also when another object of
    // the process is inside an operation on the drive), 114/40009. 0 when none.
    LONG Refuse(bool withBusy);
    bool ClaimedElsewhere() const;
    LONG Answer(const totals::file::Result& r) { return SetResult(r.code, r.extended); }
    // Runs a store operation with the drive's busy count raised.
    template <class Fn>
    totals::file::Result Busy(Fn fn);
    // Shows text in a message box when the drive's debug flag is set.
    void Debug(const char* text);
    // Reports a failed free-space query of the drive to the operator.
    static void SpaceFailure(int error);
    // The interactive health check dialog (CHECKH.TOT written and read back on Start).
    void InteractiveCheck();
    // Writes text (at most 16 bytes, padded with NULs) to CHECKH.TOT, reads it back into
    // *back and removes the file; false with *back telling why when a step fails.
    bool CheckFile(const std::string& text, std::string* back);
    // The drive-select sheet; the choice is written to the entry for the next open.
    void DriveSheet();

    std::shared_ptr<Drive> drive_;
    std::string root_;
    char letter_ = 0;  // the drive in use
    uint32_t self_ = 0;
    bool busy_ = false;
};

}  // namespace totals::fileso
