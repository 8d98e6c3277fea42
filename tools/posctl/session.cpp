// The posctl interpreter: devices, commands and their printed results.
#include "tools/posctl/session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>

#include "names/names.h"
#include "platform/ascii.h"
#include "platform/automation/classes.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "tools/posctl/codes.h"
#include "tools/posctl/sim_client.h"
#include "tools/posctl/value.h"
#include "wedge/hook/sim_hub.h"

namespace posctl {

namespace {

// The container members every control offers (fixed dispatch ids of the control frame).
constexpr DISPID kOleAdvise = -1000;
constexpr DISPID kOleUnadvise = -1001;
constexpr DISPID kOleFreezeEvents = -1002;

// Pairs a device class name with the ProgID of the control that ControlProgId returns for it.
struct ClassEntry {
    const char* deviceClass;
    const char* progId;
};
// Searched in order by ControlProgId, comparing class names in ASCII upper case.
constexpr ClassEntry kControls[] = {
    {"POSPrinter", "OPOS.POSPrinter"},
    {"CashDrawer", "OPOS.CashDrawer"},
    {"MICR", "OPOS.MICR"},
    {"LineDisplay", "OPOS.LineDisplay"},
    {"MSR", "OPOS.MSR"},
    {"HardTotals", "OPOS.Totals"},
    {"Keylock", "OPOS.Keylock"},
};

// A device name as printed: plain when it is one plain word, else quoted.
std::string DisplayName(const std::string& name) {
    // Any byte outside printable ASCII, a space, a quote, '#' or a backslash forces quoting.
    // Example: "Printer 1" is quoted because of its space, and an empty name is always quoted.
    bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c > 0x20 && c < 0x7F && c != '"' && c != '#' && c != '\\';
    });
    return plain ? name : QuoteBytes(name);
}

// Values of any kind other than String go out as their number, so a $ARGn value must be
// substituted before it gets here.
plat::Variant ToVariant(const Value& v) {
    if (v.kind == Value::Kind::String) return plat::Variant(v.text);
    return plat::Variant(v.number);
}

}  // namespace

// Reads the override variable first, so a set POSCTL_CONTROL_<CLASS> wins even for a class the
// table knows; an empty value counts as unset. Example: "cashdrawer" is upper-cased to CASHDRAWER,
// and with no override it matches the "CashDrawer" entry.
std::string ControlProgId(const std::string& deviceClass) {
    std::string upper = plat::AsciiUpper(deviceClass);
    if (const char* o = std::getenv(("POSCTL_CONTROL_" + upper).c_str()); o && *o) return o;
    for (const ClassEntry& e : kControls) {
        if (plat::AsciiUpper(e.deviceClass) == upper) return e.progId;
    }
    return {};
}

// The event printer is shared because every device's sink made in Open holds it too.
Session::Session(Output& out, bool names)
    : out_(out), names_(names), events_(std::make_shared<EventPrinter>(out, names)) {}

// Each device is unadvised before its control and sink are released, so no event reaches a sink
// whose device is being torn down.
Session::~Session() {
    for (auto& d : devices_) Unadvise(*d);
    devices_.clear();
}

bool Session::Run(const Command& c, std::string* err) {
    switch (c.op) {
        case Op::Open:
            return Open(c, err);
        case Op::Close:
            return Close(err);
        case Op::Claim:
            return CallAndReport("Claim", {c.number}, "claim", err);
        case Op::Release:
            return CallAndReport("Release", {}, "release", err);
        // Choosing works only for an alias that is open now; current_ is left unchanged on
        // failure.
        case Op::Use:
            for (auto& d : devices_) {
                if (d->alias == c.name) {
                    current_ = c.name;
                    return true;
                }
            }
            *err = "no open device '" + c.name + "'";
            return false;
        case Op::Get:
            return Get(c, err);
        case Op::Set:
            return Set(c, err);
        case Op::Call:
            return Call(c, err);
        // The predicate never holds, so this pumps messages for the whole c.number milliseconds.
        case Op::Pump:
            PumpUntil([] { return false; }, static_cast<DWORD>(c.number));
            return true;
        case Op::Wait:
            return Wait(c);
        case Op::Respond:
            events_->SetResponse(c.number);
            return true;
        case Op::Expect:
            return Expect(c, err);
        case Op::Freeze:
            return Freeze(c.on, err);
        case Op::Sleep:
            ::Sleep(static_cast<DWORD>(c.number));
            return true;
        case Op::Echo:
            out_.Line(c.text);
            return true;
        case Op::Sim:
            return Sim(c, err);
        case Op::Codes:
            // One printed line for each line ExplainCode gives for the number and name.
            for (const std::string& line : ExplainCode(c.number, c.name)) out_.Line(line);
            return true;
        case Op::Hub:
            return Hub(c, err);
    }
    return true;
}

