#!/usr/bin/env python3
"""Writes kavro/pos_devices.h: one typed class per device class, its properties taken
from the PIDX constants of include/opos_*.h and its methods from the table below. Run it
again when a header gains a property or the table a method; the output is committed,
formatted with the repository's clang-format."""
import pathlib
import re
import subprocess

root = pathlib.Path(__file__).resolve().parents[1]

# The properties every control has (the common PIDX block and the control's own two).
COMMON = ["BinaryConversion", "CapPowerReporting", "CheckHealthText", "Claimed",
          "ControlObjectDescription", "ControlObjectVersion", "DeviceDescription",
          "DeviceEnabled", "DeviceName", "FreezeEvents", "PowerNotify", "PowerState",
          "ResultCode", "ResultCodeExtended", "ServiceObjectDescription",
          "ServiceObjectVersion", "State"]
INPUT_COMMON = ["AutoDisable", "DataCount", "DataEventEnabled"]  # classes with data events
COMMON_STRINGS = {"CheckHealthText", "ControlObjectDescription", "DeviceDescription",
                  "DeviceName", "ServiceObjectDescription"}

# Types and access the constant headers do not tell: BOOL properties and writable ones.
BOOLS = {
    "Claimed", "DeviceEnabled", "FreezeEvents", "AutoDisable", "DataEventEnabled",
    "AsyncMode", "CoverOpen", "FlagWhenIdle", "JrnEmpty", "JrnLetterQuality", "JrnNearEnd",
    "RecEmpty", "RecLetterQuality", "RecNearEnd", "SlpEmpty", "SlpLetterQuality",
    "SlpNearEnd",
    "DrawerOpened", "CursorUpdate", "DecodeData", "ParseDecodeData", "TransactionInProgress",
}
# Capabilities are BOOL but these.
LONG_CAPS = {"CapPowerReporting", "CapBlink", "CapCharacterSet"}
WRITABLE = {
    "BinaryConversion", "DeviceEnabled", "FreezeEvents", "PowerNotify", "AutoDisable",
    "DataEventEnabled",
    "AsyncMode", "CharacterSet", "FlagWhenIdle", "JrnLetterQuality", "JrnLineChars",
    "JrnLineHeight", "JrnLineSpacing", "MapMode", "RecLetterQuality", "RecLineChars",
    "RecLineHeight", "RecLineSpacing", "SlpLetterQuality", "SlpLineChars", "SlpLineHeight",
    "SlpLineSpacing", "RotateSpecial",
    "CurrentWindow", "CursorColumn", "CursorRow", "CursorUpdate", "DeviceBrightness",
    "InterCharacterWait", "MarqueeFormat", "MarqueeRepeatWait", "MarqueeType",
    "MarqueeUnitWait",
    "DecodeData", "ParseDecodeData", "TracksToRead", "ErrorReportingType",
}
# A property known under a second name as well: (class, alias, name).
ALIASES = [("MSR", "ParseDecodedData", "ParseDecodeData")]

# Methods beyond the common ones of Device. Arguments: "Name" long, "s:Name" string,
# "b:Name" BOOL, "&Name" long by reference, "&s:Name" string by reference.
METHODS = {
    "POSPrinter": [
        ("BeginInsertion", "Timeout"), ("BeginRemoval", "Timeout"), ("ClearOutput",),
        ("CutPaper", "Percentage"), ("EndInsertion",), ("EndRemoval",),
        ("PrintBarCode", "Station", "s:Data", "Symbology", "Height", "Width", "Alignment",
         "TextPosition"),
        ("PrintBitmap", "Station", "s:FileName", "Width", "Alignment"),
        ("PrintImmediate", "Station", "s:Data"), ("PrintNormal", "Station", "s:Data"),
        ("PrintTwoNormal", "Stations", "s:Data1", "s:Data2"),
        ("RotatePrint", "Station", "Rotation"),
        ("SetBitmap", "BitmapNumber", "Station", "s:FileName", "Width", "Alignment"),
        ("SetLogo", "Location", "s:Data"), ("TransactionPrint", "Station", "Control"),
        ("ValidateData", "Station", "s:Data"),
    ],
    "CashDrawer": [
        ("OpenDrawer",),
        ("WaitForDrawerClose", "BeepTimeout", "BeepFrequency", "BeepDuration", "BeepDelay"),
    ],
    "MICR": [
        ("BeginInsertion", "Timeout"), ("BeginRemoval", "Timeout"), ("ClearInput",),
        ("EndInsertion",), ("EndRemoval",),
    ],
    "LineDisplay": [
        ("ClearDescriptors",), ("ClearText",),
        ("CreateWindow", "ViewportRow", "ViewportColumn", "ViewportHeight", "ViewportWidth",
         "WindowHeight", "WindowWidth"),
        ("DestroyWindow",), ("DisplayText", "s:Data", "Attribute"),
        ("DisplayTextAt", "Row", "Column", "s:Data", "Attribute"),
        ("RefreshWindow", "Window"), ("ScrollText", "Direction", "Units"),
        ("SetDescriptor", "Descriptor", "Attribute"),
    ],
    "MSR": [("ClearInput",)],
    "Keylock": [("WaitForKeylockChange", "KeyPosition", "Timeout")],
    "HardTotals": [
        ("BeginTrans",), ("ClaimFile", "HTotalsFile", "Timeout"), ("CommitTrans",),
        ("Create", "s:FileName", "&HTotalsFile", "Size", "b:ErrorDetection"),
        ("Delete", "s:FileName"), ("Find", "s:FileName", "&HTotalsFile", "&Size"),
        ("FindByIndex", "Index", "&s:FileName"),
        ("Read", "HTotalsFile", "&s:Data", "Offset", "Count"),
        ("RecalculateValidationData", "HTotalsFile"), ("ReleaseFile", "HTotalsFile"),
        ("Rename", "HTotalsFile", "s:FileName"), ("Rollback",),
        ("SetAll", "HTotalsFile", "Value"), ("ValidateData", "HTotalsFile"),
        ("Write", "HTotalsFile", "s:Data", "Offset", "Count"),
    ],
}

