// Generic controls for the POSPrinter, CashDrawer, MICR and LineDisplay classes. The
// standard controls of these classes come from outside the package; these are the least
// that drives a service object through its whole dispatch surface: the common members
// of the frame, every class property by its PIDX, and any other method forwarded by name
// to the service object.
#include <string>
#include <vector>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "include/opos_cash.h"
#include "include/opos_disp.h"
#include "include/opos_micr.h"
#include "include/opos_ptr.h"
#include "platform/ascii.h"
#include "platform/automation/classes.h"
#include "posframe/reginfo.h"

namespace {

// Pairs a class property's name with the PIDX under which the service object is asked for it. The
// per-class tables come from class_props.inc.
struct ClassProperty {
    const char* name;
    LONG pidx;
};
#include "controls/generic/class_props.inc"

// Describes one device class: its registration, its class code, and its property table with that
// table's length.
struct ClassDef {
    const char* progId;
    const char* clsid;
    int classCode;
    const char* deviceClass;
    const ClassProperty* props;
    size_t propCount;
};

// Takes the count from the array type at compile time, so each table's length cannot drift from
// its contents.
template <size_t N>
constexpr size_t CountOf(const ClassProperty (&)[N]) {
    return N;
}

// The four classes differ only in the last CLSID digits and their property tables. The array is
// static, so the references and captures taken from its elements stay valid for the whole program.
const ClassDef kClasses[] = {
    {"OPOS.POSPrinter", "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000001}", kClassPOSPrinter, "POSPrinter",
     kPtrProperties, CountOf(kPtrProperties)},
    {"OPOS.CashDrawer", "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000002}", kClassCashDrawer, "CashDrawer",
     kCashProperties, CountOf(kCashProperties)},
    {"OPOS.MICR", "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000003}", kClassMICR, "MICR", kMicrProperties,
     CountOf(kMicrProperties)},
    {"OPOS.LineDisplay", "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000004}", kClassLineDisplay, "LineDisplay",
     kDispProperties, CountOf(kDispProperties)},
};

// A single counter is shared by the controls of all four classes in this library.
InstanceCounter g_instances;

ControlSpec SpecOf(const ClassDef& def) {
    ControlSpec spec;
    spec.classCode = def.classCode;
    spec.deviceClass = def.deviceClass;
    // The caption format is the class name with a %ld slot, such as "POSPrinter%ld".
    spec.captionFormat = std::string(def.deviceClass) + "%ld";
    // DirectIO is the only class method declared in the spec; every other class method reaches the
    // service through forwarding by name.
    spec.methods = {"DirectIO"};
    spec.description = std::string("Generic ") + def.deviceClass + " control";
    return spec;
}

// Ids above the frame's table: class properties, then forwarded methods.
constexpr DISPID kPropertyBase = 100000;
// Forwarded ids start at 200000 and property ids at 100000. A class would need 100000 properties
// before the two ranges met.
constexpr DISPID kForwardBase = 200000;

class CGenericCtrl : public CControlFrame {
  public:
    explicit CGenericCtrl(const ClassDef& def)
        : CControlFrame(SpecOf(def), g_instances), def_(def) {}

    static void Describe(plat::DispatchMap<CGenericCtrl>& m) {
        DescribeCommonProperties(m);
        m.Property("DataEventEnabled", &CControlFrame::GetDataEventEnabled,
                   &CControlFrame::SetDataEventEnabled)
            .Property("DataCount", &CControlFrame::GetDataCount)
            .Property("OutputID", &CControlFrame::GetOutputID);
        DescribeCommonMethods(m);
        // The names current applications call: the same service methods as Claim and
        // Release.
        m.Method("ClaimDevice", &CControlFrame::Claim)
            .Method("ReleaseDevice", &CControlFrame::ReleaseDevice);
    }

