// The hard totals service object over the terminal's battery-backed memory window: nine
// files in a 32 KB window kept by totals::mem::Store, reached through the simulated window
// or the terminal's own (config.h).
//
// Every object of a process that uses one window shares its record: the store, the open
// count, the claim and busy counts and the claim and busy owners of each file, keyed by
// the file's handle. The first open in a process redoes the journals left behind and
// checks the window, and each redone or refused journal becomes a DirectIO event (1
// redone, 2 invalid or not redone; data -2 for the saved window, -1 for the directory, d
// for file d); a journal an operation finds later (left by a process that died) is redone
// there and reported the same way.
//
// With an object's debug flag set (DirectIO kDioDebug), the steps of journalled
// operations and the starts of lookups and reads are shown in message boxes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "totals/mem/store.h"
#include "totals/service/htbase.h"

namespace totals::memso {

// DirectIO commands.
constexpr LONG kDioBackup = 1;        // data: the process's backup flag
constexpr LONG kDioCompact = 2;       // lay the files out as one block each
constexpr LONG kDioDebug = -92198;    // data: this object's debug flag
constexpr LONG kDioZero = -92197;     // fill the whole window with zeros
constexpr LONG kDioHexList = -92196;  // string: the file to list the window into

struct Window;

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

  protected:
    KAVRO_DISPATCH_TABLE(CSohtCtrl)
    LONG Figure(LONG pidx) override;
    bool TransactionInProgress() override;
    LONG Enable(bool) override { return OPOS_SUCCESS; }

  private:
    using Result = totals::Result;

    // 101, 105, 106/40005, then 102 when another object holds the device claimed (or,
    // withBusy, when an operation of the process is under way). 0 when none.
    LONG Refuse(bool enabled, bool withBusy);
    bool ClaimedElsewhere() const;
    LONG Answer(const Result& r) { return SetResult(r.code, r.extended); }
    // Runs fn as an operation of this object: busy flag and busy count raised, and the
    // claim count too when `claims` (Create, Delete, Rename, CheckHealth). The events of
    // journals it found are queued afterwards.
    Result Operation(bool claims, const std::function<Result()>& fn);
    // Marks a file busy for fn (Rename, Read, Write, SetAll): 106 for an unknown handle,
    // 102 when another object claims or uses it.
    Result OnFile(LONG file, bool claims, const std::function<Result(uint32_t handle)>& fn);
    void QueueRecoveryEvents(const std::vector<totals::mem::RecoveryEvent>& events);
    // Shows text in a message box when this object's debug flag is set.
    void Debug(const char* text);
    // The entry's stored health-check text, when there is one.
    std::optional<std::string> StoredCheckText() const;
    std::string EntryKey() const;
    void InteractiveCheck();

    std::shared_ptr<Window> window_;
    uint32_t self_ = 0;  // this object's identity in the owner tables
    bool busy_ = false;
    bool debug_ = false;
    uint32_t deleting_ = 0;               // the handle being deleted by this object
    std::map<uint32_t, int> fileClaims_;  // ClaimFile nesting, by handle
};

}  // namespace totals::memso
