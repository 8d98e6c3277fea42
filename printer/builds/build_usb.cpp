// The USB build, SOKAVRO3: the printer-family services on the USB port driver. A device
// entry names its device by number ("Port"="USB<n>" or "PortIndex"); the machine's USB
// device table gives the device's path (ports/usb/settings.h).
#include "ports/usb/usb.h"
#include "printer/builds/module.h"
#include "printer/frame/build_traits.h"

namespace printer {

namespace {

std::unique_ptr<CPortDriver> CreateUsbDriver() {
    return std::make_unique<CUsb>();
}

}  // namespace

const BuildTraits& UsbBuild() {
    static const BuildTraits traits = [] {
        BuildTraits t;
        t.progIdPrefix = "SOKAVRO3";
        t.description = "KAVRO OPOS printer services (USB)";
        t.clsids[0] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000301}";
        t.clsids[1] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000302}";
        t.clsids[2] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000303}";
        t.clsids[3] = "{7A3C5E10-2B4D-4F6A-8C1E-5D9B00000304}";
        t.createDriver = CreateUsbDriver;
        return t;
    }();
    return traits;
}

const BuildTraits& ThisBuild() {
    return UsbBuild();
}

}  // namespace printer

KAVRO_SERVER_EXPORTS(printer::LibraryModule())
