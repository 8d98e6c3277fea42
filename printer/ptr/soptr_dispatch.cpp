// The dispatch surface of the printer service object and its common state check.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "ports/portdrv.h"
#include "printer/ptr/soptr.h"

// Binds each name a caller passes to its member function; the name and the member need not match,
// as "Release" goes to ReleaseDevice.
void CSoptrCtrl::Describe(plat::DispatchMap<CSoptrCtrl>& m) {
    m.Method("CheckHealth", &CSoptrCtrl::CheckHealth)
        .Method("ClearOutput", &CSoptrCtrl::ClearOutput)
        .Method("Close", &CSoptrCtrl::Close)
        .Method("DirectIO", &CSoptrCtrl::DirectIO)
        .Method("Claim", &CSoptrCtrl::Claim)
        .Method("Release", &CSoptrCtrl::ReleaseDevice)
        .Method("CutPaper", &CSoptrCtrl::CutPaper)
        .Method("PrintBarCode", &CSoptrCtrl::PrintBarCode)
        .Method("RotatePrint", &CSoptrCtrl::RotatePrint)
        .Method("SetLogo", &CSoptrCtrl::SetLogo)
        .Method("GetPropertyNumber", &CSoptrCtrl::GetPropertyNumber)
        .Method("GetPropertyString", &CSoptrCtrl::GetPropertyString)
        .Method("SetPropertyNumber", &CSoptrCtrl::SetPropertyNumber)
        .Method("SetPropertyString", &CSoptrCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSoptrCtrl::COFreezeEvents)
        .Method("OpenService", &CSoptrCtrl::OpenService)
        .Method("BeginInsertion", &CSoptrCtrl::BeginInsertion)
        .Method("BeginRemoval", &CSoptrCtrl::BeginRemoval)
        .Method("EndInsertion", &CSoptrCtrl::EndInsertion)
        .Method("EndRemoval", &CSoptrCtrl::EndRemoval)
        .Method("PrintBitmap", &CSoptrCtrl::PrintBitmap)
        .Method("PrintImmediate", &CSoptrCtrl::PrintImmediate)
        .Method("PrintNormal", &CSoptrCtrl::PrintNormal)
        .Method("PrintTwoNormal", &CSoptrCtrl::PrintTwoNormal)
        .Method("SetBitmap", &CSoptrCtrl::SetBitmap)
        .Method("TransactionPrint", &CSoptrCtrl::TransactionPrint)
        .Method("ValidateData", &CSoptrCtrl::ValidateData);
}

// Tests in a fixed order, so the first failure decides the code: closed, then unclaimed, then
// disabled. An open object without a claim gets OPOS_E_CLAIMED when another object holds the
// device, otherwise OPOS_E_NOTCLAIMED. allowDisabled lets a caller that works on a claimed but
// disabled device pass. Success returns OPOS_SUCCESS, which is zero, so callers write if (rc =
// CommonCheck()) to return early.
LONG CSoptrCtrl::CommonCheck(bool allowDisabled) {
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed == 0) return SetResult(ClaimedElsewhere() ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED);
    if (!m_bDeviceEnabled && !allowDisabled) return SetResult(OPOS_E_DISABLED);
    return SetResult(OPOS_SUCCESS);
}

// Takes the object lock before the state check, so a closed or unclaimed object gets its state
// error first, and only an object that passes gets OPOS_E_ILLEGAL with KAVRO_E_NOTSUPPORTED.
LONG CSoptrCtrl::NotSupported() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
}
