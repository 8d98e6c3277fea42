// The FileTotals library: one class, the file hard totals service object.
#include "platform/automation/classes.h"
#include "totals/fileso/sohtctrl.h"

namespace {

// Builds the class table once, on first call, as a function-local static; its one entry's factory
// returns a new CSohtCtrl for each object asked for under the ProgID.
plat::ComModule& Module() {
    static plat::ComModule module = [] {
        plat::ComModule m;
        plat::ClassInfo info;
        info.progId = "FileTotals.HardTotals";
        plat::GuidFromString("{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000F21}", &info.clsid);
        info.description = "KAVRO file hard totals service";
        info.create = []() -> IDispatch* { return new totals::fileso::CSohtCtrl; };
        m.Add(std::move(info));
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
