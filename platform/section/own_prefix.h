// For tests and benchmarks: an IPC prefix of the process's own, whose files (sections,
// sockets, lock files) are removed when the process ends.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/section/section.h"

namespace plat {

inline void UseOwnIpcPrefix(const std::string& prefix) {
    static std::string* kept = new std::string;
    *kept = prefix;
    ::setenv("KAVRO_IPC_PREFIX", prefix.c_str(), 1);
    static const bool registered = std::atexit([] { RemoveIpcFiles(*kept); }) == 0;
    (void)registered;
}

}  // namespace plat
