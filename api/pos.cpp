// The typed interface over the automation layer: a device is its class's control, created
// by ProgID and driven by name through a dispatch driver; a sink advised to the control
// turns its events into calls of the handlers.
#include "api/kavro/pos.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

#include "include/opos.h"
#include "names/names.h"
#include "platform/automation/automation.h"
#include "platform/automation/classes.h"
#include "platform/sync/mutex.h"
#include "platform/window/window.h"

namespace kavro {

namespace {

// The container members every control offers (fixed dispatch ids of the control frame).
constexpr DISPID kOleAdvise = -1000;
constexpr DISPID kOleUnadvise = -1001;

enum EventKind { kNone, kData, kDirectIO, kError, kOutputComplete, kStatusUpdate };

struct ClassEntry {
    const char* deviceClass;
    const char* progId;
    // The event kind of each dispatch id the control fires (index = id - 1): the generic
    // controls fire 1..5 in the standard order, the others only the events they have.
    EventKind events[5];
};

// Indexed by DeviceClassId.
constexpr ClassEntry kClasses[] = {
    {"POSPrinter", "OPOS.POSPrinter", {kData, kDirectIO, kError, kOutputComplete, kStatusUpdate}},
    {"CashDrawer", "OPOS.CashDrawer", {kData, kDirectIO, kError, kOutputComplete, kStatusUpdate}},
    {"MICR", "OPOS.MICR", {kData, kDirectIO, kError, kOutputComplete, kStatusUpdate}},
    {"LineDisplay", "OPOS.LineDisplay", {kData, kDirectIO, kError, kOutputComplete, kStatusUpdate}},
    {"MSR", "OPOS.MSR", {kData, kDirectIO, kError, kStatusUpdate, kNone}},
    {"Keylock", "OPOS.Keylock", {kDirectIO, kStatusUpdate, kNone, kNone, kNone}},
    {"HardTotals", "OPOS.Totals", {kDirectIO, kStatusUpdate, kNone, kNone, kNone}},
};

// The first exception a handler of this thread threw, until a pump rethrows it.
thread_local std::exception_ptr t_handlerError;
// On an event loop's thread: where its handlers' exceptions go at once.
thread_local const std::function<void(std::exception_ptr)>* t_handlerErrorSink = nullptr;

void RethrowHandlerError() {
    if (std::exception_ptr e = std::exchange(t_handlerError, nullptr)) std::rethrow_exception(e);
}

DWORD PumpMs(int32_t ms) {
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

// The handlers of one device, shared with its sink: the control may hold the sink a little
// longer than the device holds the control.
struct Handlers {
    explicit Handlers(const ClassEntry& c) : cls(c) {}
    const ClassEntry& cls;
    plat::Mutex mu;  // handlers may be replaced while the device's thread delivers
    std::function<void(const DataEvent&)> data GUARDED_BY(mu);
    std::function<void(DirectIOEvent&)> directIO GUARDED_BY(mu);
    std::function<void(ErrorEvent&)> error GUARDED_BY(mu);
    std::function<void(const OutputCompleteEvent&)> outputComplete GUARDED_BY(mu);
    std::function<void(const StatusUpdateEvent&)> statusUpdate GUARDED_BY(mu);

    // A copy of one handler, called after the lock is let go (it may replace handlers).
    template <class F>
    F Get(F Handlers::*handler) {
        plat::MutexLock lock(mu);
        return this->*handler;
    }
};

int32_t LongArg(const plat::DispParams& args, size_t i) {
    int32_t n = 0;
    if (i >= args.size()) return 0;
    if (int32_t* p = args[i].GetLongRef()) return *p;
    args[i].ToLong(&n);
    return n;
}

// A by-reference long argument: the caller's variable, or `local` when it came by value.
int32_t& LongRef(plat::DispParams& args, size_t i, int32_t& local) {
    local = LongArg(args, i);
    if (i < args.size() && args[i].GetLongRef()) return *args[i].GetLongRef();
    return local;
}

std::string& StringRef(plat::DispParams& args, size_t i, std::string& local) {
    if (i < args.size()) {
        if (std::string* p = args[i].GetStringRef()) return *p;
        if (const std::string* s = args[i].GetString()) local = *s;
    }
    return local;
}

// Calls the handler of the event the control fired. Exceptions stop here: they must not
// unwind through the control and the service, which hold state across the call.
void Deliver(Handlers& h, DISPID id, plat::DispParams& args) {
    const EventKind kind = id >= 1 && id <= 5 ? h.cls.events[id - 1] : kNone;
    try {
        switch (kind) {
            case kNone:
                return;
            case kData: {
                const auto fn = h.Get(&Handlers::data);
                if (fn) fn(DataEvent{LongArg(args, 0)});
                return;
            }
            case kDirectIO: {
                const auto fn = h.Get(&Handlers::directIO);
                int32_t data = 0;
                std::string text;
                DirectIOEvent e{LongArg(args, 0), LongRef(args, 1, data), StringRef(args, 2, text)};
                if (fn) fn(e);
                return;
            }
            case kError: {
                const auto fn = h.Get(&Handlers::error);
                int32_t response = 0;
                ErrorEvent e{LongArg(args, 0), LongArg(args, 1), LongArg(args, 2),
                             LongRef(args, 3, response), h.cls.deviceClass};
                if (fn) fn(e);
                return;
            }
            case kOutputComplete: {
                const auto fn = h.Get(&Handlers::outputComplete);
                if (fn) fn(OutputCompleteEvent{LongArg(args, 0)});
                return;
            }
            case kStatusUpdate: {
                const auto fn = h.Get(&Handlers::statusUpdate);
                const int32_t status = LongArg(args, 0);
                if (fn) fn(StatusUpdateEvent{status, StatusUpdateName(h.cls.deviceClass, status)});
                return;
            }
        }
    } catch (...) {
        if (t_handlerErrorSink)
            (*t_handlerErrorSink)(std::current_exception());
        else if (!t_handlerError)
            t_handlerError = std::current_exception();
    }
}

plat::ComPtr<> CreateSink(std::shared_ptr<Handlers> handlers) {
    return plat::LambdaDispatch::Create(
        [handlers](DISPID id, uint16_t, plat::DispParams& args, plat::Variant*) {
            Deliver(*handlers, id, args);
            return S_OK;
        });
}

}  // namespace

// ---- Result ----

Result::Result(int32_t resultCode, int32_t resultCodeExtended, const char* deviceClass)
    : code_(resultCode), extended_(resultCodeExtended), deviceClass_(deviceClass) {}

Result Result::NotReached(int32_t resultCode, int32_t automationError, std::string message,
                          const char* deviceClass) {
    Result r(resultCode, 0, deviceClass);
    r.automationError_ = automationError;
    r.message_ = std::move(message);
    return r;
}

std::string_view Result::ResultCodeName() const {
    return kavro::OpenResultName(code_);  // the result codes, and the open results of Open
}

std::string_view Result::ExtendedName() const {
    return kavro::ExtendedCodeName(deviceClass_, code_, extended_);
}

std::string Result::ToString() const {
    auto named = [](std::string_view name, int32_t value) {
        std::string n = name.empty() ? std::string("?") : std::string(name);
        return n + " (" + std::to_string(value) + ")";
    };
    std::string s = named(ResultCodeName(), code_);
    if (extended_ != 0) s += ", " + named(ExtendedName(), extended_);
    if (!message_.empty()) s += ": " + message_;
    return s;
}

// ---- Device ----

struct Device::Impl {
    explicit Impl(const ClassEntry& c) : cls(c), handlers(std::make_shared<Handlers>(c)) {}

