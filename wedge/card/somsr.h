// The MSR service object of a card reader wired into the keyboard: the hook separates the
// reader's keystrokes from typing and delivers each swipe as a record of tracks, which
// the track parser (wedge/msr/parse.h) turns into the MSR properties.
//
// One swipe waits at a time: the hook's thread puts a record into the data slot (or a
// read error into the error slot) under the object's slot lock, as a copy; the data thread
// takes it, parses it and queues the DataEvent or ErrorEvent with what it found, and the
// delivery on the control's thread sets the properties. A second swipe while the first
// still waits is an overflow: an ErrorEvent 111, and both are lost.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "posframe/svcbase.h"
#include "wedge/hook/hook.h"
#include "wedge/msr/parse.h"

namespace wedge::card {

constexpr LONG kDioSwipe = -131;  // string: the tracks separated by "|"
constexpr size_t kMaxObjects = 32;

class CSomsrCtrl : public CSvcBase {
  public:
    using HookFactory = std::function<std::unique_ptr<CHookDrv>()>;

    // hooks: makes the hook at each open (default: a CHookDrv on the backend the entry's
    // "HookBackend" names, or KAVRO_HOOK).
    explicit CSomsrCtrl(HookFactory hooks = {});
    ~CSomsrCtrl() override;

    static void Describe(plat::DispatchMap<CSomsrCtrl>& m);

    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);
    LONG Close();
    LONG Claim(LONG timeout);
    LONG ReleaseDevice();  // "Release"
    LONG CheckHealth(LONG level);
    LONG ClearInput();
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG GetPropertyNumber(LONG pidx);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);

    static constexpr LONG kServiceObjectVersion = 1003004;

  protected:
    KAVRO_DISPATCH_TABLE(CSomsrCtrl)
    LONG DeliverEvent(const OposEvent& event, LONG* data, std::string* text,
                      LONG* response) override;
    // Data and input error events wait for DataEventEnabled only: AutoDisable turns the
    // device off before its swipe's event is delivered.
    bool MayDeliver(const OposEvent& ev) const override {
        if (ev.type == EVT_DATA || ev.type == EVT_ERROR) return m_bDataEventEnabled;
        return CSvcBase::MayDeliver(ev);
    }

  private:
    // A record the hook (or DirectIO) gave: its three tracks, or a read error, or an
    // overflow.
    struct Record {
        wedge::msr::RawTracks tracks;
        bool error = false;
    };
    static void OnData(void* ctx, void* record);
    static void OnError(void* ctx, void* record);
    // Takes a record into its slot when the device accepts input now.
    void Take(Record record);
    void DataThread();
    void Process(const Record& r);
    // Keeps the report a queued event shows at its delivery.
    void Remember(const wedge::msr::Report& report);
    // Starts the hook when claimed, enabled and no error waits, else stops it; false when
    // the hook refused.
    bool Reevaluate();
    void EmptySlots();
    bool ClaimedElsewhere() const;
    // The string properties as a set, to save and restore around a refused delivery.
    struct Strings {
        std::array<std::string, 3> tracks;
        wedge::msr::CardFields fields;
    };
    void Reset();
    void InteractiveCheck();

    HookFactory hooks_;
    std::unique_ptr<CHookDrv> hook_;
    bool slotInProcessList_ = false;

    // Settings from the registry.
    LONG capIso_ = 0, capJisOne_ = 0, capJisTwo_ = 0, decEncMode_ = 0;
    bool autoDisableSpecial_ = false, addSentinels_ = false;
    std::string dataPosition_;

    // Properties kept here (read under the object lock).
    std::atomic<bool> decodeData_{true}, parseDecodeData_{true};
    std::atomic<LONG> tracksToRead_{7}, errorReportingType_{0};
    Strings strings_;

    // Shared with the hook's thread and the data thread.
    std::mutex slotMu_;
    std::condition_variable slotCv_;
    std::optional<Record> dataSlot_;
    std::optional<Record> errorSlot_;
    std::deque<wedge::msr::Report> pending_;  // what each queued event shows, oldest first
    std::atomic<bool> accepting_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> errorHold_{false};  // the hook stays stopped until the error is delivered
    std::atomic<bool> checking_{false};   // the interactive check's dialog is up
    std::optional<std::array<std::string, 3>> checkSwipe_;
    std::atomic<bool> stopThread_{false};
    std::thread dataThread_;
};

}  // namespace wedge::card
