// Dispatch tables, dispatch objects, drivers, event sources and function-built objects.
//
// No lock is held while a member, a sink or a caller's function runs: members may call
// back into the same object on the same thread.
#include "platform/automation/automation.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/sync/mutex.h"

namespace plat {

namespace {

// Changed with relaxed ordering because nothing else is ordered by it; only LiveObjects reads it.
std::atomic<long> g_liveObjects{0};

// Bytes are compared as unsigned and only 'A'..'Z' are folded, so high bytes must match exactly.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

// DispatchDriver id caches: short critical sections, never held during a call.
plat::Mutex g_driverCacheMu;

// bad_alloc becomes E_OUTOFMEMORY and any other std::exception E_FAIL; the HRESULT of a normal
// return passes through.
template <class F>
HRESULT GuardedCall(F&& fn) {
    // A member's exception must not unwind into a caller that expects an HRESULT.
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

}  // namespace

// ---- DispatchTable --------------------------------------------------------------

void DispatchTable::Add(DispatchEntry e) {
    // Empty names and any name (compared without case) or id already present throw logic_error
    // while the table is built, so Find and FindName each resolve to one entry.
    if (e.name.empty()) throw std::logic_error("dispatch table: entry without a name");
    for (const DispatchEntry& o : entries_) {
        if (EqualsNoCase(o.name, e.name))
            throw std::logic_error("dispatch table: duplicate name \"" + e.name + "\"");
        if (o.id == e.id)
            throw std::logic_error("dispatch table: duplicate id " + std::to_string(e.id) + " (\"" +
                                   o.name + "\" and \"" + e.name + "\")");
    }
    entries_.push_back(std::move(e));
}

const DispatchEntry* DispatchTable::Find(DISPID id) const {
    for (const DispatchEntry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

const DispatchEntry* DispatchTable::FindName(const std::string& name) const {
    for (const DispatchEntry& e : entries_)
        if (EqualsNoCase(e.name, name)) return &e;
    return nullptr;
}

HRESULT DispatchTable::GetIDsOfNames(const std::string& name, DISPID* id) const {
    if (!id) return E_POINTER;
    const DispatchEntry* e = FindName(name);
    *id = e ? e->id : DISPID_UNKNOWN;
    return e ? S_OK : DISP_E_UNKNOWNNAME;
}

// *result is cleared first so a failure leaves no stale value; a put is checked before a get, so
// flags carrying both PUT and GET bits are handled as a put.
HRESULT DispatchTable::Invoke(void* self, DISPID id, uint16_t flags, DispParams& args,
                              Variant* result, uint32_t* argErr) const {
    if (result) *result = Variant();
    const DispatchEntry* e = Find(id);
    if (!e) return DISP_E_MEMBERNOTFOUND;
    if (!e->isProperty) {
        if (!(flags & DISPATCH_METHOD) || !e->call) return DISP_E_MEMBERNOTFOUND;
        if (args.size() != e->argCount) return DISP_E_BADPARAMCOUNT;
        return GuardedCall([&] { return e->call(self, args, result, argErr); });
    }
    if (flags & DISPATCH_PROPERTYPUT) {
        if (!e->put) return CTL_E_SETNOTSUPPORTED;
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        HRESULT hr = GuardedCall([&] { return e->put(self, args[0]); });
        // A put has exactly one argument, so a type mismatch can only be argument 0.
        if (hr == DISP_E_TYPEMISMATCH && argErr) *argErr = 0;
        return hr;
    }
    // A get may come as PROPERTYGET or METHOD|PROPERTYGET (how callers read a value).
    if (!(flags & DISPATCH_PROPERTYGET) || !e->get) return DISP_E_MEMBERNOTFOUND;
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    return GuardedCall([&] { return e->get(self, result); });
}

// ---- DispatchObject -------------------------------------------------------------

DispatchObject::DispatchObject() {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

DispatchObject::~DispatchObject() {
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

long DispatchObject::LiveObjects() {
    return g_liveObjects.load();
}

// fetch_sub returns the count before the decrement, so left is the count after it; whichever
// thread reaches 0 deletes, and acq_rel orders the other threads' earlier use before that delete.
uint32_t DispatchObject::Release() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT DispatchObject::GetIDsOfNames(const std::string& name, DISPID* id) {
    return Table().GetIDsOfNames(name, id);
}

HRESULT DispatchObject::Invoke(DISPID id, uint16_t flags, DispParams& args, Variant* result,
                               uint32_t* argErr) {
    // Self() supplies the pointer the table's entries receive as self, the derived object rather
    // than this base.
    return Table().Invoke(Self(), id, flags, args, result, argErr);
}

// ---- DispatchDriver -------------------------------------------------------------

HRESULT DispatchDriver::GetId(const std::string& name, DISPID* id) {
    // The cache is searched under the global mutex, the object is asked with the lock released,
    // then the id is cached; failed lookups are not cached, so an unknown name is asked each time.
    if (!id) return E_POINTER;
    if (!p_) return E_POINTER;
    {
        plat::MutexLock lock(g_driverCacheMu);
        for (const auto& [n, cached] : ids_) {
            if (EqualsNoCase(n, name)) {
                *id = cached;
                return S_OK;
            }
        }
    }
    DISPID found = DISPID_UNKNOWN;
    HRESULT hr = p_->GetIDsOfNames(name, &found);
    if (FAILED(hr)) return hr;
    {
        plat::MutexLock lock(g_driverCacheMu);
        // The name is stored as the caller spelled it; later lookups match it without case.
        ids_.emplace_back(name, found);
    }
    *id = found;
    return S_OK;
}

HRESULT DispatchDriver::Invoke(DISPID id, uint16_t flags, DispParams& args, Variant* result) {
    if (!p_) return E_POINTER;
    return p_->Invoke(id, flags, args, result, nullptr);
}

// Call, GetProperty and PutProperty resolve the name through the cache, then invoke with
// DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT; no argErr is passed on.
HRESULT DispatchDriver::Call(const std::string& name, DispParams& args, Variant* result) {
    DISPID id = 0;
    HRESULT hr = GetId(name, &id);
    if (FAILED(hr)) return hr;
    return Invoke(id, DISPATCH_METHOD, args, result);
}

HRESULT DispatchDriver::GetProperty(const std::string& name, Variant* result) {
    DISPID id = 0;
    HRESULT hr = GetId(name, &id);
    if (FAILED(hr)) return hr;
    DispParams none;
    return Invoke(id, DISPATCH_PROPERTYGET, none, result);
}

HRESULT DispatchDriver::PutProperty(const std::string& name, const Variant& value) {
    DISPID id = 0;
    HRESULT hr = GetId(name, &id);
    if (FAILED(hr)) return hr;
    DispParams one{value};
    return Invoke(id, DISPATCH_PROPERTYPUT, one, nullptr);
}

// ---- EventSource ----------------------------------------------------------------

uint32_t EventSource::Advise(IDispatch* sink) {
    // 0 is reserved for a null sink: when the counter wraps it skips 0, so no real sink gets it.
    if (!sink) return 0;
    plat::MutexLock lock(mu_);
    uint32_t cookie = next_++;
    if (next_ == 0) next_ = 1;
    sinks_.emplace_back(cookie, ComPtr<>(sink));
    return cookie;
}

void EventSource::Unadvise(uint32_t cookie) {
    ComPtr<> dropped;  // released after the lock is let go: its destructor may call back
    plat::MutexLock lock(mu_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [&](const auto& s) { return s.first == cookie; });
    if (it == sinks_.end()) return;
    dropped = std::move(it->second);
    sinks_.erase(it);
}

// Sinks are copied under the lock and called without it, so a sink may Advise or Unadvise during
// Fire; the copy holds a reference to each sink through its call, and a sink advised during Fire
// first hears the next event.
HRESULT EventSource::Fire(DISPID id, DispParams& args) {
    std::vector<std::pair<uint32_t, ComPtr<>>> snapshot;
    {
        plat::MutexLock lock(mu_);
        snapshot = sinks_;
    }
    HRESULT first = S_OK;
    for (auto& [cookieOf, sink] : snapshot) {
        const uint32_t cookie = cookieOf;
        // A sink unadvised by an earlier one during this Fire gets no more events.
        bool still = false;
        {
            plat::MutexLock lock(mu_);
            still = std::any_of(sinks_.begin(), sinks_.end(),
                                [&](const auto& s) { return s.first == cookie; });
        }
        if (!still) continue;
        Variant ignored;
        HRESULT hr = sink->Invoke(id, DISPATCH_METHOD, args, &ignored, nullptr);
        // The first failure is kept, but the remaining sinks are still called.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

bool EventSource::HasSinks() const {
    plat::MutexLock lock(mu_);
    return !sinks_.empty();
}

// ---- LambdaDispatch -------------------------------------------------------------

LambdaDispatch::LambdaDispatch(Fn fn, std::vector<std::string> names)
    : fn_(std::move(fn)), names_(std::move(names)) {}

// Adopt takes over the object's starting reference, so the returned pointer holds the only one.
ComPtr<> LambdaDispatch::Create(Fn fn, std::vector<std::string> names) {
    return ComPtr<>::Adopt(new LambdaDispatch(std::move(fn), std::move(names)));
}

// Ids are 1-based positions in names, so the first name is 1; an unknown name sets DISPID_UNKNOWN.
HRESULT LambdaDispatch::GetIDsOfNames(const std::string& name, DISPID* id) {
    if (!id) return E_POINTER;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (EqualsNoCase(names_[i], name)) {
            *id = static_cast<DISPID>(i + 1);
            return S_OK;
        }
    }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// Every id reaches fn_, including ones no name maps to; argErr is not set.
HRESULT LambdaDispatch::Invoke(DISPID id, uint16_t flags, DispParams& args, Variant* result,
                               uint32_t* /*argErr*/) {
    if (result) *result = Variant();
    if (!fn_) return DISP_E_MEMBERNOTFOUND;
    return GuardedCall([&] { return fn_(id, flags, args, result); });
}

// One shared empty table, since this class answers GetIDsOfNames and Invoke itself.
const DispatchTable& LambdaDispatch::Table() const {
    static const DispatchTable empty;
    return empty;
}

}  // namespace plat