    const ClassEntry& cls;
    std::shared_ptr<Handlers> handlers;
    plat::DispatchDriver ctrl;  // the control, from Open until Close lets it go
    int32_t cookie = 0;
    bool open = false;
    std::thread::id owner;  // the thread that created the control

    // Why a call cannot go to the control now: there is none, or this is another thread.
    std::optional<Result> Refusal() const {
        if (!ctrl) return Result(OPOS_E_CLOSED, 0, cls.deviceClass);
        if (std::this_thread::get_id() != owner)
            return Result::NotReached(OPOS_E_ILLEGAL, RPC_E_WRONG_THREAD,
                                      DescribeHresult(RPC_E_WRONG_THREAD), cls.deviceClass);
        return std::nullopt;
    }

    int32_t Number(const char* property) {
        plat::Variant v;
        int32_t n = 0;
        if (SUCCEEDED(ctrl.GetProperty(property, &v))) v.ToLong(&n);
        return n;
    }

    // The result of a call that returned `hr` and `rc`: rc when the member answered a
    // number, else the ResultCode property; then ResultCodeExtended.
    Result Finish(HRESULT hr, const plat::Variant& rc, const char* what) {
        if (FAILED(hr))
            return Result::NotReached(OPOS_E_NOSERVICE, hr,
                                      std::string(what) + ": " + DescribeHresult(hr),
                                      cls.deviceClass);
        int32_t code = 0;
        if (!rc.ToLong(&code)) code = Number("ResultCode");
        return Result(code, Number("ResultCodeExtended"), cls.deviceClass);
    }

