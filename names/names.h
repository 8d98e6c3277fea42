// The names of OPOS and package constants, for people reading numbers: result codes,
// extended result codes, status update codes. Each lookup answers "" for a number that
// has no name in the given context.
#pragma once

#include <string_view>

namespace kavro {

// OPOS_SUCCESS, OPOS_E_CLOSED ... OPOS_E_EXTENDED.
std::string_view ResultCodeName(long resultCode);

// A ResultCodeExtended value read beside resultCode on a device of deviceClass
// ("POSPrinter", "CashDrawer", ...): the class's OPOS_E... codes under OPOS_E_EXTENDED,
// the package's own codes otherwise.
std::string_view ExtendedCodeName(std::string_view deviceClass, long resultCode, long extended);

// A StatusUpdateEvent status of deviceClass (the power codes are common to every class).
std::string_view StatusUpdateName(std::string_view deviceClass, long status);

}  // namespace kavro
