// The daemon's device side (libevdev): the keyboard it grabs and the virtual keyboard
// (uinput) that types what is not a wedge burst.
#pragma once

#include <memory>
#include <string>

#include "wedge/hookd/server.h"

struct libevdev;
struct libevdev_uinput;

namespace wedge::hookd {

// A keyboard input device, grabbed for this process alone, its times on CLOCK_MONOTONIC.
class EvdevSource : public InputSource {
  public:
    // Null with `error` set when the device cannot be opened or grabbed.
    static std::unique_ptr<EvdevSource> Open(const std::string& path, std::string* error);
    ~EvdevSource() override;
    int Fd() const override { return fd_.Get(); }
    bool Read(std::vector<KeyEvent>* out) override;
    libevdev* Device() const { return dev_; }

  private:
    EvdevSource() = default;
    plat::UniqueFd fd_;
    libevdev* dev_ = nullptr;
};

// A virtual keyboard with the keys of `like`, through /dev/uinput.
class UinputSink : public TypingSink {
  public:
    static std::unique_ptr<UinputSink> Create(libevdev* like, std::string* error);
    ~UinputSink() override;
    void Emit(const std::vector<KeyEvent>& events) override;
    // The virtual keyboard's event node (/dev/input/eventN), when the kernel tells.
    std::string DevNode() const;

  private:
    UinputSink() = default;
    libevdev_uinput* uidev_ = nullptr;
};

}  // namespace wedge::hookd
