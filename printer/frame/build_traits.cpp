/*
 * Maps each service class to its name and turns a build's CLSID text into a CLSID. It also defines
 * the parallel build's traits, built once on first call.
 */
#include "printer/frame/build_traits.h"

namespace printer {

const char* ClassName(SoClass cls) {
    switch (cls) {
        case SoClass::POSPrinter:
            return "POSPrinter";
        case SoClass::CashDrawer:
            return "CashDrawer";
        case SoClass::MICR:
            return "MICR";
        case SoClass::LineDisplay:
            return "LineDisplay";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

plat::CLSID BuildTraits::Clsid(SoClass cls) const {
    plat::CLSID id;
    const char* text = clsids[static_cast<int>(cls)];
    // A null entry marks a class absent from the build, so id is returned as constructed, without
    // parsing.
    if (text) plat::GuidFromString(text, &id);
    return id;
}

const BuildTraits& ParallelBuild() {
    // createDriver stays null here, so this build's port indexes get no driver.
    static const BuildTraits traits = [] {
        BuildTraits t;
        t.progIdPrefix = "SOKAVRO2";
        t.description = "KAVRO OPOS printer services (parallel)";
        t.clsids[0] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000201}";
        t.clsids[1] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000202}";
        t.clsids[2] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000203}";
        return t;
    }();
    return traits;
}

}  // namespace printer
