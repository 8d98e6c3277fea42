// The drives a hard totals device can be set to: the letters of the drive table and the
// writable volumes mounted on the machine, each shown like "LABEL (E:)".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace totals::fileso {

// A mounted file system (one line of /proc/self/mountinfo).
struct Mount {
    unsigned major = 0, minor = 0;  // of the device
    std::string folder;             // where it is mounted
    std::string source;             // the device, such as /dev/sdb1
    std::string fsType;
    bool operator==(const Mount&) const = default;
};

// The mounts of mountinfo text that can hold totals: a whole file system (not a bind of
// one of its folders or files) of a block device under /dev (loop devices excluded),
// mounted writable. Of mounts stacked on one folder only the last, visible one is kept.
// Malformed lines are skipped.
std::vector<Mount> ParseMountInfo(std::string_view text);

struct DriveChoice {
    char letter = 0;
    std::string folder;
    std::string display;  // "LABEL (E:)"
    bool removable = false;
    bool operator==(const DriveChoice&) const = default;
};

// The drives to offer, by letter: every letter of the table (C: to Z:) with its folder,
// then each mount whose folder no letter names yet, given the first free letter from C:.
// The label is the folder's last name ("Local Disk" for "/").
std::vector<DriveChoice> DriveChoices(const std::vector<Mount>& mounts,
                                      const std::function<bool(const Mount&)>& removable,
                                      const std::map<char, std::string>& table);

// The system's side: the mounts of this process, and whether a mount's device (or the
// disk it is a partition of) is removable, from sysfs.
std::vector<Mount> SystemMounts();
bool MountRemovable(const Mount& mount);

}  // namespace totals::fileso
