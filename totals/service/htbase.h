// What the hard totals service objects share on top of the service base: their method
// table, their capabilities from the device entry, and the properties they answer alike.
// Each service answers its own figures (TotalsSize, FreeData, NumberOfFiles while
// enabled), TransactionInProgress and what enabling does.
#pragma once

#include <functional>
#include <string>

#include "posframe/reginfo.h"
#include "posframe/svcbase.h"

namespace totals::service {

class HardTotalsBase : public CSvcBase {
  public:
    LONG GetPropertyNumber(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);

    static constexpr LONG kServiceObjectVersion = 1003001;
    static constexpr DWORD kClaimPollMs = 20;

  protected:
    // Tries attempt until it answers true, dispatching the thread's window messages for
    // kClaimPollMs between tries, for up to timeout milliseconds (-1: without end). Whether
    // an attempt succeeded: the claims' waits.
    bool RetryFor(LONG timeout, const std::function<bool()>& attempt);
    // "CapErrorDetection" (default 0), "CapSingleFile" (1), "CapTransaction" (0).
    void ReadCapabilities(CRegistryInfo& reg);
    // TotalsSize, FreeData or NumberOfFiles while enabled; the object lock is held.
    virtual LONG Figure(LONG pidx) = 0;
    virtual bool TransactionInProgress() = 0;
    // What turning DeviceEnabled on or off does beyond the flag; the object lock is held.
    // A failure's result is answered and the flag left as it was.
    virtual LONG Enable(bool on) = 0;

    LONG capErrorDetection_ = 0, capSingleFile_ = 1, capTransactions_ = 0;
};

// The method table of a hard totals service object T.
template <class T>
void DescribeHardTotals(plat::DispatchMap<T>& m) {
    using Base = HardTotalsBase;
    m.Method("OpenService", &T::OpenService)
        .Method("Close", &T::Close)
        .Method("Claim", &T::Claim)
        .Method("Release", &T::ReleaseDevice)
        .Method("CheckHealth", &T::CheckHealth)
        .Method("DirectIO", &T::DirectIO)
        .Method("GetPropertyNumber", static_cast<LONG (T::*)(LONG)>(&Base::GetPropertyNumber))
        .Method("GetPropertyString",
                static_cast<std::string (T::*)(LONG)>(&Base::GetPropertyString))
        .Method("SetPropertyNumber", static_cast<void (T::*)(LONG, LONG)>(&Base::SetPropertyNumber))
        .Method("SetPropertyString",
                static_cast<void (T::*)(LONG, const std::string&)>(&Base::SetPropertyString))
        .Method("COFreezeEvents", static_cast<LONG (T::*)(LONG)>(&Base::COFreezeEvents))
        .Method("Create", &T::Create)
        .Method("Delete", &T::Delete)
        .Method("Rename", &T::Rename)
        .Method("Find", &T::Find)
        .Method("FindByIndex", &T::FindByIndex)
        .Method("Read", &T::Read)
        .Method("Write", &T::Write)
        .Method("SetAll", &T::SetAll)
        .Method("ClaimFile", &T::ClaimFile)
        .Method("ReleaseFile", &T::ReleaseFile)
        .Method("BeginTrans", &T::BeginTrans)
        .Method("CommitTrans", &T::CommitTrans)
        .Method("RollBack", &T::RollBack)
        .Method("ValidateData", &T::ValidateData)
        .Method("RecalculateValidationData", &T::RecalculateValidationData);
}

}  // namespace totals::service
