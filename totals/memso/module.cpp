// The MemTotals and MemTotalsAlt libraries: one class each, the memory hard totals
// service object; the build gives each its ProgID and class identifier.
#include "platform/automation/classes.h"
#include "totals/memso/sohtctrl.h"

namespace {

plat::ComModule& Module() {
    static plat::ComModule module = [] {
        plat::ComModule m;
        plat::ClassInfo info;
        info.progId = KAVRO_MEMTOTALS_PROGID;
        plat::GuidFromString(KAVRO_MEMTOTALS_CLSID, &info.clsid);
        info.description = "KAVRO memory hard totals service";
        info.create = []() -> IDispatch* { return new totals::memso::CSohtCtrl; };
        m.Add(std::move(info));
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
