// A control object for service tests: the callbacks a service object makes (SOData,
// SODirectIO, SOError, SOOutputComplete, SOStatusUpdate) and ControlObjectVersion (a 1.3
// control). Each callback goes to the test's handler with its name and arguments; the
// answer is 0 (delivered) unless the handler sets another.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"

namespace testenv {

class FakeControl {
  public:
    using Handler =
        std::function<void(const std::string& name, plat::DispParams& args, plat::Variant* r)>;

    explicit FakeControl(Handler handler = {}) : handler_(std::move(handler)) {
        disp = plat::LambdaDispatch::Create(
            [this](DISPID id, uint16_t, plat::DispParams& args, plat::Variant* r) -> HRESULT {
                const std::string& name = kNames[static_cast<size_t>(id - 1)];
                if (name == "ControlObjectVersion") {
                    *r = plat::Variant(int32_t{1003000});
                    return S_OK;
                }
                *r = plat::Variant(int32_t{0});
                if (handler_) handler_(name, args, r);
                return S_OK;
            },
            kNames);
    }
    FakeControl(const FakeControl&) = delete;
    FakeControl& operator=(const FakeControl&) = delete;

    plat::ComPtr<> disp;

  private:
    static inline const std::vector<std::string> kNames{"SOData",         "SODirectIO",
                                                        "SOError",        "SOOutputComplete",
                                                        "SOStatusUpdate", "ControlObjectVersion"};
    Handler handler_;
};

// A control that records the DirectIO events it is given: (event number, data).
class DirectIoControl : public FakeControl {
  public:
    DirectIoControl()
        : FakeControl([this](const std::string& name, plat::DispParams& args, plat::Variant*) {
              if (name != "SODirectIO" || args.size() < 2) return;
              int32_t number = 0, data = 0;
              args[0].ToLong(&number);
              if (int32_t* ref = args[1].GetLongRef()) {
                  data = *ref;
              } else {
                  args[1].ToLong(&data);
              }
              std::lock_guard<std::mutex> g(lock_);
              events_.emplace_back(number, data);
          }) {}
    std::vector<std::pair<int32_t, int32_t>> Events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<int32_t, int32_t>> events_;
};

}  // namespace testenv
