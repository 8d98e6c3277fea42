// The Ethernet build, SOKAVRO4: the printer-family services on the network port driver.
// A device entry "Port"="NET<address>" reaches the printer at that address.
#include "ports/lan/lan_port.h"
#include "printer/builds/module.h"
#include "printer/frame/build_traits.h"

namespace printer {

namespace {

std::unique_ptr<CPortDriver> CreateLanDriver() {
    return std::make_unique<CLanPort>();
}

}  // namespace

const BuildTraits& LanBuild() {
    static const BuildTraits traits = [] {
        BuildTraits t;
        t.progIdPrefix = "SOKAVRO4";
        t.description = "KAVRO OPOS printer services (Ethernet)";
        t.clsids[0] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000401}";
        t.clsids[1] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000402}";
        t.clsids[2] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000403}";
        t.createDriver = CreateLanDriver;
        return t;
    }();
    return traits;
}

const BuildTraits& ThisBuild() {
    return LanBuild();
}

}  // namespace printer

KAVRO_SERVER_EXPORTS(printer::LibraryModule())
