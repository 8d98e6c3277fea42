// The test service object as its tests reach it: the library the control loaded, the last
// object it made, and the methods the object offers tests beside its service interface
// (events to raise, properties to set inside it, the log of the calls it received).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/automation/automation.h"
#include "tests/support/testenv.h"

namespace testso {

struct TestSO {
    // The library when a control has loaded it, else null.
    static void* Lib() {
        return dlopen(testenv::LibPath("kavro_testso").c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    static plat::ComPtr<> Last() {
        auto fn = reinterpret_cast<plat::IDispatch* (*)()>(dlsym(Lib(), "KavroTestSO_Last"));
        return plat::ComPtr<>::Adopt(fn());
    }
    static void Forget() { reinterpret_cast<void (*)()>(dlsym(Lib(), "KavroTestSO_Forget"))(); }
    static long Destroyed() {
        return reinterpret_cast<long (*)()>(dlsym(Lib(), "KavroTestSO_Destroyed"))();
    }
    // Calls a method of the last object; its LONG result.
    static int32_t Call(const std::string& method, plat::DispParams args = {}) {
        plat::DispatchDriver so(Last().get());
        plat::Variant r;
        EXPECT_EQ(so.Call(method, args, &r), S_OK) << method;
        int32_t n = -1;
        r.ToLong(&n);
        return n;
    }
    // Queues an event of kind 1..5 (data, DirectIO, error, output complete, status).
    static void Raise(int32_t kind, int32_t p1, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0,
                      const std::string& text = "") {
        Call("RaiseEvent", {kind, p1, p2, p3, p4, text});
    }
    // Sets a property inside the service, as the device would.
    static void Number(int32_t pidx, int32_t value) { Call("SetNumber", {pidx, value}); }
    static void String(int32_t pidx, const std::string& value) { Call("SetString", {pidx, value}); }
    // Every call the object received, one a line.
    static std::string CallLog() {
        plat::DispatchDriver so(Last().get());
        plat::Variant r;
        plat::DispParams none;
        so.Call("CallLog", none, &r);
        return r.GetString() ? *r.GetString() : "";
    }
};

// The calls the service received since the last look, one a line.
class CallLog {
  public:
    std::string Since() {
        const std::string all = TestSO::CallLog();
        const std::string fresh = all.size() >= seen_ ? all.substr(seen_) : all;
        seen_ = all.size();
        return fresh;
    }

  private:
    size_t seen_ = 0;
};

}  // namespace testso