bool Session::Open(const Command& c, std::string* err) {
    // Resolved first, so an unknown class fails before anything is created or any alias check
    // runs.
    std::string progId = ControlProgId(c.name);
    if (progId.empty()) {
        *err = "unknown device class '" + c.name + "' (set POSCTL_CONTROL_" +
               plat::AsciiUpper(c.name) + " to a ProgID)";
        return false;
    }
    // Aliases must be unique, since Use and Current look devices up by alias alone.
    for (auto& d : devices_) {
        if (d->alias == c.alias) {
            *err = "'" + c.alias + "' is open already (close it, or open with 'as ALIAS')";
            return false;
        }
    }
    std::string what = "open " + DisplayName(c.device);
    plat::IDispatch* raw = nullptr;
    HRESULT hr = plat::CreateObject(progId, &raw);
    if (FAILED(hr) || !raw) {
        *err = what + ": cannot create " + progId + ": " + kavro::DescribeHresult(hr);
        // For this failure the dynamic loader's message is appended, naming why the control
        // library did not load.
        if (hr == CO_E_DLLNOTFOUND) *err += ": " + plat::DlErrorText();
        return false;
    }
    auto dev = std::make_unique<Device>();
    dev->alias = c.alias;
    // Keeps the package's own spelling of a known class, which the code-name lookups and
    // CreateSink receive.
    std::string_view known = kavro::KnownDeviceClass(c.name);
    dev->deviceClass = known.empty() ? c.name : std::string(known);
    dev->ctrl.Attach(plat::ComPtr<>::Adopt(raw).get());
    // The sink is made per device and tagged with its class and ProgID, while all sinks print
    // through the shared events_.
    dev->sink = CreateSink(events_, dev->deviceClass, progId);
    plat::DispParams advise{dev->sink.get()};
    plat::Variant cookie;
    // Advise goes by the fixed container dispatch id with the sink as its argument; the returned
    // cookie is what Unadvise later passes back.
    hr = dev->ctrl.Invoke(kOleAdvise, plat::DISPATCH_METHOD, advise, &cookie);
    if (FAILED(hr)) {
        *err = what + ": OleAdvise: " + kavro::DescribeHresult(hr);
        return false;
    }
    cookie.ToLong(&dev->cookie);
    Device& d = *dev;
    // The device is stored before the control's Open runs, so a failed Open still leaves it open
    // and chosen.
    devices_.push_back(std::move(dev));
    current_ = c.alias;  // stays chosen when Open fails, so its result codes can be read

    // The device name the script gave is the only argument of the control's Open.
    plat::DispParams args{c.device};
    plat::Variant rc;
    if (!Invoke(d, "Open", plat::DISPATCH_METHOD, args, &rc, what, err)) return false;
    out_.Line(what + ": " + Show(rc, kavro::OpenResultName));
    return true;
}

bool Session::Close(std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    plat::DispParams none;
    plat::Variant rc;
    // When Close itself fails, the device stays open, advised and chosen.
    if (!Invoke(*d, "Close", plat::DISPATCH_METHOD, none, &rc, "close", err)) return false;
    out_.Line("close: " + Show(rc, kavro::ResultCodeName));
    // Unadvise runs before the erase, while the control is still held; afterwards no device is
    // chosen until Open or Use.
    Unadvise(*d);
    devices_.erase(std::find_if(devices_.begin(), devices_.end(),
                                [d](const auto& p) { return p.get() == d; }));
    current_.clear();
    return true;
}

bool Session::Get(const Command& c, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    plat::DispParams none;
    plat::Variant v;
    if (!Invoke(*d, c.name, plat::DISPATCH_PROPERTYGET, none, &v, "get " + c.name, err))
        return false;
    // Property values are named per property, with ResultCodeExtended handled by PropertyName.
    out_.Line(c.name + " = " + Show(v, [&](int32_t n) { return PropertyName(*d, c.name, n); }));
    return true;
}

