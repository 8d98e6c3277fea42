// A stand-in control for the posctl tests, "PosctlTest.Control": it answers Open, Claim
// and a few properties the way a control does and fires events into the container's sink,
// either at once (FireTest KIND VALUE) or from a posted window message, that is when the
// calling thread next dispatches (PostTest KIND VALUE). While the container has its events
// frozen, events are held and posted again when it thaws. An ErrorEvent carries the
// ErrorExtended property as its extended code; FailTest RC RCX answers with those codes.
#include <deque>
#include <utility>

#include "platform/automation/classes.h"
#include "platform/window/window.h"

namespace {

// Every method stores one of these through Result, where the ResultCode property reads it back.
enum : int32_t {
    kSuccess = 0,
    kClosed = 101,
    kNotClaimed = 103,
    kIllegal = 106,
    kNoExist = 109,
    kRetry = 11,  // the ErrorResponse offered with every ErrorEvent
    kLocusInput = 2,
};
// Carries the event kind in wParam and its value in lParam.
constexpr UINT kMsgEvent = WM_APP + 1;

class FakeControl : public plat::Dispatchable<FakeControl> {
  public:
    // Posted events reach Fire only through this window's procedure, so they fire when the
    // creating thread next dispatches messages, not inside the call that posted them.
    FakeControl() {
        window_ = CreateHiddenWindow([this](HWND, UINT msg, WPARAM kind, LPARAM value) -> LRESULT {
            if (msg == kMsgEvent) Fire(static_cast<int32_t>(kind), static_cast<int32_t>(value));
            return 0;
        });
    }
    ~FakeControl() override { DestroyWindow(window_); }

    // Members with a setter are writable properties, the others read-only; the three Ole methods
    // follow the WithId calls placed before them.
    static void Describe(plat::DispatchMap<FakeControl>& m) {
        m.Method("Open", &FakeControl::Open)
            .Method("Close", &FakeControl::Close)
            .Method("Claim", &FakeControl::Claim)
            .Method("Release", &FakeControl::ReleaseDevice)
            .Method("DirectIO", &FakeControl::DirectIO)
            .Method("FireTest", &FakeControl::FireTest)
            .Method("PostTest", &FakeControl::PostTest)
            .Method("FailTest", &FakeControl::FailTest)
            .Property("ResultCode", &FakeControl::GetResultCode)
            .Property("ResultCodeExtended", &FakeControl::GetResultCodeExtended)
            .Property("Claimed", &FakeControl::GetClaimed)
            .Property("DeviceEnabled", &FakeControl::GetDeviceEnabled,
                      &FakeControl::SetDeviceEnabled)
            .Property("DeviceName", &FakeControl::GetDeviceName)
            .Property("Text", &FakeControl::GetText, &FakeControl::SetText)
            .Property("LastResponse", &FakeControl::GetLastResponse)
            .Property("ErrorExtended", &FakeControl::GetErrorExtended,
                      &FakeControl::SetErrorExtended)
            .WithId(-1000)
            .Method("OleAdvise", &FakeControl::OleAdvise)
            .WithId(-1001)
            .Method("OleUnadvise", &FakeControl::OleUnadvise)
            .WithId(-1002)
            .Method("OleFreezeEvents", &FakeControl::OleFreezeEvents);
    }

    // A second Open fails with kIllegal, and the name "Missing" gives kNoExist; any other name is
    // kept for DeviceName.
    int32_t Open(const std::string& name) {
        if (open_) return Result(kIllegal);
        if (name == "Missing") return Result(kNoExist);
        open_ = true;
        name_ = name;
        return Result(kSuccess);
    }
    // Close clears the claim and DeviceEnabled but keeps the device name.
    int32_t Close() {
        if (!open_) return Result(kClosed);
        open_ = claimed_ = false;
        enabled_ = 0;
        return Result(kSuccess);
    }
    // The timeout is ignored; any open control can be claimed, even again while claimed.
    int32_t Claim(int32_t) {
        if (!open_) return Result(kClosed);
        claimed_ = true;
        return Result(kSuccess);
    }
    // Checks only the claim, not whether the control is open.
    int32_t ReleaseDevice() {
        if (!claimed_) return Result(kNotClaimed);
        claimed_ = false;
        return Result(kSuccess);
    }
    // Doubles *data, appends "!" to *text; the extended result is the command.
    int32_t DirectIO(int32_t command, int32_t* data, std::string* text) {
        *data *= 2;
        *text += "!";
        // For example command 7 with data 3 and text "a" leaves data 6, text "a!" and
        // ResultCodeExtended 7.
        return Result(kSuccess, command);
    }
    // Unless events are frozen, the sink has run before FireTest returns.
    int32_t FireTest(int32_t kind, int32_t value) {
        Fire(kind, value);
        return Result(kSuccess);
    }
    // Returns before the event fires; the window procedure fires it later.
    int32_t PostTest(int32_t kind, int32_t value) {
        PostMessage(window_, kMsgEvent, static_cast<WPARAM>(kind), value);
        return Result(kSuccess);
    }
    // Answers with the result codes it is given.
    int32_t FailTest(int32_t rc, int32_t rcx) { return Result(rc, rcx); }

