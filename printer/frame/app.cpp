/*
 * Builds the per-process printer application object. It holds a table of shared ports, whose
 * drivers come from the build's factory, and a device table for claim and busy flags. The device
 * table is attached across processes when possible and otherwise kept private to this process. The
 * claim and busy methods forward to the device table under ClaimKind::Printer. Library() makes one
 * instance from ThisBuild() on first use and never deletes it.
 */
#include "printer/frame/app.h"

#include <cstdio>

#include "ports/portdrv.h"
#include "printer/shared/device_table.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/shared_port_table.h"

namespace printer {

CPrinterApp::CPrinterApp(const BuildTraits& traits)
    : traits_(traits),
      ports_(std::make_unique<SharedPortTable>([&traits]() -> std::unique_ptr<CPortDriver> {
          // The lambda captures traits by reference, as traits_ does, so the BuildTraits passed in
          // must outlive this object; a null createDriver yields no driver.
          return traits.createDriver ? traits.createDriver() : nullptr;
      })) {
    std::string error;
    devices_ = SharedDeviceTable::Attach(traits.progIdPrefix, &error);
    if (!devices_) {
        std::fprintf(stderr, "%s: device table not shared (%s); claims hold in this process only\n",
                     traits.progIdPrefix, error.c_str());
        // Falling back to a private table keeps devices_ non-null, so every forwarding method
        // below dereferences it without a check.
        devices_ = SharedDeviceTable::Private();
    }
}

CPrinterApp::~CPrinterApp() = default;

SharedPort* CPrinterApp::GetSharedPort(LONG portIndex) {
    return ports_->Get(portIndex);
}

bool CPrinterApp::TryClaimPrinter(LONG portIndex) {
    return devices_->TryClaim(ClaimKind::Printer, portIndex);
}

void CPrinterApp::ReleasePrinterClaim(LONG portIndex) {
    devices_->Release(ClaimKind::Printer, portIndex);
}

bool CPrinterApp::PrinterClaimFlag(LONG portIndex) const {
    return devices_->Claimed(ClaimKind::Printer, portIndex);
}

void CPrinterApp::SetPrinterBusy(LONG portIndex, bool busy) {
    devices_->SetPrinterBusy(portIndex, busy);
}

bool CPrinterApp::PrinterBusy(LONG portIndex) const {
    return devices_->PrinterBusy(portIndex);
}

CPrinterApp& CPrinterApp::Library() {
    // Kept for the life of the process: the library is never unloaded, and objects still
    // open at exit must not find their shared ports (and drivers) gone under them.
    static CPrinterApp* app = new CPrinterApp(ThisBuild());
    return *app;
}

}  // namespace printer
