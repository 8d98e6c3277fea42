/*
 * Picks the package's data folder from the environment; the leading '/' test also skips unset,
 * empty and relative values before falling back to /tmp.
 */
#include "totals/common/paths.h"

#include <cstdlib>

namespace totals {

std::string DataFolder() {
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
        base = std::string(h) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/kavro-opos";
}

}  // namespace totals