    // Getters never call Result, so reading a property leaves ResultCode as the last operation set
    // it.
    int32_t GetResultCode() { return rc_; }
    int32_t GetResultCodeExtended() { return rcx_; }
    int32_t GetClaimed() { return claimed_ ? 1 : 0; }
    int32_t GetDeviceEnabled() { return enabled_; }
    // When not claimed the value is left unchanged and the failure shows only in ResultCode.
    void SetDeviceEnabled(int32_t v) {
        if (!claimed_) {
            Result(kNotClaimed);
            return;
        }
        enabled_ = v;
        Result(kSuccess);
    }
    std::string GetDeviceName() { return name_; }
    std::string GetText() { return text_; }
    void SetText(const std::string& v) {
        text_ = v;
        Result(kSuccess);
    }
    // The response the sink left in the last ErrorEvent, kRetry when it did not change it.
    int32_t GetLastResponse() { return lastResponse_; }
    int32_t GetErrorExtended() { return errorExtended_; }
    void SetErrorExtended(int32_t v) {
        errorExtended_ = v;
        Result(kSuccess);
    }

    // The cookie returns as an int32 and comes back the same way to OleUnadvise.
    int32_t OleAdvise(plat::IDispatch* sink) { return static_cast<int32_t>(events_.Advise(sink)); }
    void OleUnadvise(int32_t cookie) { events_.Unadvise(static_cast<uint32_t>(cookie)); }
    // Held events are posted in their order rather than fired, so they reach the sink only at the
    // next dispatch after the thaw.
    void OleFreezeEvents(bool freeze) {
        frozen_ = freeze;
        if (freeze) return;
        for (auto [kind, value] : held_)
            PostMessage(window_, kMsgEvent, static_cast<WPARAM>(kind), value);
        held_.clear();
    }

  private:
    // Returns rc so each method's return value matches ResultCode.
    int32_t Result(int32_t rc, int32_t rcx = 0) {
        rc_ = rc;
        rcx_ = rcx;
        return rc;
    }

    // Event ids 1..5: DataEvent, DirectIOEvent, ErrorEvent, OutputCompleteEvent,
    // StatusUpdateEvent.
    void Fire(int32_t kind, int32_t value) {
        // Any kind is held as it is; nothing reaches the sink until the thaw.
        if (frozen_) {
            held_.emplace_back(kind, value);
            return;
        }
        // These locals are passed by reference in the argument list, so the sink may change them;
        // the text holds four bytes, among them a NUL, which tests whether a string passes whole.
        int32_t data = value * 2;
        std::string text("io\0\x1b", 4);
        int32_t response = kRetry;
        plat::DispParams args;
        // Kind 2 sends three arguments and kind 3 four; every other kind, including ids outside
        // 1..5, sends only the value.
        switch (kind) {
            case 2:
                args = {value, &data, &text};
                break;
            case 3:
                args = {value, errorExtended_, kLocusInput, &response};
                break;
            default:
                args = {value};
                break;
        }
        events_.Fire(kind, args);
        // Read only after Fire has returned, so it holds what the sink wrote into the reference.
        if (kind == 3) lastResponse_ = response;
    }

    HWND window_ = 0;
    plat::EventSource events_;
    bool open_ = false, claimed_ = false, frozen_ = false;
    int32_t enabled_ = 0, rc_ = 0, rcx_ = 0, lastResponse_ = 0, errorExtended_ = 0;
    std::string name_, text_;
    // Kind and value pairs kept while frozen, emptied when thawed.
    std::deque<std::pair<int32_t, int32_t>> held_;
};

plat::ComModule g_module;

// Registration runs during static initialization, before the module is asked for a class; the
// factory lambda returns a new FakeControl for each instance.
const bool g_registered = [] {
    plat::CLSID clsid;
    plat::GuidFromString("{5B2E7C41-0D3A-4E8F-A1B6-00000000C701}", &clsid);
    g_module.Add({"PosctlTest.Control", clsid, "posctl test control",
                  [] { return new FakeControl; }, false, "", ""});
    return true;
}();

}  // namespace

// Exposes g_module and its registered class to whoever loads this module.
KAVRO_SERVER_EXPORTS(g_module)