bool Session::Set(const Command& c, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    std::string what = "set " + c.name;
    // Only the first parsed value is used; a $ARGn value here would go out as its number field.
    plat::DispParams one{ToVariant(c.values[0])};
    if (!Invoke(*d, c.name, plat::DISPATCH_PROPERTYPUT, one, nullptr, what, err)) return false;
    std::string codes;
    // A property put returns nothing, so an empty variant makes ResultCodes read the ResultCode
    // property.
    if (!ResultCodes(*d, plat::Variant(), what, &codes, err)) return false;
    out_.Line(c.name + " <- " +
              Show(ToVariant(c.values[0]), [&](int32_t n) { return PropertyName(*d, c.name, n); }) +
              ": " + codes);
    return true;
}

bool Session::Call(const Command& c, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    // By-reference arguments point into these; a deque never moves its elements.
    std::deque<int32_t> longs;
    std::deque<std::string> strings;
    plat::DispParams args;
    // Each value is a copy, so substituting a $ARGn value leaves the command itself unchanged.
    for (Value v : c.values) {
        if (v.fromArg) {
            auto last = lastRefs_.find(v.fromArg);
            if (last == lastRefs_.end()) {
                *err = "call " + c.name + ": no by-reference ARG" + std::to_string(v.fromArg) +
                       " from an earlier call";
                return false;
            }
            // The substituted value takes this use's '&', not the one it had in the earlier call.
            // Example: "$ARG2" passes the kept value by value, while "&$ARG2" passes it by
            // reference.
            const bool byRef = v.byRef;
            v = last->second;
            v.byRef = byRef;
        }
        if (!v.byRef) {
            args.push_back(ToVariant(v));
        } else if (v.kind == Value::Kind::Number) {
            args.emplace_back(&longs.emplace_back(v.number));
        } else {
            args.emplace_back(&strings.emplace_back(v.text));
        }
    }
    std::string what = "call " + c.name;
    plat::Variant rc;
    if (!Invoke(*d, c.name, plat::DISPATCH_METHOD, args, &rc, what, err)) return false;
    std::string codes;
    if (!ResultCodes(*d, rc, what, &codes, err)) return false;
    out_.Line(c.name + ": " + codes);
    // A call with by-reference arguments replaces what $ARGn takes; other calls keep it,
    // so that one Find serves a run of Writes.
    if (std::any_of(c.values.begin(), c.values.end(), [](const Value& v) { return v.byRef; }))
        lastRefs_.clear();
    // Numbering is by position among all arguments, 1-based. Example: in "call X 5 &0", only ARG2
    // is printed and kept.
    for (size_t i = 0; i < c.values.size(); ++i) {
        if (!c.values[i].byRef) continue;
        out_.Line("  ARG" + std::to_string(i + 1) + " = " + FormatVariant(args[i]));
        // Stored from what the control wrote back through the reference, not from what the script
        // passed.
        Value& kept = lastRefs_[static_cast<int>(i + 1)];
        if (const int32_t* n = args[i].GetLongRef()) kept = Value::Number(*n);
        if (const std::string* s = args[i].GetStringRef()) kept = Value::String(*s);
    }
    return true;
}

bool Session::Expect(const Command& c, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    plat::DispParams none;
    plat::Variant v;
    if (!Invoke(*d, c.name, plat::DISPATCH_PROPERTYGET, none, &v, "expect " + c.name, err))
        return false;
    const Value& want = c.values[0];
    bool same = false;
    // Numbers are compared after conversion by ToLong; strings must be byte for byte equal, and a
    // non-string result never matches a string.
    if (want.kind == Value::Kind::Number) {
        int32_t n = 0;
        same = v.ToLong(&n) && n == want.number;
    } else {
        const std::string* s = v.GetString();
        same = s && *s == want.text;
    }
    if (!same) {
        auto nameOf = [&](int32_t n) { return PropertyName(*d, c.name, n); };
        out_.Line("expect " + c.name + ": got " + Show(v, nameOf) + ", expected " +
                  Show(ToVariant(want), nameOf));
        // A mismatch marks the run failed but returns true, so the script goes on.
        failed_ = true;
    }
    return true;
}

bool Session::Freeze(bool on, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    plat::DispParams a{plat::Variant(on)};
    // FreezeEvents goes by its fixed container dispatch id; the control's name table is not
    // consulted.
    HRESULT hr = d->ctrl.Invoke(kOleFreezeEvents, plat::DISPATCH_METHOD, a, nullptr);
    if (FAILED(hr)) {
        *err = std::string("freeze: ") + kavro::DescribeHresult(hr);
        return false;
    }
    return true;
}

