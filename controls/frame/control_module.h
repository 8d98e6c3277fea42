// What every control library registers: the control class (with its type library) and its
// property page, which shows a caption, a tab title and one line of text.
#pragma once

#include <functional>
#include <string>

#include "platform/automation/classes.h"

struct ControlIdentity {
    const char* progId;
    const char* clsid;
    std::string description;  // the control's name
    const char* typeLib;
    const char* typeLibName;
    const char* pageProgId;
    const char* pageClsid;
    std::string pageCaption;
    std::string pageTitle;
    std::string pageText;
};

// The property page of a control.
class CControlPropPage : public plat::Dispatchable<CControlPropPage> {
  public:
    CControlPropPage(std::string caption, std::string title, std::string text)
        : caption_(std::move(caption)), title_(std::move(title)), text_(std::move(text)) {}
    static void Describe(plat::DispatchMap<CControlPropPage>& m) {
        m.Property("Caption", &CControlPropPage::Caption)
            .Property("Title", &CControlPropPage::Title)
            .Property("Text", &CControlPropPage::Text);
    }
    std::string Caption() { return caption_; }
    std::string Title() { return title_; }
    std::string Text() { return text_; }

  private:
    std::string caption_, title_, text_;
};

// The library's two classes: the control made by `create`, and its page.
inline plat::ComModule MakeControlModule(const ControlIdentity& id,
                                         std::function<IDispatch*()> create) {
    plat::ComModule m;
    plat::ClassInfo ctrl;
    ctrl.progId = id.progId;
    plat::GuidFromString(id.clsid, &ctrl.clsid);
    ctrl.description = id.description;
    ctrl.create = std::move(create);
    ctrl.isControl = true;
    ctrl.typeLib = id.typeLib;
    ctrl.typeLibName = id.typeLibName;
    m.Add(std::move(ctrl));

    plat::ClassInfo page;
    page.progId = id.pageProgId;
    plat::GuidFromString(id.pageClsid, &page.clsid);
    page.description = id.pageCaption;
    page.create = [caption = id.pageCaption, title = id.pageTitle,
                   text = id.pageText]() -> IDispatch* {
        return new CControlPropPage(caption, title, text);
    };
    m.Add(std::move(page));
    return m;
}
