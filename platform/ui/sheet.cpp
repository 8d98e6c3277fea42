// The sheet's flow: page switching, the checks on operator actions, OK/Apply/Cancel.
#include "platform/ui/sheet.h"

#include <algorithm>

#include "platform/ui/ui.h"

namespace plat {

void PropertySheet::AddPage(std::unique_ptr<PropertyPage> page) {
    pages_.push_back(std::move(page));
    initialised_.push_back(false);
    // The first page added becomes the active page and is initialised at once.
    if (pages_.size() == 1) SetActivePage(0);
}

bool PropertySheet::SetActivePage(size_t i) {
    if (i >= pages_.size()) return false;
    active_ = i;
    // initialised_ also decides which pages Apply and Cancel reach.
    if (!initialised_[i]) {
        initialised_[i] = true;
        pages_[i]->Init();
    }
    return true;
}

std::optional<Control> PropertySheet::Find(int id) {
    // Looks only at the active page's snapshot, and a disabled control counts as missing; an ended
    // sheet, or one with no pages, finds nothing, so every action is refused.
    if (Ended() || pages_.empty()) return std::nullopt;
    for (Control& c : pages_[active_]->Controls())
        if (c.id == id && c.enabled) return std::move(c);
    return std::nullopt;
}

bool PropertySheet::Click(int id) {
    std::optional<Control> c = Find(id);
    // Lists, edits and labels refuse a click.
    if (!c || (c->kind != ControlKind::Check && c->kind != ControlKind::Radio &&
               c->kind != ControlKind::Button))
        return false;
    pages_[active_]->OnClick(id);
    return true;
}

bool PropertySheet::Select(int id, int index) {
    std::optional<Control> c = Find(id);
    if (!c || c->kind != ControlKind::List || index < 0 ||
        static_cast<size_t>(index) >= c->items.size())
        return false;
    pages_[active_]->OnSelect(id, index);
    return true;
}

bool PropertySheet::Edit(int id, const std::string& text) {
    std::optional<Control> c = Find(id);
    if (!c || c->kind != ControlKind::Edit) return false;
    // An empty text passes the digits-only check.
    if (c->digitsOnly &&
        !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    pages_[active_]->OnEdit(id, text);
    return true;
}

void PropertySheet::Apply() {
    if (Ended()) return;
    // Pages never shown keep their state and are not confirmed.
    for (size_t i = 0; i < pages_.size(); ++i)
        if (initialised_[i]) pages_[i]->Confirm();
}

void PropertySheet::Ok() {
    if (Ended()) return;
    Apply();
    // Set after Apply: set first, Ended() would make Apply return without confirming anything.
    result_ = IDOK;
}

void PropertySheet::Cancel() {
    if (Ended()) return;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (initialised_[i]) pages_[i]->Cancel();
    result_ = IDCANCEL;
}

}  // namespace plat
