// The class factories and registration of a printer library build.
#pragma once

#include "platform/automation/classes.h"
#include "printer/frame/build_traits.h"

namespace printer {

// The library's class module: one factory per class of ThisBuild(), each making a new
// service object per request.
plat::ComModule& LibraryModule();

}  // namespace printer
