// Variant: the automation value. A dispatch pointer inside holds one reference.
#include <utility>

#include "platform/ascii.h"
#include "platform/automation/automation.h"

namespace plat {

// Holds one automation value in a std::variant whose index vt() maps to a VARTYPE, with index 0
// reported as VT_EMPTY. The DispBox alternative owns one reference: the constructors and copy
// AddRef it, the destructor and move assignment Release it, and a move hands the reference over,
// leaving the source empty. ToLong also accepts a bool as TRUE or FALSE, and ToBool treats any
// nonzero long as true.
Variant::Variant(IDispatch* d) : v_(DispBox{d}) {
    if (d) d->AddRef();
}

Variant::Variant(const Variant& o) : v_(o.v_) {
    if (IDispatch* d = GetDispatch()) d->AddRef();
}

Variant::Variant(Variant&& o) noexcept : v_(std::move(o.v_)) {
    // Emptying the source stops its destructor from releasing the reference that this Variant now
    // owns.
    o.v_ = std::monostate{};
}

Variant& Variant::operator=(const Variant& o) {
    // Copies into a temporary, which adds one reference, then moves it in, so the old value is
    // released by move assignment.
    if (this != &o) *this = Variant(o);
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    if (this == &o) return *this;
    // The old value is released last, so a destructor it triggers sees this Variant
    // already holding the new value.
    IDispatch* old = GetDispatch();
    v_ = std::move(o.v_);
    o.v_ = std::monostate{};
    if (old) old->Release();
    return *this;
}

Variant::~Variant() {
    if (IDispatch* d = GetDispatch()) d->Release();
}

VARTYPE Variant::vt() const {
    switch (v_.index()) {
        case 1:
            return VT_I4;
        case 2:
            return VT_BOOL;
        case 3:
            return VT_BSTR;
        case 4:
            // Indexes 4 and 5 point at the caller's storage, so they report VT_BYREF combined with
            // the base type.
            return static_cast<VARTYPE>(VT_BYREF | VT_I4);
        case 5:
            return static_cast<VARTYPE>(VT_BYREF | VT_BSTR);
        case 6:
            return VT_DISPATCH;
        default:
            return VT_EMPTY;
    }
}

bool Variant::GetBool(bool* out) const {
    const BoolBox* b = std::get_if<BoolBox>(&v_);
    if (!b) return false;
    *out = b->b;
    return true;
}

int32_t* Variant::GetLongRef() const {
    const auto* p = std::get_if<int32_t*>(&v_);
    return p ? *p : nullptr;
}

std::string* Variant::GetStringRef() const {
    const auto* p = std::get_if<std::string*>(&v_);
    return p ? *p : nullptr;
}

IDispatch* Variant::GetDispatch() const {
    const DispBox* d = std::get_if<DispBox>(&v_);
    return d ? d->p : nullptr;
}

bool Variant::ToLong(int32_t* out) const {
    if (const int32_t* l = GetLong()) {
        *out = *l;
        return true;
    }
    if (const BoolBox* b = std::get_if<BoolBox>(&v_)) {
        *out = b->b ? TRUE : FALSE;
        return true;
    }
    return false;
}

bool Variant::ToBool(bool* out) const {
    if (GetBool(out)) return true;
    if (const int32_t* l = GetLong()) {
        *out = *l != 0;
        return true;
    }
    return false;
}

std::string Variant::ToString() const {
    switch (v_.index()) {
        case 1:
            return std::to_string(std::get<int32_t>(v_));
        case 2:
            return std::get<BoolBox>(v_).b ? "TRUE" : "FALSE";
        case 3:
            return QuoteBytes(std::get<std::string>(v_), HexCase::kUpper);
        case 4: {
            const int32_t* p = std::get<int32_t*>(v_);
            // A null by-reference pointer prints as "&<null>" and is never dereferenced.
            return p ? "&" + std::to_string(*p) : "&<null>";
        }
        case 5: {
            const std::string* p = std::get<std::string*>(v_);
            if (!p) return "&<null>";
            return "&" + QuoteBytes(*p, HexCase::kUpper);
        }
        case 6:
            return GetDispatch() ? "<dispatch>" : "<null dispatch>";
        default:
            return "<empty>";
    }
}

}  // namespace plat
