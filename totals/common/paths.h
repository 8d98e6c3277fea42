// Where the hard totals keep their files when the registry names no folder.
#pragma once

#include <string>

namespace totals {

// The user's data folder for the package: $XDG_DATA_HOME/kavro-opos, else
// $HOME/.local/share/kavro-opos, else /tmp/kavro-opos (only absolute values count).
std::string DataFolder();

}  // namespace totals
