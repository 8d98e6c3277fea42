// The pages of the printer's "Device Specific Settings" sheet, as models of their
// controls (platform/ui/sheet.h). Each page reads what it shows from the device entry or
// the printer service and commits in Confirm; Cancel commits nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/sheet.h"
#include "platform/wintypes.h"
#include "printer/setup/announciator.h"
#include "printer/setup/device_entry.h"

namespace printer::setup {

// The caption of the pages' message boxes.
inline constexpr const char* kBoxCaption = "POS Printer";

// "Settings": the five flags of the entry's "Settings" value.
class SettingsPage : public plat::PropertyPage {
  public:
    enum Id { kAssumeComplete = 1001, kErrorIndependent, kCompatible, kReverseFeed, kLedBlink };
    struct Inputs {
        DWORD settings = 0;        // the settings word in force
        bool compatible = false;   // "CapPtrElse" bit 14: compatible mode can be detected
        bool reverseFeed = false;  // bit 18: eject direction
        bool ledBlink = false;     // bit 4: LED blink option
        int compatibleAnswer = 0;  // of the latest Claim: 0 not asked, 1 on, 2 off
        bool syncType3 = false;    // "SyncType" 3
    };
    SettingsPage(DeviceEntry& entry, PrinterOps& ops, const Inputs& in);

    std::string Title() const override { return "Settings"; }
    std::vector<plat::Control> Controls() const override;
    void OnClick(int id) override;
    void Confirm() override;

  private:
    struct Box {
        int id;
        const char* caption;
        DWORD flag;
        bool enabled = false, checked = false;
    };
    DeviceEntry& entry_;
    PrinterOps& ops_;
    Inputs in_;
    std::vector<Box> boxes_;
};

// "Firmware Settings": the receipt paper width (58 or 80 mm) in the printer's memory
// switch 8.
class FirmwarePage : public plat::PropertyPage {
  public:
    enum Id { kWidth58 = 1101 };
    explicit FirmwarePage(PrinterOps& ops) : ops_(ops) {}

    std::string Title() const override { return "Firmware Settings"; }
    void Init() override;
    std::vector<plat::Control> Controls() const override;
    void OnClick(int id) override;
    void Confirm() override;

  private:
    PrinterOps& ops_;
    bool enabled_ = false;
    bool checked_ = false;
    bool written_ = false;  // the width the printer has now: checked or not
};

// "Announciator": the buzzer and LED settings of each error type.
class AnnounciatorPage : public plat::PropertyPage {
  public:
    enum Id {
        kErrorType = 1201,
        kPattern,
        kRepetitions,
        kRepeatTime,
        kRed,
        kGreen,
        kLed,
        kLedRepetitions,
        kLedTime,
    };
    explicit AnnounciatorPage(DeviceEntry& entry) : entry_(entry) {}

    // Reads the records: 0 when at least one was read, else OPOS_E_ILLEGAL.
    LONG Load();
    const std::vector<AnnounciatorRecord>& Records() const { return records_; }

    std::string Title() const override { return "Announciator"; }
    void Init() override;
    std::vector<plat::Control> Controls() const override;
    void OnClick(int id) override;
    void OnSelect(int id, int index) override;
    void OnEdit(int id, const std::string& text) override;
    void Confirm() override;

  private:
    void Show(int index);
    DeviceEntry& entry_;
    std::vector<AnnounciatorRecord> records_;
    int current_ = 0;
    // What the lists show; a stored pattern outside a list shows its nearest item and is
    // kept as stored until one is chosen.
    int patternShown_ = 0, ledShown_ = 0;
    std::string repetitions_ = "1", repeatTime_ = "100", ledRepetitions_ = "1", ledTime_ = "100";
};

// "Options": one installed option of the receipt station ("Options" 1: near-end sensor,
// "CapReceipt" bit 11; 2: stamp, bit 16).
class OptionsPage : public plat::PropertyPage {
  public:
    enum Id { kText = 1301, kInstalled };
    explicit OptionsPage(DeviceEntry& entry) : entry_(entry) {}

    // True when the entry's "Options" is not 0 (the page is shown).
    bool Load();

    std::string Title() const override { return "Options"; }
    void Init() override;
    std::vector<plat::Control> Controls() const override;
    void OnClick(int id) override;
    void Confirm() override;

  private:
    int Bit() const { return options_ == 1 ? 11 : options_ == 2 ? 16 : -1; }
    DeviceEntry& entry_;
    DWORD options_ = 0;
    bool checked_ = false;
};

// "Bitmap": starts the logo program with the entry's "BmpFMemSize", "DeviceID",
// "DeviceName" and "Port" as its arguments, without waiting for it.
class BitmapPage : public plat::PropertyPage {
  public:
    enum Id { kText = 1401, kYes };
    BitmapPage(DeviceEntry& entry, Spawner& spawner, std::string program)
        : entry_(entry), spawner_(spawner), program_(std::move(program)) {}

    std::string Title() const override { return "Bitmap"; }
    std::vector<plat::Control> Controls() const override;
    void OnClick(int id) override;
    void Confirm() override {}

  private:
    DeviceEntry& entry_;
    Spawner& spawner_;
    std::string program_;
};

// The bitmap page's command line: program, BmpFMemSize, DeviceID, DeviceName, Port (a
// missing number reads as 0, a missing string as empty).
std::vector<std::string> FlashLogoArguments(const DeviceEntry& entry, const std::string& program);

}  // namespace printer::setup
