// The keylock service object of a keylock wired into the keyboard: the hook separates
// its keystrokes from typing and reports each movement as a position code.
//
// The keylock is shared, never claimed. Enabling starts the hook and raises one status
// update with the position; every movement to a code 1..PositionCount becomes a status
// update (the code as the hook gives it). WaitForKeylockChange blocks the calling thread
// with its window messages served, so events and calls from their handlers go on
// meanwhile; other threads' calls wait. The hook's "not moved" (-1) never becomes a
// position: the last known one stays.
//
// The device entry's "KeySequence" names which code is "KeyPosition1".."KeyPosition8";
// it serves the interactive check only.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "posframe/svcbase.h"
#include "wedge/hook/hook.h"

namespace wedge::keylock {

constexpr LONG kDioMove = -131;  // data: a position code, handled as one from the hook
constexpr int kMaxPositions = 8;

class CSolockCtrl : public CSvcBase {
  public:
    using HookFactory = std::function<std::unique_ptr<CHookDrv>()>;

    // hooks: makes the hook at each open (default: a CHookDrv on the backend the entry's
    // "HookBackend" names, or KAVRO_HOOK).
    explicit CSolockCtrl(HookFactory hooks = {});
    ~CSolockCtrl() override;

    static void Describe(plat::DispatchMap<CSolockCtrl>& m);

    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);
    LONG Close();
    LONG Claim(LONG timeout);
    LONG ReleaseDevice();  // "Release"
    LONG CheckHealth(LONG level);
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG WaitForKeylockChange(LONG position, LONG timeout);
    LONG GetPropertyNumber(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);

    static constexpr LONG kServiceObjectVersion = 1003004;

  protected:
    KAVRO_DISPATCH_TABLE(CSolockCtrl)
    // Events go whether or not the device is enabled.
    bool MayDeliver(const OposEvent&) const override { return true; }

  private:
    static void KeyMoved(void* ctx, void* record);
    // A position code from the hook or DirectIO.
    void OnPosition(int32_t code);
    // The hook's position; its "not moved" keeps the last known one.
    int32_t ReadHookPosition();
    // The name the interactive check shows for a code.
    std::string NameOf(int32_t code) const;
    void InteractiveCheck();
    // Back to the closed state's values.
    void Reset();

    HookFactory hooks_;
    std::unique_ptr<CHookDrv> hook_;
    bool running_ = false;
    LONG positionCount_ = 0;
    std::array<uint8_t, kMaxPositions> keySequence_{};
    std::array<std::string, kMaxPositions> names_;

    // Written by the hook's thread, read by the waits.
    std::atomic<int32_t> position_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<int32_t> wanted_{0};
    std::atomic<bool> reached_{false};
    std::atomic<bool> checkRunning_{false};
    std::atomic<bool> dialogUp_{false};
    std::atomic<bool> changeSeen_{false};
};

}  // namespace wedge::keylock
