// The LineDisplay service object: a customer display reached over the USB printer's
// display pipe. It keeps the whole screen in memory (text windows, screen.h; an optional
// bitmap window, graphic_window.h) and sends each visible change as a small command,
// every one behind the select prefix 1B 3D 02, through the output routine (sender.h).
//
// Threads and locks: dispatch methods run under the object lock (m_csObject). Each text
// window has its own lock and a worker thread for slow text and marquees. The output
// lock (the sender's) serialises every send. Order: object lock, window lock, blink
// lock, output lock; the window order list's lock is innermost. The port driver's
// threads call OutputDataComplete and PortError, which touch only the sender's atomics.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "posframe/svcbase.h"
#include "printer/disp/display_window.h"
#include "printer/disp/graphic_window.h"
#include "printer/disp/sender.h"
#include "printer/ptr/outcome.h"
#include "printer/shared/port_registration.h"

class SharedPort;
namespace printer {
class CPrinterApp;
}

// The DirectIO commands of the display.
constexpr LONG kDispDirectIOSettings = -88127;
constexpr LONG kDispDirectIOGraphicWindow = 2;
constexpr LONG kDispDirectIOBitmap = 3;

// What the model name (the device entry's name, or its "Model" value) says the display is.
struct DisplayModel {
    std::string name;
    LONG capCharacterSet = 10;
    LONG capDescriptors = 0;
    LONG deviceDescriptors = 0;
    LONG rows = 2;
    LONG columns = 20;
    LONG characterMode = 101;
    std::string characterSetList;
    bool graphics = false;  // the bitmap window and DirectIO 2 and 3
    bool settingsDialog = false;
    bool characterModeChoice = false;  // the settings dialog may change CharacterMode
};
// `characterMode` is the entry's "CharacterMode" (used by the models that have one).
DisplayModel LookUpDisplayModel(const std::string& name, DWORD characterMode);

class CSodispCtrl : public CSvcBase, public disp::WindowHost {
  public:
    static constexpr int kWindows = 4;  // DeviceWindows
    static constexpr int kDescriptors = 20;
    static constexpr LONG kServiceObjectVersion = 1014001;

    explicit CSodispCtrl(printer::CPrinterApp& app);
    ~CSodispCtrl() override;

    static void Describe(plat::DispatchMap<CSodispCtrl>& m);

    // --- Dispatch surface ---
    LONG OpenService(const std::string& deviceClass, const std::string& deviceName, IDispatch* co);
    LONG Close();
    LONG Claim(LONG timeout);
    LONG ReleaseDevice();  // "Release"
    LONG CheckHealth(LONG level);
    LONG DirectIO(LONG command, LONG* data, std::string* text);
    LONG GetPropertyNumber(LONG pidx);
    std::string GetPropertyString(LONG pidx);
    void SetPropertyNumber(LONG pidx, LONG number);
    void SetPropertyString(LONG pidx, const std::string& text);
    LONG COFreezeEvents(LONG freeze);
    LONG ClearDescriptors();
    LONG SetDescriptor(LONG descriptor, LONG attribute);
    LONG ClearText();
    LONG DisplayText(const std::string& data, LONG attribute);
    LONG DisplayTextAt(LONG row, LONG column, const std::string& data, LONG attribute);
    LONG ScrollText(LONG direction, LONG units);
    LONG CreateWindow(LONG viewportRow, LONG viewportColumn, LONG viewportHeight,
                      LONG viewportWidth, LONG windowHeight, LONG windowWidth);
    LONG DestroyWindow();
    LONG RefreshWindow(LONG window);

    // --- Port driver callbacks ---
    void DataUpdate(const BYTE*, LONG) override {}  // the display sends nothing that counts
    void OutputDataComplete(LONG tag) override { sender_.Completed(tag); }
    void PortError(LONG tag) override { sender_.Failed(tag); }

    KAVRO_DISPATCH_TABLE(CSodispCtrl)

    using Outcome = printer::Outcome;

    LONG Result(Outcome o) { return SetResult(o.rc, o.rcx); }
    Outcome EnableCheck() const;
    disp::Size DeviceSize() const { return {model_.rows, model_.columns}; }
    disp::DoubleByte Rule() const;
    bool GraphicExists() const { return graphicIndex_.load() != 0; }
    disp::DisplayWindow* Window(LONG index) const;
    disp::DisplayWindow* Current() const { return Window(currentWindow_); }
    bool CurrentIsGraphic() const { return GraphicExists() && currentWindow_ == graphicIndex_; }

