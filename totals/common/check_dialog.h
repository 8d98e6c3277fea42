// The interactive health check dialog both hard totals services show: the operator types
// a text and presses Start; the service writes it to its medium and reads it back, and
// the dialog shows what came back, until Close.
#pragma once

#include <functional>
#include <string>

namespace totals {

// Shows the dialog through the operator UI; test(text) runs one write and read-back and
// answers the text to show as Read Data. Returns whether Start was pressed at least once.
bool RunCheckDialog(const std::function<std::string(const std::string& text)>& test);

}  // namespace totals
