// For tests and benchmarks: an IPC prefix of the process's own, whose files (sections,
// sockets, lock files) are removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/section/section.h"

namespace plat {

inline void UseOwnIpcPrefix(const std::string& prefix) {
    static std::string* kept = new std::string;
    static pid_t owner = 0;
    *kept = prefix;
    owner = ::getpid();
    ::setenv("KAVRO_IPC_PREFIX", prefix.c_str(), 1);
    // Only the process that chose the prefix removes its files: a forked child that
    // calls exit() must not take them from its parent.
    static const bool registered = std::atexit([] {
                                       if (::getpid() == owner) RemoveIpcFiles(*kept);
                                   }) == 0;
    (void)registered;
}

}  // namespace plat
