// The package's C++ interface for applications: devices opened by class and name, typed
// methods and properties with their OPOS names, results as values, events as callbacks
// delivered on the application's thread, and an event-loop thread for applications that
// have no message loop of their own. docs/api.md tells how to use it.
//
// Naming: a method keeps its OPOS name and arguments (PrintNormal(station, data)); a
// property P is read with P() and, when writable, written with SetP(value), which answers
// the Result the write left (ResultCode and ResultCodeExtended after it). BOOL properties
// are bool, long properties int32_t, BSTR properties std::string (bytes, NUL-safe).
// By-reference arguments are references (DirectIO's data and text are written back).
//
// Threads: a device belongs to the thread that opened it. Its methods and properties are
// called on that thread, and its event handlers run there, while the thread dispatches
// messages: in Pump/PumpUntil, and inside calls that wait (Open, Claim, synchronous
// output). Calls from another thread answer OPOS_E_ILLEGAL without reaching the device.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#ifndef KAVRO_API
#define KAVRO_API __attribute__((visibility("default")))
#endif

namespace kavro {

// The outcome of a call: the device's ResultCode and ResultCodeExtended, their names, and,
// when the call could not reach the device at all (its control cannot be created, a member
// the control lacks), the automation error behind it and a message.
class KAVRO_API Result {
  public:
    Result() = default;  // OPOS_SUCCESS
    // `deviceClass` ("POSPrinter", ...) names extended codes; it must outlive the Result
    // (a string literal).
    Result(int32_t resultCode, int32_t resultCodeExtended, const char* deviceClass = "");
    // A call that did not reach the device: `resultCode` (OPOS_E_NOSERVICE when the control
    // cannot be created or lacks the member, OPOS_E_ILLEGAL on another thread), the
    // automation error (an HRESULT) and what failed.
    static Result NotReached(int32_t resultCode, int32_t automationError, std::string message,
                             const char* deviceClass = "");

    bool ok() const { return code_ == 0 && automationError_ == 0; }
    explicit operator bool() const { return ok(); }

    int32_t ResultCode() const { return code_; }
    int32_t ResultCodeExtended() const { return extended_; }
    std::string_view ResultCodeName() const;  // "OPOS_E_NOEXIST", "OPOS_OR_FAILEDOPEN"; ""
    std::string_view ExtendedName() const;    // "OPOS_EPTR_COVER_OPEN"; "" when none
    int32_t AutomationError() const { return automationError_; }  // 0 when it reached
    const std::string& Message() const { return message_; }
    std::string_view DeviceClass() const { return deviceClass_; }

    // "OPOS_SUCCESS (0)", "OPOS_E_EXTENDED (114), OPOS_EPTR_REC_EMPTY (203)",
    // "OPOS_E_NOSERVICE (104): cannot create OPOS.MSR: 0x80040154 (class not registered)".
    std::string ToString() const;

  private:
    int32_t code_ = 0;
    int32_t extended_ = 0;
    int32_t automationError_ = 0;
    std::string message_;
    const char* deviceClass_ = "";
};

// ---- Events ----
// Each handler gets the event's arguments under their OPOS names; by-reference arguments
// are references the handler may change (ErrorResponse, DirectIO's Data and String).

struct DataEvent {
    int32_t Status;
};

struct DirectIOEvent {
    int32_t EventNumber;
    int32_t& Data;
    std::string& String;
};

struct ErrorEvent {
    int32_t ResultCode;
    int32_t ResultCodeExtended;
    int32_t ErrorLocus;      // OPOS_EL_OUTPUT, OPOS_EL_INPUT, OPOS_EL_INPUT_DATA
    int32_t& ErrorResponse;  // offered by the service; set OPOS_ER_RETRY, _CLEAR, ...
    const char* deviceClass;
    // The error as a Result, with its names.
    Result AsResult() const { return Result(ResultCode, ResultCodeExtended, deviceClass); }
};

struct OutputCompleteEvent {
    int32_t OutputID;
};

struct StatusUpdateEvent {
    int32_t Status;               // the event's Data argument
    std::string_view StatusName;  // "PTR_SUE_COVER_OPEN", "OPOS_SUE_POWER_ONLINE"; "" unknown
};

// ---- Devices ----

enum class DeviceClassId { POSPrinter, CashDrawer, MICR, LineDisplay, MSR, Keylock, HardTotals };

namespace detail {
// One argument of a method call; by-reference arguments point at the caller's variables.
struct Arg {
    enum class Kind { Long, Bool, String, LongRef, StringRef } kind;
    int32_t number = 0;
    const std::string* text = nullptr;
    int32_t* numberRef = nullptr;
    std::string* textRef = nullptr;

