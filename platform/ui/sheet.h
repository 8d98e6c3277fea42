// Property sheets without a screen: pages are models of controls, driven by the same few
// calls whatever shows them (the terminal, a local web page, a test script).
//
// A page lists its controls as a snapshot; the host shows the snapshot and turns the
// operator's actions into Click, Select and Edit (an edit is committed as the field loses
// focus, so a page applies its clamping there). OK and Apply confirm every page; Cancel
// commits nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class ControlKind { Check, Radio, List, Edit, Button, Label };

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    std::string caption;  // may carry a '&' before its mnemonic letter
    bool enabled = true;
    bool checked = false;            // check boxes and radio buttons
    std::string text;                // edit fields
    std::vector<std::string> items;  // lists
    int selection = -1;              // lists: the selected item, -1 none
    bool digitsOnly = false;         // edit fields that take digits only
};

class PropertyPage {
  public:
    virtual ~PropertyPage() = default;
    virtual std::string Title() const = 0;
    // Called once, before the page is first shown.
    virtual void Init() {}
    virtual std::vector<Control> Controls() const = 0;
    // Operator actions on control `id`; an unknown or disabled control is ignored by the
    // sheet before it reaches the page.
    virtual void OnClick(int /*id*/) {}
    virtual void OnSelect(int /*id*/, int /*index*/) {}
    virtual void OnEdit(int /*id*/, const std::string& /*text*/) {}
    // Commits the page's changes (OK or Apply).
    virtual void Confirm() = 0;
    // The sheet was cancelled; nothing may be committed.
    virtual void Cancel() {}
};

// The sheet: its pages in order, the page on show, and the OK/Apply/Cancel flow. Not
// thread-safe: one host drives it from one thread.
class PropertySheet {
  public:
    explicit PropertySheet(std::string title) : title_(std::move(title)) {}

    void AddPage(std::unique_ptr<PropertyPage> page);
    const std::string& Title() const { return title_; }
    size_t PageCount() const { return pages_.size(); }
    PropertyPage& Page(size_t i) { return *pages_.at(i); }
    size_t ActivePage() const { return active_; }
    // Shows page `i` (initialising it the first time); false when out of range.
    bool SetActivePage(size_t i);

    // Operator actions on the active page; false when the control is missing, disabled
    // or of the wrong kind (a list index out of range, an edit on a non-edit control, or
    // text that is not digits on a digits-only field).
    bool Click(int id);
    bool Select(int id, int index);
    bool Edit(int id, const std::string& text);

    void Apply();   // confirms every page initialised so far; the sheet stays open
    void Ok();      // Apply, then the sheet ends with IDOK
    void Cancel();  // cancels every page; the sheet ends with IDCANCEL
    bool Ended() const { return result_ != 0; }
    int Result() const { return result_; }  // IDOK, IDCANCEL, or 0 while open

  private:
    std::optional<Control> Find(int id);  // on the active page
    std::string title_;
    std::vector<std::unique_ptr<PropertyPage>> pages_;
    std::vector<bool> initialised_;
    size_t active_ = 0;
    int result_ = 0;
};

}  // namespace plat
