// The WedgeCard library: one class, the keyboard card reader's MSR service object.
#include "platform/automation/classes.h"
#include "wedge/card/somsr.h"

namespace {

plat::ComModule& Module() {
    static plat::ComModule module = [] {
        plat::ComModule m;
        plat::ClassInfo info;
        info.progId = "WedgeCard.MSR";
        plat::GuidFromString("{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000F32}", &info.clsid);
        info.description = "KAVRO keyboard card reader service";
        info.create = []() -> IDispatch* { return new wedge::card::CSomsrCtrl; };
        m.Add(std::move(info));
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
