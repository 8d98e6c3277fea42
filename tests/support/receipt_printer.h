// A receipt printer of model profile m1 for tests that drive the package as an application:
// the entry "Receipt", served by the Ethernet build under the generic control, on possim at
// a loopback address of its own.
#pragma once

#include <string>

#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"

namespace testenv {

// Registers the libraries, writes the entry into `reg`, starts possim with its control
// socket at `control` and points the entry at it. The address, "" when possim did not start.
inline std::string StartReceiptPrinter(Registry& reg, Programs& programs,
                                       const std::string& control) {
    EXPECT_EQ(Register("opos_generic"), S_OK);
    EXPECT_EQ(Register("SOKAVRO4"), S_OK);
    // The simulator owns the status port on its address: this side takes any free one.
    reg.Import(
        ModelProfile("m1-receipt.reg", "Receipt",
                     "@=\"SOKAVRO4.POSPrinter\"\n\"OutputBuf\"=dword:00001000\n") +
        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
        "\"StatusLocalPort\"=dword:00000000\n");
    const std::string address = programs.StartPossim(control, {"--device", "Receipt"});
    if (address.empty()) return address;
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Receipt]\n"
        "\"Port\"=\"NET" +
        address + "\"\n");
    return address;
}

}  // namespace testenv
