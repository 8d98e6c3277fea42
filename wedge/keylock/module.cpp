// The WedgeKey library: one class, the keyboard keylock service object.
#include "platform/automation/classes.h"
#include "wedge/keylock/solock.h"

namespace {

plat::ComModule& Module() {
    static plat::ComModule module = [] {
        plat::ComModule m;
        plat::ClassInfo info;
        info.progId = "WedgeKey.Keylock";
        plat::GuidFromString("{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000F31}", &info.clsid);
        info.description = "KAVRO keyboard keylock service";
        info.create = []() -> IDispatch* { return new wedge::keylock::CSolockCtrl; };
        m.Add(std::move(info));
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