    Arg(int32_t v) : kind(Kind::Long), number(v) {}  // NOLINT: implicit by design
    Arg(bool v) : kind(Kind::Bool), number(v ? 1 : 0) {}
    Arg(const std::string& s) : kind(Kind::String), text(&s) {}
    Arg(int32_t* p) : kind(Kind::LongRef), numberRef(p) {}
    Arg(std::string* p) : kind(Kind::StringRef), textRef(p) {}
};
}  // namespace detail

// What every device class has: opening, claiming, health, DirectIO, the event handlers.
// The classes below (POSPrinter, CashDrawer, ...) add their methods and properties.
// Movable, not copyable: a device moves with its control and handlers, and the object
// moved from is left empty (its calls answer OPOS_E_CLOSED). Destroying or assigning over
// an open device closes it.
class KAVRO_API Device {
  public:
    Device(Device&&) noexcept;
    Device& operator=(Device&&) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device();

    // Creates the class's control, connects the event handlers and opens the device entry
    // `deviceName`. A failure leaves the control in place so that its properties can be
    // read; Close() or destroying the device lets it go.
    Result Open(const std::string& deviceName);
    // Closes the device and lets the control go (OPOS_E_CLOSED when it was never opened).
    Result Close();
    // Claim and Release, under both of the standard's names.
    Result Claim(int32_t timeout);
    Result ClaimDevice(int32_t timeout) { return Claim(timeout); }
    Result Release();
    Result ReleaseDevice() { return Release(); }
    Result CheckHealth(int32_t level);
    Result DirectIO(int32_t command, int32_t& data, std::string& text);

    // Event handlers, replacing the earlier one of the kind; an empty function removes it.
    // They run on the device's thread. An exception a handler throws is kept and rethrown
    // by the next Pump or PumpUntil on that thread; the event counts as delivered.
    void OnDataEvent(std::function<void(const DataEvent&)> handler);
    void OnDirectIOEvent(std::function<void(DirectIOEvent&)> handler);
    void OnErrorEvent(std::function<void(ErrorEvent&)> handler);
    void OnOutputCompleteEvent(std::function<void(const OutputCompleteEvent&)> handler);
    void OnStatusUpdateEvent(std::function<void(const StatusUpdateEvent&)> handler);

    // The control exists (Open was called and Close was not) and its Open succeeded.
    bool IsOpen() const;
    const char* DeviceClass() const;  // "POSPrinter", "HardTotals", ...
    const char* ProgID() const;       // "OPOS.POSPrinter", "OPOS.Totals", ...

  protected:
    explicit Device(DeviceClassId id);

    // Calls a method of the control by name: its result, then ResultCodeExtended.
    Result CallMethod(const char* method, std::initializer_list<detail::Arg> args);
    // Property reads: 0, false or "" when there is no control or on another thread.
    int32_t GetNumber(const char* property) const;
    bool GetBool(const char* property) const { return GetNumber(property) != 0; }
    std::string GetString(const char* property) const;
    // Property writes: ResultCode and ResultCodeExtended after the write.
    Result SetNumber(const char* property, int32_t value);
    Result SetString(const char* property, const std::string& value);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- The pump ----
// Events reach a device's handlers only while the thread that opened it dispatches
// messages. `ms` is milliseconds on the process clock; kForever waits without limit.
constexpr int32_t kForever = -1;

// Dispatches the calling thread's messages for `ms` milliseconds.
KAVRO_API void Pump(int32_t ms);
// Dispatches until `done()` holds (checked after every message, and every few ms) or `ms`
// passed; returns done()'s last value.
KAVRO_API bool PumpUntil(const std::function<bool()>& done, int32_t ms);
// Dispatches the messages waiting now and returns how many ran; never waits.
KAVRO_API int PumpPending();

// A thread of its own that dispatches messages without end, for applications without a
// loop: open, use and close devices on it through Call and Post, and their events arrive
// there. Handlers and posted work run one at a time on the loop's thread; a call that
// waits there (Claim, synchronous printing, Call from a handler) still dispatches events.
// Never block the loop's thread waiting for another thread that is itself inside Call.
class KAVRO_API EventLoop {
  public:
    // The thread runs once the constructor returns. A handler that throws on the loop's
    // thread (where no Pump rethrows) has its exception passed to `onHandlerError` there;
    // without one, what it says goes to standard error.
    explicit EventLoop(std::function<void(std::exception_ptr)> onHandlerError = {});
    // Runs the work posted before it, then ends the thread. Close the loop's devices first
    // (in a Call); never destroy the loop from its own thread.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs `fn` on the loop's thread and waits for it; answers what it returned and
    // rethrows what it threw. On the loop's thread itself `fn` runs at once. After the
    // loop began to stop, throws std::future_error (broken_promise).
    template <class F>
    std::invoke_result_t<F&> Call(F fn) {
        using R = std::invoke_result_t<F&>;
        if (IsLoopThread()) return fn();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        std::future<R> done = task->get_future();
        Post([task] { (*task)(); });  // a task dropped unrun breaks its promise
        return done.get();
    }
    // Queues `fn` to run on the loop's thread; false (and `fn` dropped) once it stops.
    bool Post(std::function<void()> fn);
    bool IsLoopThread() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the thread
};

}  // namespace kavro

#include "pos_devices.h"  // the device classes, generated
