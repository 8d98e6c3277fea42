// Benchmark environment: a registry and IPC prefix of the run's own, with the generic
// controls and the test service object registered and a device entry "Bench"; and the
// application side of a benchmark, a control with its event sink.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "controls/frame/control.h"
#include "platform/automation/classes.h"
#include "platform/registry/registry.h"
#include "platform/section/own_prefix.h"
#include "platform/window/window.h"

namespace benchenv {

inline std::string LibPath(const std::string& name) {
    // Benchmarks run from the build tree: bin/ beside lib/.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::filesystem::path bin = n > 0 ? std::filesystem::path(self).parent_path() : ".";
    return (bin.parent_path() / "lib" / ("lib" + name + ".so")).string();
}

class Setup {
  public:
    Setup() {
        dir_ = std::filesystem::temp_directory_path() / ("kavro-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        plat::reg::SetStorePath((dir_ / "registry.reg").string());
        plat::UseOwnIpcPrefix("kavro-bench-" + std::to_string(getpid()));
        for (const char* lib : {"opos_generic", "kavro_testso", "SOKAVROL"}) {
            plat::RegisterServerLibrary(LibPath(lib));
        }
        plat::reg::SetString(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Bench", "",
            "KavroTest.SO");
    }
    ~Setup() {
        plat::reg::SetStorePath("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::filesystem::path dir_;
};

// A control created by ProgID; its events go to `onEvent` with their DISPID (1 data,
// 2 DirectIO, 3 error, 4 output complete, 5 status update) on the thread that dispatches.
class App {
  public:
    App(const std::string& progId, std::function<void(DISPID)> onEvent)
        : onEvent_(std::move(onEvent)) {
        plat::ComPtr<> c;
        if (plat::CreateObject(progId, c.put()) != S_OK) return;
        ctrl.Attach(c.get());
        sink_ = plat::LambdaDispatch::Create(
            [this](DISPID id, uint16_t, plat::DispParams&, plat::Variant*) {
                onEvent_(id);
                return S_OK;
            });
        plat::DispParams a{sink_.get()};
        plat::Variant r;
        ok_ = ctrl.Invoke(kDispOleAdvise, plat::DISPATCH_METHOD, a, &r) == S_OK;
    }
    ~App() {
        if (ok_) Call("Close");
    }
    bool ok() const { return ok_; }

    LONG Call(const std::string& method, plat::DispParams args = {}) {
        plat::Variant r;
        ctrl.Call(method, args, &r);
        int32_t rc = -1;
        r.ToLong(&rc);
        return rc;
    }
    LONG Number(const std::string& prop) {
        plat::Variant v;
        ctrl.GetProperty(prop, &v);
        int32_t n = -1;
        v.ToLong(&n);
        return n;
    }
    void Put(const std::string& prop, int32_t value) { ctrl.PutProperty(prop, value); }

    plat::DispatchDriver ctrl;

  private:
    std::function<void(DISPID)> onEvent_;
    plat::ComPtr<> sink_;
    bool ok_ = false;
};

}  // namespace benchenv