    // Disconnects the sink and lets the control go (closing it when it is still open).
    void Drop() {
        if (!ctrl) return;
        plat::DispParams a{cookie};
        ctrl.Invoke(kOleUnadvise, plat::DISPATCH_METHOD, a, nullptr);
        ctrl.Release();
        open = false;
        owner = {};
    }
};

Device::Device(DeviceClassId id)
    : impl_(std::make_unique<Impl>(kClasses[static_cast<size_t>(id)])) {}

Device::Device(Device&&) noexcept = default;

Device& Device::operator=(Device&& other) noexcept {
    if (this != &other) {
        if (impl_) {
            if (impl_->open) Close();
            impl_->Drop();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Device::~Device() {
    if (!impl_) return;
    if (impl_->open) Close();
    impl_->Drop();
}

Result Device::Open(const std::string& deviceName) {
    if (!impl_) return Result(OPOS_E_CLOSED, 0);
    Impl& d = *impl_;
    if (d.ctrl) {
        if (std::optional<Result> refused = d.Refusal()) return *refused;
    } else {
        plat::IDispatch* raw = nullptr;
        HRESULT hr = plat::CreateObject(d.cls.progId, &raw);
        if (FAILED(hr) || !raw) {
            std::string what = std::string("cannot create ") + d.cls.progId + ": ";
            what += DescribeHresult(FAILED(hr) ? hr : E_FAIL);
            if (hr == CO_E_DLLNOTFOUND) what += ": " + plat::DlErrorText();
            return Result::NotReached(OPOS_E_NOSERVICE, FAILED(hr) ? hr : E_FAIL, what,
                                      d.cls.deviceClass);
        }
        d.ctrl.Attach(plat::ComPtr<>::Adopt(raw).get());
        d.owner = std::this_thread::get_id();
        plat::ComPtr<> sink = CreateSink(d.handlers);
        plat::DispParams advise{sink.get()};
        plat::Variant cookie;
        hr = d.ctrl.Invoke(kOleAdvise, plat::DISPATCH_METHOD, advise, &cookie);
        if (FAILED(hr)) {
            d.ctrl.Release();
            d.owner = {};
            return Result::NotReached(OPOS_E_NOSERVICE, hr, "OleAdvise: " + DescribeHresult(hr),
                                      d.cls.deviceClass);
        }
        cookie.ToLong(&d.cookie);
    }
    plat::DispParams args{deviceName};
    plat::Variant rc;
    Result r = d.Finish(d.ctrl.Call("Open", args, &rc), rc, "Open");
    d.open = d.open || r.ok();
    return r;
}

Result Device::Close() {
    if (!impl_) return Result(OPOS_E_CLOSED, 0);
    Impl& d = *impl_;
    if (std::optional<Result> refused = d.Refusal()) return *refused;
    plat::DispParams none;
    plat::Variant rc;
    Result r = d.Finish(d.ctrl.Call("Close", none, &rc), rc, "Close");
    // A close that failed with the device still open (a release the port did not let go)
    // keeps the control, so that Close can be tried again.
    if (r.ok() || d.Number("State") == OPOS_S_CLOSED) d.Drop();
    return r;
}

Result Device::Claim(int32_t timeout) {
    return CallMethod("Claim", {timeout});
}

Result Device::Release() {
    return CallMethod("Release", {});
}

Result Device::CheckHealth(int32_t level) {
    return CallMethod("CheckHealth", {level});
}

Result Device::DirectIO(int32_t command, int32_t& data, std::string& text) {
    return CallMethod("DirectIO", {command, &data, &text});
}

void Device::OnDataEvent(std::function<void(const DataEvent&)> handler) {
    if (!impl_) return;
    plat::MutexLock lock(impl_->handlers->mu);
    impl_->handlers->data = std::move(handler);
}

void Device::OnDirectIOEvent(std::function<void(DirectIOEvent&)> handler) {
    if (!impl_) return;
    plat::MutexLock lock(impl_->handlers->mu);
    impl_->handlers->directIO = std::move(handler);
}

void Device::OnErrorEvent(std::function<void(ErrorEvent&)> handler) {
    if (!impl_) return;
    plat::MutexLock lock(impl_->handlers->mu);
    impl_->handlers->error = std::move(handler);
}

void Device::OnOutputCompleteEvent(std::function<void(const OutputCompleteEvent&)> handler) {
    if (!impl_) return;
    plat::MutexLock lock(impl_->handlers->mu);
    impl_->handlers->outputComplete = std::move(handler);
}

void Device::OnStatusUpdateEvent(std::function<void(const StatusUpdateEvent&)> handler) {
    if (!impl_) return;
    plat::MutexLock lock(impl_->handlers->mu);
    impl_->handlers->statusUpdate = std::move(handler);
}

bool Device::IsOpen() const {
    return impl_ && impl_->open;
}

const char* Device::DeviceClass() const {
    return impl_ ? impl_->cls.deviceClass : "";
}

const char* Device::ProgID() const {
    return impl_ ? impl_->cls.progId : "";
}

Result Device::CallMethod(const char* method, std::initializer_list<detail::Arg> args) {
    if (!impl_) return Result(OPOS_E_CLOSED, 0);
    Impl& d = *impl_;
    if (std::optional<Result> refused = d.Refusal()) return *refused;
    plat::DispParams params;
    params.reserve(args.size());
    for (const detail::Arg& a : args) {
        switch (a.kind) {
            case detail::Arg::Kind::Long:
                params.emplace_back(a.number);
                break;
            case detail::Arg::Kind::Bool:
                params.emplace_back(a.number != 0);
                break;
            case detail::Arg::Kind::String:
                params.emplace_back(*a.text);
                break;
            case detail::Arg::Kind::LongRef:
                params.emplace_back(a.numberRef);
                break;
            case detail::Arg::Kind::StringRef:
                params.emplace_back(a.textRef);
                break;
        }
    }
    plat::Variant rc;
    return d.Finish(d.ctrl.Call(method, params, &rc), rc, method);
}

int32_t Device::GetNumber(const char* property) const {
    if (!impl_ || impl_->Refusal()) return 0;
    return impl_->Number(property);
}

std::string Device::GetString(const char* property) const {
    if (!impl_ || impl_->Refusal()) return {};
    plat::Variant v;
    if (FAILED(impl_->ctrl.GetProperty(property, &v)) || !v.GetString()) return {};
    return *v.GetString();
}

Result Device::SetNumber(const char* property, int32_t value) {
    if (!impl_) return Result(OPOS_E_CLOSED, 0);
    Impl& d = *impl_;
    if (std::optional<Result> refused = d.Refusal()) return *refused;
    return d.Finish(d.ctrl.PutProperty(property, plat::Variant(value)), plat::Variant(), property);
}

Result Device::SetString(const char* property, const std::string& value) {
    if (!impl_) return Result(OPOS_E_CLOSED, 0);
    Impl& d = *impl_;
    if (std::optional<Result> refused = d.Refusal()) return *refused;
    return d.Finish(d.ctrl.PutProperty(property, plat::Variant(value)), plat::Variant(), property);
}

// ---- The pump ----

void Pump(int32_t ms) {
    ::PumpUntil([] { return t_handlerError != nullptr; }, PumpMs(ms));
    RethrowHandlerError();
}

bool PumpUntil(const std::function<bool()>& done, int32_t ms) {
    bool held = false;
    ::PumpUntil([&] { return t_handlerError != nullptr || (held = done()); }, PumpMs(ms));
    RethrowHandlerError();
    return held;
}

int PumpPending() {
    const int n = ::PumpMessages();
    RethrowHandlerError();
    return n;
}

// ---- EventLoop ----

namespace {
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;

// Says what a handler's exception says, for loops without a handler of their own.
void ReportHandlerError(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        std::fprintf(stderr, "kavro::EventLoop: an event handler threw: %s\n", x.what());
    } catch (...) {
        std::fprintf(stderr, "kavro::EventLoop: an event handler threw\n");
    }
}
}  // namespace

struct EventLoop::Impl {
    explicit Impl(std::function<void(std::exception_ptr)> onError)
        : onHandlerError(onError ? std::move(onError) : ReportHandlerError) {}

    std::function<void(std::exception_ptr)> onHandlerError;
    std::thread thread;
    std::thread::id id;
    HWND hwnd = 0;
    plat::Mutex mu;
    std::deque<std::function<void()>> tasks GUARDED_BY(mu);
    bool wakePosted GUARDED_BY(mu) = false;  // a kRunTasks is on its way
    bool stopping GUARDED_BY(mu) = false;

    // Runs the queued work, one task at a time; work queued meanwhile runs too.
    void RunTasks() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                plat::MutexLock lock(mu);
                wakePosted = false;
                batch.swap(tasks);
            }
            if (batch.empty()) return;
            for (auto& task : batch) RunOne(task);
        }
    }
    // Posted work must not throw: it would unwind through the message dispatch.
    static void RunOne(std::function<void()>& task) noexcept { task(); }

