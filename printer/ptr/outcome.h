// The result of a printer operation or job: ResultCode and ResultCodeExtended.
#pragma once

#include "platform/wintypes.h"

namespace printer {

struct Outcome {
    LONG rc = 0;
    LONG rcx = 0;
    bool ok() const { return rc == 0; }
};

}  // namespace printer