    // Names resolve in this order: the frame's own map, the class property table
    // (case-insensitive, 100000 + index), then names already forwarded. Any other non-empty name
    // is appended and given the next forwarded id, so lookup never fails for it. For example, a
    // first "EchoRef" gets 200000, and a later "echoref" gets the same id.
    HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override {
        if (SUCCEEDED(CControlFrame::GetIDsOfNames(name, id))) return S_OK;
        if (!id || name.empty()) return DISP_E_UNKNOWNNAME;
        for (size_t i = 0; i < def_.propCount; ++i) {
            if (plat::EqualsNoCase(name, def_.props[i].name)) {
                *id = kPropertyBase + static_cast<DISPID>(i);
                return S_OK;
            }
        }
        for (size_t i = 0; i < forwarded_.size(); ++i) {
            if (plat::EqualsNoCase(name, forwarded_[i].c_str())) {
                *id = kForwardBase + static_cast<DISPID>(i);
                return S_OK;
            }
        }
        forwarded_.push_back(name);
        *id = kForwardBase + static_cast<DISPID>(forwarded_.size() - 1);
        return S_OK;
    }

    HRESULT Invoke(DISPID id, uint16_t flags, plat::DispParams& args, plat::Variant* result,
                   uint32_t* argErr) override {
        // The forwarded range is tested first because those ids are also at least kPropertyBase.
        // Only method calls are forwarded. The service's return code becomes the result, while the
        // HRESULT stays S_OK even when that code reports a failure.
        if (id >= kForwardBase) {
            size_t i = static_cast<size_t>(id - kForwardBase);
            if (i >= forwarded_.size() || !(flags & plat::DISPATCH_METHOD))
                return DISP_E_MEMBERNOTFOUND;
            LONG rc = ForwardByName(forwarded_[i], args);
            if (result) *result = plat::Variant(static_cast<int32_t>(rc));
            return S_OK;
        }
        if (id >= kPropertyBase) {
            size_t i = static_cast<size_t>(id - kPropertyBase);
            if (i >= def_.propCount) return DISP_E_MEMBERNOTFOUND;
            // The index selects the table entry, and its PIDX, not the index, is what reaches the
            // service.
            return InvokeProperty(def_.props[i].pidx, flags, args, result);
        }
        return CControlFrame::Invoke(id, flags, args, result, argErr);
    }

    KAVRO_DISPATCH_TABLE(CGenericCtrl)

    HRESULT InvokeProperty(LONG pidx, uint16_t flags, plat::DispParams& args,
                           plat::Variant* result) {
        // Every PIDX at or above PIDX_STRING is treated as a string property, and every one below
        // it as a number.
        const bool isString = pidx >= PIDX_STRING;
        if (flags & plat::DISPATCH_PROPERTYPUT) {
            if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
            if (isString) {
                const std::string* s = args[0].GetString();
                // A string put needs a real string argument with no conversion, while a number put
                // accepts anything ToLong can convert.
                if (!s) return DISP_E_TYPEMISMATCH;
                ForwardString(pidx, *s);
            } else {
                int32_t n = 0;
                if (!args[0].ToLong(&n)) return DISP_E_TYPEMISMATCH;
                ForwardNumber(pidx, n);
            }
            return S_OK;
        }
        // A get that passes arguments is refused. A get with no result pointer still succeeds, but
        // the service is not read.
        if (!args.empty()) return DISP_E_BADPARAMCOUNT;
        if (result) {
            if (isString)
                *result = plat::Variant(ServiceString(pidx));
            else
                *result = plat::Variant(static_cast<int32_t>(ServiceNumber(pidx)));
        }
        return S_OK;
    }

    // This refers to an element of the static kClasses array, so it never dangles.
    const ClassDef& def_;
    // This grows by one for each new name looked up and is never pruned. A name's position is its
    // id offset, so entries must not be reordered or removed.
    std::vector<std::string> forwarded_;
};

plat::ComModule& Module() {
    // The module is built once, on the first call. All four classes share one type library id, and
    // no typeLibName is set.
    static plat::ComModule module = [] {
        plat::ComModule m;
        for (const ClassDef& def : kClasses) {
            plat::ClassInfo info;
            info.progId = def.progId;
            plat::GuidFromString(def.clsid, &info.clsid);
            info.description = std::string("Generic ") + def.deviceClass + " control";
            info.create = [&def]() -> IDispatch* { return new CGenericCtrl(def); };
            info.isControl = true;
            info.typeLib = "{6B1D3E01-5A7C-4E1B-9C30-2F4A000000FF}";
            m.Add(std::move(info));
        }
        return m;
    }();
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
