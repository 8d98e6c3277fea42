// Printers of the model profiles for tests that drive the package as an application: a
// device entry served by the Ethernet build under the generic control, on possim at a
// loopback address of its own.
#pragma once

#include <string>

#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"

namespace testenv {

// Registers the libraries, writes the entry `name` of model profile `profile` into `reg`,
// starts possim with its control socket at `control` and points the entry at it. The
// address, "" when possim did not start.
inline std::string StartNetworkPrinter(Registry& reg, Programs& programs,
                                       const std::string& control, const std::string& profile,
                                       const std::string& name) {
    EXPECT_EQ(Register("opos_generic"), S_OK);
    EXPECT_EQ(Register("SOKAVRO4"), S_OK);
    // The simulator owns the status port on its address: this side takes any free one.
    reg.Import(
        ModelProfile(profile, name, "@=\"SOKAVRO4.POSPrinter\"\n\"OutputBuf\"=dword:00001000\n") +
        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
        "\"StatusLocalPort\"=dword:00000000\n");
    const std::string address = programs.StartPossim(control, {"--device", name});
    if (address.empty()) return address;
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" +
        name + "]\n\"Port\"=\"NET" + address + "\"\n");
    return address;
}

// The receipt printer of model profile m1 as the entry "Receipt".
inline std::string StartReceiptPrinter(Registry& reg, Programs& programs,
                                       const std::string& control) {
    return StartNetworkPrinter(reg, programs, control, "m1-receipt.reg", "Receipt");
}

}  // namespace testenv
