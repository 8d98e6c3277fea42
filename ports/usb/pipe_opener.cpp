/*
 * Picks the opener that every pipe is opened through: one installed by SetOpener if set, otherwise
 * a default that routes each name by its prefix, passing the text after the prefix on.
 */
#include <atomic>

#include "ports/usb/linux_pipe.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/sim_pipe.h"

namespace usb {

namespace {

std::atomic<PipeOpener*> installed{nullptr};

class DefaultOpener : public PipeOpener {
  public:
    std::unique_ptr<PipeDevice> Open(const std::string& portName, Pipe pipe,
                                     OpenError* error) override {
        static const std::string kSim = "sim:", kUsbfs = "usbfs:";
        // compare yields 0 only when the name starts with the prefix, so "sim:/tmp/d" opens the
        // simulated device at "/tmp/d".
        if (portName.compare(0, kSim.size(), kSim) == 0)
            return OpenSimPipe(portName.substr(kSim.size()), pipe, error);
        if (portName.compare(0, kUsbfs.size(), kUsbfs) == 0)
            return OpenUsbfsPipe(portName.substr(kUsbfs.size()), pipe, error);
        // Names with neither prefix go to usblp unchanged.
        return OpenUsblpPipe(portName, pipe, error);
    }
};

}  // namespace

PipeOpener& Opener() {
    static DefaultOpener byName;
    PipeOpener* opener = installed.load();
    return opener ? *opener : byName;
}

void SetOpener(PipeOpener* opener) {
    installed = opener;
}

}  // namespace usb