# (class, ProgID, header, PIDX prefix, extra common properties, what the class is)
CLASSES = [
    ("POSPrinter", "OPOS.POSPrinter", "opos_ptr.h", "Ptr", ["OutputID"],
     "A POS printer: journal, receipt and slip stations"),
    ("CashDrawer", "OPOS.CashDrawer", "opos_cash.h", "Cash", [], "A cash drawer"),
    ("MICR", "OPOS.MICR", "opos_micr.h", "Micr", INPUT_COMMON, "A MICR cheque reader"),
    ("LineDisplay", "OPOS.LineDisplay", "opos_disp.h", "Disp", [], "A customer display"),
    ("MSR", "OPOS.MSR", "opos_msr.h", "Msr", INPUT_COMMON, "A magnetic stripe reader"),
    ("Keylock", "OPOS.Keylock", "opos_lock.h", "Lock", [], "A keylock"),
    ("HardTotals", "OPOS.Totals", "opos_tot.h", "Tot", [], "Hard totals"),
]


def camel(name):
    return name[0].lower() + name[1:]


def class_properties(header, prefix):
    text = (root / "include" / header).read_text()
    props = []
    for name, definition in re.findall(r"constexpr LONG PIDX%s_(\w+) = ([^;]*);" % prefix,
                                       text):
        if name.startswith(("First", "Last")):
            continue
        props.append((name, "PIDX_STRING" in definition))
    return props


def prop_type(name, is_string):
    if is_string:
        return "std::string"
    if name in BOOLS or (name.startswith("Cap") and name not in LONG_CAPS):
        return "bool"
    return "int32_t"


def accessor_lines(name, is_string, shown_name=None):
    shown = shown_name or name
    t = prop_type(name, is_string)
    getter = {"std::string": "String", "bool": "Bool", "int32_t": "Number"}[t]
    out = ['    %s %s() const { return Get%s("%s"); }' % (t, shown, getter, name)]
    if name in WRITABLE:
        param = "const std::string&" if t == "std::string" else t
        setter = "String" if t == "std::string" else "Number"
        out.append('    Result Set%s(%s value) { return Set%s("%s", value); }' %
                   (shown, param, setter, name))
    return out


def method_lines(method):
    name, args = method[0], method[1:]
    params, passed = [], []
    for a in args:
        if a.startswith("&s:"):
            params.append("std::string& " + camel(a[3:]))
            passed.append("&" + camel(a[3:]))
        elif a.startswith("&"):
            params.append("int32_t& " + camel(a[1:]))
            passed.append("&" + camel(a[1:]))
        elif a.startswith("s:"):
            params.append("const std::string& " + camel(a[2:]))
            passed.append(camel(a[2:]))
        elif a.startswith("b:"):
            params.append("bool " + camel(a[2:]))
            passed.append(camel(a[2:]))
        else:
            params.append("int32_t " + camel(a))
            passed.append(camel(a))
    return ['    Result %s(%s) { return CallMethod("%s", {%s}); }' %
            (name, ", ".join(params), name, ", ".join(passed))]


out = [
    "// Generated by api/gen_devices.py from include/opos_*.h and its method table; do not",
    "// edit. Included by kavro/pos.h.",
    "#pragma once",
    "",
    "namespace kavro {",
]
for cls, prog_id, header, prefix, extra, what in CLASSES:
    methods = METHODS[cls]
    props = [(n, n in COMMON_STRINGS) for n in sorted(COMMON + extra)]
    own = class_properties(header, prefix)
    method_names = {m[0] for m in methods}
    for n, _ in props + own:
        if n in WRITABLE and "Set" + n in method_names:
            raise SystemExit("%s: setter Set%s would hide the method of that name" % (cls, n))
    out += [
        "",
        "// %s (control %s)." % (what, prog_id),
        "class KAVRO_API %s : public Device {" % cls,
        "  public:",
        "    %s() : Device(DeviceClassId::%s) {}" % (cls, cls),
        "",
        "    // Methods",
    ]
    for m in methods:
        out += method_lines(m)
    out += ["", "    // Common properties"]
    for n, s in props:
        out += accessor_lines(n, s)
    out += ["", "    // %s properties" % cls]
    for n, s in own:
        out += accessor_lines(n, s)
    for c, alias, n in ALIASES:
        if c == cls:
            s = dict(own)[n]
            out += accessor_lines(n, s, alias)
    out.append("};")
out += ["", "}  // namespace kavro", ""]
target = pathlib.Path(__file__).parent / "kavro" / "pos_devices.h"
target.write_text("\n".join(out))
subprocess.run(["clang-format", "-i", str(target)], check=True)
