// The drives offered by the drive-select sheet: mountinfo parsing and letter assignment.
#include "totals/fileso/drives.h"

#include <gtest/gtest.h>

namespace totals::fileso {
namespace {

// Each line is parsed alone. Lines are dropped for a source outside /dev, a root other than "/",
// the ro option, a loop device, a missing "-", too few fields or non-numeric device numbers.
TEST(Drives, ParseMountInfo) {
    struct Case {
        const char* what;
        const char* line;
        std::vector<Mount> want;
    };
    const Case cases[] = {
        {"root file system",
         "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw",
         {{8, 2, "/", "/dev/sda2", "ext4"}}},
        {"no optional fields",
         "40 25 8:17 / /media/u/CARD rw,nosuid - vfat /dev/sdb1 rw,fmask=22",
         {{8, 17, "/media/u/CARD", "/dev/sdb1", "vfat"}}},
        {"several optional fields",
         "41 25 179:1 / /mnt/cf rw shared:3 master:2 - exfat /dev/mmcblk0p1 rw",
         {{179, 1, "/mnt/cf", "/dev/mmcblk0p1", "exfat"}}},
        {"escaped space and backslash",
         "42 25 8:33 / /media/u/MY\\040CARD\\134x rw - vfat /dev/sdc1 rw",
         {{8, 33, "/media/u/MY CARD\\x", "/dev/sdc1", "vfat"}}},
        {"pseudo file system", "22 25 0:21 / /proc rw,nosuid - proc proc rw", {}},
        {"tmpfs", "23 25 0:22 / /run rw - tmpfs tmpfs rw,size=100k", {}},
        {"bind of a folder", "43 25 8:2 /home/u/x /srv/x rw - ext4 /dev/sda2 rw", {}},
        {"bind of a file", "44 25 8:2 /etc/hosts /etc/hosts rw - ext4 /dev/sda2 rw", {}},
        {"read-only", "45 25 8:49 / /media/u/RO ro,relatime - vfat /dev/sdd1 ro", {}},
        {"loop image", "46 25 7:0 / /snap/x/1 ro - squashfs /dev/loop0 ro", {}},
        {"no separator", "47 25 8:2 / /a rw ext4 /dev/sda2 rw", {}},
        {"too short", "48 25 8:2 /", {}},
        {"bad device numbers", "49 25 x:y / /b rw - ext4 /dev/sda2 rw", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseMountInfo(c.line), c.want);
    }
}

// On /mnt/cf the later sdc1 replaces sdb1. On /home the later tmpfs removes the ext4 mount and is
// itself not kept, so nothing is left there.
TEST(Drives, LaterMountHidesEarlierOnTheSameFolder) {
    const char text[] =
        "40 25 8:17 / /mnt/cf rw - vfat /dev/sdb1 rw\n"
        "50 25 8:2 / /home rw - ext4 /dev/sda3 rw\n"
        "51 40 8:33 / /mnt/cf rw - vfat /dev/sdc1 rw\n"
        "52 25 0:30 / /home rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(ParseMountInfo(text), (std::vector<Mount>{{8, 33, "/mnt/cf", "/dev/sdc1", "vfat"}}));
}

// Letters of the table keep their folders; other mounts take the free letters from C:
// in order; a mount the table already names is not offered twice.
TEST(Drives, ChoicesByLetter) {
    const std::vector<Mount> mounts = {
        {8, 2, "/", "/dev/sda2", "ext4"},
        {8, 17, "/media/u/CARD", "/dev/sdb1", "vfat"},
        {8, 33, "/mnt/cf/", "/dev/sdc1", "vfat"},
    };
    // Every device with major 8 except 8:2, the root disk, counts as removable.
    const auto removable = [](const Mount& m) { return m.major == 8 && m.minor != 2; };
    const std::map<char, std::string> table = {
        {'A', "/floppy"}, {'D', "/media/u/CARD"}, {'C', "/data/totals"}};
    EXPECT_EQ(DriveChoices(mounts, removable, table),
              (std::vector<DriveChoice>{
                  {'C', "/data/totals", "totals (C:)", false},
                  {'D', "/media/u/CARD", "CARD (D:)", true},
                  {'E', "/", "Local Disk (E:)", false},
                  {'F', "/mnt/cf/", "cf (F:)", true},
              }));
}

}  // namespace
}  // namespace totals::fileso
