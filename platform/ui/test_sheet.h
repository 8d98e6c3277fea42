// A small property sheet for the hosts' tests and the try-out program: two pages with
// every kind of control, a button that raises a message box, and a Confirm that writes
// the values into the registry.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "platform/ui/sheet.h"
#include "platform/ui/ui.h"

namespace plat::testsheet {

// What the pages did, for the tests to look at.
// Written on the thread that runs the sheet, read by the test's thread.
struct Log {
    std::atomic<int> confirms{0};
    std::atomic<int> cancels{0};
    std::atomic<int> boxResult{0};  // the answer to the box the Test button raises
};

enum : int {
    kAssume = 101,
    kRed = 102,
    kGreen = 103,
    kTest = 104,
    kLocked = 105,
    kPattern = 201,
    kRepeat = 202,
};

inline Control Item(int id, ControlKind kind, std::string caption, bool enabled = true,
                    bool checked = false) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.caption = std::move(caption);
    c.enabled = enabled;
    c.checked = checked;
    return c;
}

class GeneralPage : public PropertyPage {
  public:
    GeneralPage(std::string key, Log* log) : key_(std::move(key)), log_(log) {}
    std::string Title() const override { return "&General"; }
    std::vector<Control> Controls() const override {
        return {Item(kAssume, ControlKind::Check, "&Assume print complete when data sent", true,
                     assume_),
                Item(0, ControlKind::Label, "Ribbon colour"),
                Item(kRed, ControlKind::Radio, "Red", true, !green_),
                Item(kGreen, ControlKind::Radio, "Green", true, green_),
                Item(kTest, ControlKind::Button, "&Test"),
                Item(kLocked, ControlKind::Check, "Locked option", false)};
    }
    void OnClick(int id) override {
        if (id == kAssume) assume_ = !assume_;
        if (id == kRed || id == kGreen) green_ = id == kGreen;
        if (id == kTest)
            log_->boxResult = MessageBox(0, "Test sent.\nDid it print?", "Setup", MB_OKCANCEL);
    }
    void Confirm() override {
        ++log_->confirms;
        if (key_.empty()) return;
        reg::SetDword(key_, "Assume", assume_ ? 1 : 0);
        reg::SetString(key_, "Colour", green_ ? "Green" : "Red");
    }
    void Cancel() override { ++log_->cancels; }

  private:
    std::string key_;
    Log* log_;
    bool assume_ = false;
    bool green_ = false;
};

class PatternPage : public PropertyPage {
  public:
    explicit PatternPage(std::string key) : key_(std::move(key)) {}
    std::string Title() const override { return "&Pattern"; }
    void Init() override { repeat_ = 500; }
    std::vector<Control> Controls() const override {
        Control list = Item(kPattern, ControlKind::List, "Pattern");
        list.items = {"Ping-Pong", "Wave", "Blink"};
        list.selection = pattern_;
        Control edit = Item(kRepeat, ControlKind::Edit, "Repeat Time");
        edit.text = std::to_string(repeat_);
        edit.digitsOnly = true;
        return {list, edit};
    }
    void OnSelect(int, int index) override { pattern_ = index; }
    // Committed as the field loses focus: clamped to 100..9999 ms.
    void OnEdit(int, const std::string& text) override {
        const long v = text.empty() || text.size() > 6 ? 100 : std::stol(text);
        repeat_ = static_cast<int>(v < 100 ? 100 : v > 9999 ? 9999 : v);
    }
    void Confirm() override {
        if (key_.empty()) return;
        reg::SetDword(key_, "Pattern", static_cast<DWORD>(pattern_));
        reg::SetDword(key_, "Repeat", static_cast<DWORD>(repeat_));
    }

  private:
    std::string key_;
    int pattern_ = 0;
    int repeat_ = 0;
};

// The sheet; Confirm writes under `key` (nothing when empty).
inline std::unique_ptr<PropertySheet> Make(const std::string& key, Log* log) {
    auto sheet = std::make_unique<PropertySheet>("Test Printer Properties");
    sheet->AddPage(std::make_unique<GeneralPage>(key, log));
    sheet->AddPage(std::make_unique<PatternPage>(key));
    return sheet;
}

}  // namespace plat::testsheet
