/*
 * Runs the interactive health check dialog in a loop. Each press of Start passes the typed text to
 * the test callback, and the dialog is shown again with the callback's answer as Read Data. Close
 * or cancel ends the loop.
 */
#include "totals/common/check_dialog.h"

#include "platform/ui/ui.h"

namespace totals {
namespace {

constexpr int kStart = 1, kClose = 2;
const char kTitle[] = "HardTotals CheckHealth Interactive";

}  // namespace

bool RunCheckDialog(const std::function<std::string(const std::string& text)>& test) {
    bool tested = false;
    std::string write, read;
    for (;;) {
        plat::DialogSpec d;
        d.title = kTitle;
        d.lines = {
            "Please write to [Write Data] edit, and push the [Start] button to start the "
            "CheckHealth method.",
            "Read Data: " + read};
        d.fieldLabel = "&Write Data:";
        d.field = &write;
        d.buttons = {{"&Start", kStart}, {"&Close", kClose}};
        d.cancelId = kClose;
        // Any answer other than kStart ends the loop, including kClose from cancelling. The result
        // stays false if Start was never pressed.
        if (plat::OperatorUi().ShowDialog(d) != kStart) return tested;
        tested = true;
        read = test(write);
    }
}

}  // namespace totals