bool Session::Wait(const Command& c) {
    DISPID id = 0;
    // Event ids 1 to 5 follow the order of kEventNames.
    for (DISPID i = 1; i <= 5; ++i) {
        if (c.name == kEventNames[i - 1]) id = i;
    }
    bool got = false;
    PumpUntil(
        [&] {
            // got latches, so once one event of this id is taken, no further one is consumed while
            // the pump finishes.
            if (!got) got = events_->Take(id);
            return got;
        },
        static_cast<DWORD>(c.number));
    if (!got) {
        out_.Line("wait " + c.name + ": timed out");
        failed_ = true;
    }
    return true;
}

// The device field holds the control socket path and the text field holds the control line.
bool Session::Sim(const Command& c, std::string* err) {
    std::string answer;
    if (!SimRequest(c.device, c.text, &answer, err)) {
        *err = "sim: " + *err;
        return false;
    }
    out_.Line("sim " + c.text + ": " + answer);
    // A refused control line fails the run as a failed expect does.
    if (answer.rfind("error", 0) == 0) failed_ = true;
    return true;
}

namespace {

// The test cards `hub card NAME` swipes: tracks 1 to 3, or the codes of failed tracks.
struct Card {
    const char* name;
    std::vector<std::string> tracks;
    std::vector<uint8_t> failed;
};
// Base 0 accepts decimal, 0x hex and leading-0 octal; the whole text must be consumed and fit in
// int32_t. Example: "0x1B" gives 27 and "12a" is rejected.
bool ParseInt(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Each card gives either track texts or per-track failure codes, never both; the names are the
// ones `hub card` accepts.
const Card kCards[] = {
    {"iso",
     {"%B4111111111111111^DOE/JOHN^2512101123400000000?", ";4111111111111111=25121011234?"},
     {}},
    {"bad-track2",
     {"%B4111111111111111^DOE/JOHN^2512101123400000000?", ";4111111111111111=2512X011234?"},
     {}},
    {"misread", {}, {0, 202, 0}},
};

}  // namespace

bool Session::Hub(const Command& c, std::string* err) {
    using wedge::hook::InjectResult;
    // Every running simulated hub gets the injection, and the counts are summed over all of them.
    const std::vector<std::string> hubs = wedge::hook::hub_client::Sockets();
    if (hubs.empty()) {
        *err = "hub: no simulated hub is running (KAVRO_HOOK=sim in the service's process)";
        return false;
    }
    std::function<InjectResult(const std::string&)> inject;
    // "key" injects one key code; every other subcommand builds a SimRecord of tracks and failure
    // codes.
    if (c.text == "key") {
        int32_t code = 0;
        if (!ParseInt(c.words[0], &code)) {
            *err = "hub: bad key code '" + c.words[0] + "'";
            return false;
        }
        inject = [code](const std::string& s) {
            return wedge::hook::hub_client::InjectKey(s, code);
        };
    } else {
        wedge::hook::SimRecord record;
        std::vector<std::string> tracks;
        std::vector<uint8_t> failed;
        // A missing card name reports the accepted names; when a name appears twice, the last
        // match would win.
        if (c.text == "card") {
            const Card* card = nullptr;
            for (const Card& k : kCards) {
                if (c.words[0] == k.name) card = &k;
            }
            if (card == nullptr) {
                *err = "hub: no test card '" + c.words[0] + "' (iso, bad-track2, misread)";
                return false;
            }
            tracks = card->tracks;
            failed = card->failed;
        } else if (c.text == "swipe") {
            tracks = c.words;
        } else {
            // Any other subcommand takes its words as per-track failure codes, each 0 to 255.
            // Example: "0 202" fails only the second track.
            for (const std::string& w : c.words) {
                int32_t code = 0;
                if (!ParseInt(w, &code) || code < 0 || code > 255) {
                    *err = "hub: bad read error code '" + w + "'";
                    return false;
                }
                failed.push_back(static_cast<uint8_t>(code));
            }
        }
        // Both lists must fit the record's kMsrFields slots before they are copied in by index.
        if (tracks.size() > static_cast<size_t>(kMsrFields) ||
            failed.size() > static_cast<size_t>(kMsrFields)) {
            *err = "hub: at most 8 tracks";
            return false;
        }
        for (size_t i = 0; i < tracks.size(); ++i) record.data[i] = tracks[i];
        for (size_t i = 0; i < failed.size(); ++i) record.failCode[i] = failed[i];
        // The record is captured by copy, so the same record goes to every hub.
        inject = [record](const std::string& s) {
            return wedge::hook::hub_client::Inject(s, record);
        };
    }
    int delivered = 0, dropped = 0;
    for (const std::string& s : hubs) {
        const InjectResult r = inject(s);
        delivered += r.delivered;
        dropped += r.dropped;
    }
    out_.Line("hub " + c.text + ": delivered " + std::to_string(delivered) + ", dropped " +
              std::to_string(dropped));
    return true;
}

// current_ is cleared by Close, so after a close this fails until Open or Use chooses a device.
Session::Device* Session::Current(std::string* err) {
    for (auto& d : devices_) {
        if (d->alias == current_) return d.get();
    }
    *err = "no device chosen (open one, or choose one with 'use ALIAS')";
    return nullptr;
}

// Looks the member up by name on every call, then invokes it with the given flags; the flags
// decide whether this is a method call, a property get or a property put.
bool Session::Invoke(Device& d, const std::string& member, uint16_t flags, plat::DispParams& args,
                     plat::Variant* result, const std::string& what, std::string* err) {
    DISPID id = 0;
    HRESULT hr = d.ctrl.GetId(member, &id);
    uint32_t argErr = 0;
    if (SUCCEEDED(hr)) hr = d.ctrl.get()->Invoke(id, flags, args, result, &argErr);
    if (SUCCEEDED(hr)) return true;
    *err = what + ": " + kavro::DescribeHresult(hr);
    // For a type mismatch, the control's argument index is reported 1-based, and only when it
    // falls within the argument count.
    if (hr == DISP_E_TYPEMISMATCH && argErr < args.size())
        *err += " in argument " + std::to_string(argErr + 1);
    return false;
}

// args is taken by value, so a brace list such as {c.number} can be passed directly.
bool Session::CallAndReport(const std::string& method, plat::DispParams args,
                            const std::string& what, std::string* err) {
    Device* d = Current(err);
    if (!d) return false;
    plat::Variant rc;
    if (!Invoke(*d, method, plat::DISPATCH_METHOD, args, &rc, what, err)) return false;
    std::string codes;
    if (!ResultCodes(*d, rc, what, &codes, err)) return false;
    out_.Line(what + ": " + codes);
    return true;
}

bool Session::ResultCodes(Device& d, const plat::Variant& rc, const std::string& what,
                          std::string* out, std::string* err) {
    plat::DispParams none;
    plat::Variant code = rc;
    // A call that returned a value reports it as the result code; otherwise the ResultCode
    // property is read.
    if (code.IsEmpty() && !Invoke(d, "ResultCode", plat::DISPATCH_PROPERTYGET, none, &code,
                                  what + ": ResultCode", err))
        return false;
    plat::Variant extended;
    if (!Invoke(d, "ResultCodeExtended", plat::DISPATCH_PROPERTYGET, none, &extended,
                what + ": ResultCodeExtended", err))
        return false;
    int32_t rcNumber = 0;
    // The extended code is named only when the result code is a number, since ExtendedCodeName
    // needs both.
    bool rcKnown = NumberOf(code, &rcNumber);
    *out = Show(code, kavro::ResultCodeName) + " " + Show(extended, [&](int32_t n) {
               return rcKnown ? kavro::ExtendedCodeName(d.deviceClass, rcNumber, n)
                              : std::string_view();
           });
    return true;
}

// Values print without names when names are off or when the value has no number.
std::string Session::Show(const plat::Variant& v, const NameOf& nameOf) const {
    int32_t n = 0;
    if (!names_ || !NumberOf(v, &n)) return FormatVariant(v);
    return FormatVariant(v) + NameSuffix(nameOf(n));
}

std::string_view Session::PropertyName(Device& d, const std::string& property, int32_t value) {
    if (!plat::EqualsNoCase(property, "ResultCodeExtended"))
        return kavro::PropertyValueName(d.deviceClass, property, value);
    plat::DispParams none;
    plat::Variant code;
    std::string ignored;
    int32_t rc = 0;
    // Any failure reading the current ResultCode leaves the extended code unnamed instead of
    // failing the command; its error text is dropped.
    if (!Invoke(d, "ResultCode", plat::DISPATCH_PROPERTYGET, none, &code, "", &ignored) ||
        !NumberOf(code, &rc))
        return {};
    return kavro::ExtendedCodeName(d.deviceClass, rc, value);
}

void Session::Unadvise(Device& d) {
    plat::DispParams a{d.cookie};
    // The result is not checked, since this also runs from the destructor, where a failure cannot
    // be reported.
    d.ctrl.Invoke(kOleUnadvise, plat::DISPATCH_METHOD, a, nullptr);
}

}  // namespace posctl