    // --- Sending (sodisp_output.cpp) ---
    // One command: the prefix, the text layer select while a graphic window exists
    // (`textLayer`), then `body`.
    Outcome Command(const std::string& body, bool textLayer = true,
                    DWORD msPerByte = disp::DisplaySender::kMsPerByte);
    // The blink command an attribute calls for under a marquee type.
    Outcome Blink(LONG attribute, LONG marqueeType);
    Outcome SendBrightness(LONG value);
    Outcome SendCharacterSet(LONG codePage);
    Outcome InitializeDevice();
    void MoveToFront(LONG index);
    void RemoveFromOrder(LONG index);
    std::vector<LONG> Order() const;

    // --- Text windows (sodisp_text.cpp) ---
    // The viewport repaint of `w`, sent; w's lock held.
    Outcome Repaint(disp::DisplayWindow& w) REQUIRES(w.lock);
    // Lays `bytes` into `w` at its cursor and sends the result; the content is restored
    // when the send fails. w's lock held.
    Outcome Write(disp::DisplayWindow& w, const std::string& bytes, LONG marqueeType)
        REQUIRES(w.lock);
    // DisplayText and DisplayTextAt after their own checks.
    Outcome WriteText(disp::DisplayWindow& w, const std::string& data, LONG attribute,
                      LONG attributeError, bool at, LONG row, LONG column);
    std::string DeviceBytes(const std::string& data, Outcome* o, LONG decodeError);
    Outcome HealthText(const std::string& line);
    Outcome SetMarqueeType(disp::DisplayWindow& w, LONG type);
    // Writes queued slow text of `w` into its buffer at once (no send).
    void FinishSlowTextQuietly(disp::DisplayWindow& w) REQUIRES(w.lock);
    void StopMarquee(disp::DisplayWindow& w) REQUIRES(w.lock);
    void StartRun(disp::DisplayWindow& w) REQUIRES(w.lock);
    Outcome SetWindowProperty(LONG pidx, LONG value);

    // --- Workers (WindowHost) ---
    void WorkerStep(disp::DisplayWindow& w) override;
    Outcome SlowStep(disp::DisplayWindow& w, bool all) REQUIRES(w.lock);

    // --- Lifecycle (sodisp.cpp) ---
    void SetEnabled(bool on);
    void DeleteWindows();

    // --- Graphic window (sodisp_graphic.cpp) ---
    Outcome CreateGraphicWindow(const disp::Viewport& view, disp::Size window);
    Outcome GraphicText(const std::string& data, LONG attribute, LONG attributeError, bool at,
                        LONG row, LONG column);
    Outcome RegisterBitmap(LONG number, const std::string& file);
    Outcome RefreshGraphic();
    Outcome ClearGraphic();
    Outcome DestroyGraphic();

    // --- Dialogs (sodisp_dialogs.cpp) ---
    Outcome SettingsDialog();

    printer::CPrinterApp& app_;
    SharedPort* shared_ = nullptr;
    PortRegistration port_;
    disp::DisplaySender sender_;
    DisplayModel model_;

    // Object lock.
    std::array<std::unique_ptr<disp::DisplayWindow>, kWindows + 1> windows_;
    std::unique_ptr<disp::GraphicWindow> graphic_;
    std::atomic<LONG> graphicIndex_{0};
    bool graphicRequest_ = false;
    std::atomic<LONG> currentWindow_{0};
    LONG previousWindow_ = 0;
    std::atomic<LONG> characterSet_{437};
    LONG brightness_ = 100;
    std::array<LONG, kDescriptors> descriptors_{};
    bool reinitNeeded_ = false;

    // Blink state: requested by the application, active on the device, and the last
    // brightness sent (below 20 the display is blanked and blinking is not sent).
    plat::Mutex blinkLock_ ACQUIRED_BEFORE(sender_.lock);
    bool blinkRequested_ GUARDED_BY(blinkLock_) = false;
    bool blinkActive_ GUARDED_BY(blinkLock_) = false;
    LONG lastBrightness_ GUARDED_BY(blinkLock_) = 100;
    std::atomic<bool> doubleByte_{false};

    mutable plat::Mutex orderLock_;
    std::vector<LONG> order_ GUARDED_BY(orderLock_);  // most recently shown first
};