    void Main(std::promise<void>& ready) {
        id = std::this_thread::get_id();
        t_handlerErrorSink = &onHandlerError;
        hwnd = CreateHiddenWindow([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == kRunTasks) RunTasks();
            if (msg == kStop) {
                RunTasks();
                PostQuitMessage(0);
            }
            return 0;
        });
        ready.set_value();
        RunMessageLoop();
        DestroyWindow(hwnd);
        std::deque<std::function<void()>> dropped;  // their promises break outside the lock
        plat::MutexLock lock(mu);
        dropped.swap(tasks);
    }
};

EventLoop::EventLoop(std::function<void(std::exception_ptr)> onHandlerError)
    : impl_(std::make_shared<Impl>(std::move(onHandlerError))) {
    std::promise<void> ready;
    std::shared_ptr<Impl> loop = impl_;
    impl_->thread = std::thread([loop, &ready] { loop->Main(ready); });
    ready.get_future().wait();
}

EventLoop::~EventLoop() {
    {
        plat::MutexLock lock(impl_->mu);
        impl_->stopping = true;
    }
    if (IsLoopThread()) {
        // Destroyed by its own work: the loop ends after this dispatch; the thread keeps
        // its state alive until then.
        PostQuitMessage(0);
        impl_->thread.detach();
        return;
    }
    SendMessage(impl_->hwnd, kStop, 0, 0);
    impl_->thread.join();
}

bool EventLoop::Post(std::function<void()> fn) {
    bool wake = false;
    {
        plat::MutexLock lock(impl_->mu);
        if (impl_->stopping) return false;
        impl_->tasks.push_back(std::move(fn));
        wake = !impl_->wakePosted;
        impl_->wakePosted = true;
    }
    if (wake && !::PostMessage(impl_->hwnd, kRunTasks, 0, 0)) {
        plat::MutexLock lock(impl_->mu);
        impl_->wakePosted = false;  // the next Post tries again
    }
    return true;
}

bool EventLoop::IsLoopThread() const {
    return std::this_thread::get_id() == impl_->id;
}

}  // namespace kavro
