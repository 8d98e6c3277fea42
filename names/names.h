// The names of OPOS and package constants, for people reading numbers: result codes,
// extended result codes, status update codes, the values of ErrorEvent and of the number
// properties that have constants. Each lookup answers "" for a number that has no name in
// the given context. Device classes are the package's ("POSPrinter", "CashDrawer", "MICR",
// "LineDisplay", "MSR", "HardTotals", "Keylock"), ASCII case ignored; another class gets the
// names common to every class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// OPOS_SUCCESS, OPOS_E_CLOSED ... OPOS_E_EXTENDED.
std::string_view ResultCodeName(long resultCode);

// A ResultCodeExtended value read beside resultCode on a device of deviceClass
// ("POSPrinter", "CashDrawer", ...): the class's OPOS_E... codes under OPOS_E_EXTENDED,
// the package's own codes otherwise (also under OPOS_E_EXTENDED when the class's codes do
// not name it), then the port driver results the services pass on as they are. Nothing
// is named beside OPOS_SUCCESS, and 0 never.
std::string_view ExtendedCodeName(std::string_view deviceClass, long resultCode, long extended);

// A StatusUpdateEvent status of deviceClass (the power codes are common to every class).
std::string_view StatusUpdateName(std::string_view deviceClass, long status);

// The result of a control's Open: a ResultCode, or one of the open results (OPOS_OR_...).
std::string_view OpenResultName(long resultCode);

// ErrorEvent's ErrorLocus (OPOS_EL_...) and ErrorResponse (OPOS_ER_...).
std::string_view ErrorLocusName(long locus);
std::string_view ErrorResponseName(long response);

// The value of a number property of deviceClass that has constants: State, PowerState,
// ResultCode, ErrorLevel, MapMode, ... (property name ASCII case ignored). Not
// ResultCodeExtended, whose names depend on ResultCode (ExtendedCodeName).
std::string_view PropertyValueName(std::string_view deviceClass, std::string_view property,
                                   long value);

// One name of a number in one context, with what it means.
struct CodeName {
    std::string_view deviceClass;  // "" when it holds for every class
    std::string_view context;      // "ResultCode", "StatusUpdateEvent", "State", ...
    long value;
    std::string_view name;  // "" for a package status code the headers give only as a range
    std::string_view meaning;
};

// Every name the component knows, in a fixed order (contexts, then classes).
const std::vector<CodeName>& AllNames();

// Every name `number` has: of every class when deviceClass is empty, else of that class
// and the common ones.
std::vector<CodeName> NamesOf(long number, std::string_view deviceClass = {});

// The package's spelling of a device class ("posprinter" -> "POSPrinter"); "" when it is
// not one of the package's classes.
std::string_view KnownDeviceClass(std::string_view deviceClass);

// An automation error (HRESULT) as people read it: "0x80040154 (class not registered)".
std::string DescribeHresult(long hr);

}  // namespace kavro
