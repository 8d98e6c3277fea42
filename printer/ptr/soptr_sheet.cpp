// DirectIO -88127: the device settings sheet (printer/setup) over this service: its claim,
// its settings word, the paper width found at Claim and the memory switch that sets it.
#include "include/opos.h"
#include "printer/ptr/soptr.h"
#include "printer/setup/settings_sheet.h"

namespace {

// The service as the sheet's pages use it; they run on the DirectIO caller's thread,
// under the object lock, which Claim and Release take again.
class SheetOps : public printer::setup::PrinterOps {
  public:
    explicit SheetOps(CSoptrCtrl& ptr) : ptr_(ptr) {}
    bool Claimed() override { return ptr_.SheetClaimed(); }
    LONG Claim(LONG timeoutMs) override { return ptr_.Claim(timeoutMs); }
    void Release() override { ptr_.ReleaseDevice(); }
    int CompatibleAnswer() override { return ptr_.SheetCompatibleAnswer(); }
    DWORD SettingsWord() override { return ptr_.SheetSettings(); }
    void SetSettingsWord(DWORD v) override { ptr_.SheetSetSettings(v); }
    LONG PaperWidth(LONG* mm) override { return ptr_.SheetPaperWidth(mm); }
    LONG WritePaperWidth(LONG mm) override { return ptr_.SheetWritePaperWidth(mm); }

  private:
    CSoptrCtrl& ptr_;
};

}  // namespace

// Data 0 asks whether the sheet is there (Data becomes 1); Data 1 runs it and answers 0
// however it ends; any other Data is 106.
LONG CSoptrCtrl::SettingsSheet(LONG* data) {
    if (*data == 0) {
        *data = 1;
        return OPOS_SUCCESS;
    }
    if (*data != 1) return OPOS_E_ILLEGAL;
    printer::setup::RegistryDeviceEntry entry(m_strDevName, m_strDevClass);
    SheetOps ops(*this);
    printer::setup::PosixSpawner spawner;
    printer::setup::RunSettingsSheet(entry, ops, spawner,
                                     {model_.capPtrElse, model_.syncType, std::string()});
    return OPOS_SUCCESS;
}

bool CSoptrCtrl::SheetClaimed() const {
    return m_lClaimed > 0;
}

LONG CSoptrCtrl::SheetPaperWidth(LONG* mm) const {
    *mm = paperWidthMm_;
    return OPOS_SUCCESS;
}

// Memory switch 8: 58 mm ('1' in its sixth place) or 80 mm, written only on a change.
LONG CSoptrCtrl::SheetWritePaperWidth(LONG mm) {
    if (mm == paperWidthMm_) return OPOS_SUCCESS;
    const Outcome o = WriteMemorySwitch(8, std::string("22222") + (mm == 58 ? '1' : '0') + "22");
    if (o.ok()) paperWidthMm_ = mm;
    return o.rc;
}
