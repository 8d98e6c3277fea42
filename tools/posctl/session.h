// The posctl interpreter: the open devices (controls created by ProgID, with the event
// sink advised) and the commands run on them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"
#include "tools/posctl/events.h"
#include "tools/posctl/script.h"

namespace posctl {

// The control ProgID of a device class (ASCII case ignored): POSCTL_CONTROL_<CLASS>
// (class in upper case) when set, else the package's control. Empty when unknown.
std::string ControlProgId(const std::string& deviceClass);

class Session {
  public:
    // `out` lives as long as the program. With `names`, printed codes get the names of
    // their constants beside them (`--numbers` turns that off).
    Session(Output& out, bool names);
    ~Session();  // releases every device still open
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one command. False with *err on a script error (the script stops there).
    bool Run(const Command& c, std::string* err);
    // An expect or a wait failed (the script went on).
    bool Failed() const { return failed_; }

  private:
    struct Device {
        std::string alias;
        std::string deviceClass;  // the package's spelling when it is one of its classes
        plat::DispatchDriver ctrl;
        plat::ComPtr<> sink;  // advised to ctrl; tells the events which class fired them
        int32_t cookie = 0;
    };
    using NameOf = std::function<std::string_view(int32_t)>;

    bool Open(const Command& c, std::string* err);
    bool Close(std::string* err);
    bool Get(const Command& c, std::string* err);
    bool Set(const Command& c, std::string* err);
    bool Call(const Command& c, std::string* err);
    bool Expect(const Command& c, std::string* err);
    bool Freeze(bool on, std::string* err);
    bool Wait(const Command& c);
    // Sends a control line to a simulator's control socket and prints its answer.
    bool Sim(const Command& c, std::string* err);
    bool Hub(const Command& c, std::string* err);

    Device* Current(std::string* err);
    // Invokes a member by name; on failure *err = "WHAT: 0x... (meaning)".
    bool Invoke(Device& d, const std::string& member, uint16_t flags, plat::DispParams& args,
                plat::Variant* result, const std::string& what, std::string* err);
    // Calls a method and prints "WHAT: RC RCX".
    bool CallAndReport(const std::string& method, plat::DispParams args, const std::string& what,
                       std::string* err);
    // "RC RCX": `rc` when the call returned a number, else the ResultCode property, then
    // the ResultCodeExtended property.
    bool ResultCodes(Device& d, const plat::Variant& rc, const std::string& what, std::string* out,
                     std::string* err);
    void Unadvise(Device& d);
    // `v` as printed, with the name `nameOf` gives its number beside it when names are on.
    std::string Show(const plat::Variant& v, const NameOf& nameOf) const;
    // The name of a value of `property` on `d` (ResultCodeExtended named beside the
    // ResultCode the control holds now).
    std::string_view PropertyName(Device& d, const std::string& property, int32_t value);

    Output& out_;
    const bool names_;
    std::shared_ptr<EventPrinter> events_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::string current_;            // alias of the device lines act on
    std::map<int, Value> lastRefs_;  // $ARGn: the latest call with by-reference arguments'
    bool failed_ = false;
};

}  // namespace posctl
