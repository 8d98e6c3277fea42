// What the wedge services read from their device entry for the hook: the head and foot
// tables (DevInf) from binary values of exactly their sizes, and the two gaps (TimeInf).
#pragma once

#include <string>

#include "wedge/hook/hook.h"

namespace wedge {

// Reads "CommHead", "SpecHead", "CommFoot", "SpecFoot" (binary, exactly 66, 146, 66 and
// 146 bytes; zeros when absent) and the DWORDs "TimeCharToChar", "TimeCharToCharByMSR"
// (default 100 each) of the entry at `entryKey`. A value of another type is ignored, as if
// absent. False when a table has another length (the service's 106 / 10020).
bool ReadHookEntry(const std::string& entryKey, DevInf* devInf, TimeInf* timeInf);

}  // namespace wedge
