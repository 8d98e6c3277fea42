/*
 * Builds the library's class module once, on first use, from ThisBuild(): for each class value
 * from 0 to kSoClassCount - 1 that the build has, it adds a class entry carrying the build's
 * ProgId and Clsid for that class, a description made of the build description and the class name,
 * and a factory. Each factory call passes the class to CreateClass, which makes a new service
 * object over CPrinterApp::Library(). Classes the build lacks get no entry.
 */
#include "printer/builds/module.h"

#include "printer/disp/sodisp.h"
#include "printer/drawer/socash.h"
#include "printer/frame/app.h"
#include "printer/micr/somicr.h"
#include "printer/ptr/soptr.h"

namespace printer {

namespace {

// POSPrinter, CashDrawer and MICR have their own controls; every other class value falls through
// to CSodispCtrl.
IDispatch* CreateClass(SoClass cls) {
    if (cls == SoClass::POSPrinter) return new CSoptrCtrl(CPrinterApp::Library());
    if (cls == SoClass::CashDrawer) return new CSocashCtrl(CPrinterApp::Library());
    if (cls == SoClass::MICR) return new CSoMICRCtrl(CPrinterApp::Library());
    return new CSodispCtrl(CPrinterApp::Library());
}

}  // namespace

plat::ComModule& LibraryModule() {
    static plat::ComModule module = [] {
        plat::ComModule m;
        const BuildTraits& traits = ThisBuild();
        for (int i = 0; i < kSoClassCount; ++i) {
            SoClass cls = static_cast<SoClass>(i);
            // A build with no CLSID for a class (the loop build sets only three) skips that class,
            // so the module registers fewer entries than kSoClassCount.
            if (!traits.HasClass(cls)) continue;
            plat::ClassInfo info;
            info.progId = traits.ProgId(cls);
            info.clsid = traits.Clsid(cls);
            info.description = std::string(traits.description) + ": " + ClassName(cls);
            // The lambda captures `cls` by value, because the loop variable goes out of scope when
            // the loop ends.
            info.create = [cls]() -> IDispatch* { return CreateClass(cls); };
            m.Add(std::move(info));
        }
        return m;
    }();
    return module;
}

}  // namespace printer
