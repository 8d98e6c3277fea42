/*
 * Turns the text of /proc/self/mountinfo into the mounts that can hold totals, and gives them
 * drive letters. ParseMountInfo splits each line into space-separated fields and finds the "-"
 * that ends the optional fields. It unescapes the paths and keeps only whole, writable, non-loop
 * /dev mounts, and a later mount on a folder replaces any earlier one there. DriveChoices merges
 * those mounts with a letter table into a list ordered by letter. SystemMounts and MountRemovable
 * read the live system: procfs for the mounts and sysfs for the removable flag.
 */
#include "totals/fileso/drives.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace totals::fileso {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ and three octal digits.
std::string Unescape(std::string_view s) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space, and "\134" gives 64 + 24 + 4 = 92, a backslash. A
    // backslash not followed by three octal digits is copied as is. The i += 3 plus the loop's own
    // step skips all four characters.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Runs of spaces make no empty fields, so "a  b" gives {"a", "b"}. The results are views into line
// and last only as long as its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Matches whole comma-separated items only: "ro" is found in "ro,relatime" but not in
// "errors=remount-ro". An empty option string gives false.
bool HasOption(std::string_view options, std::string_view option) {
    std::string_view rest = options;
    for (;;) {
        size_t comma = rest.find(',');
        if (rest.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// A file that cannot be opened yields an empty string, which the callers treat as absent.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::vector<Mount> ParseMountInfo(std::string_view text) {
    std::vector<Mount> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still handled: npos takes the rest of the text.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // id parent major:minor root folder options [optional...] - type source super
        const std::vector<std::string_view> f = Fields(line);
        auto dash = std::find(f.begin(), f.end(), "-");
        // The "-" must be at index 6 or later, so fields 0 to 5 exist, and be followed by at least
        // the type and the source. Otherwise the line is skipped.
        if (f.size() < 6 || dash - f.begin() < 6 || f.end() - dash < 3) continue;
        Mount m;
        const std::string_view dev = f[2];
        const size_t colon = dev.find(':');
        if (colon == std::string_view::npos) continue;
        // std::stoul throws on text such as "x", and the line is then skipped.
        try {
            m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
            m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
        } catch (...) {
            continue;
        }
        m.folder = Unescape(f[4]);
        m.fsType = Unescape(dash[1]);
        m.source = Unescape(dash[2]);
        // A mount on a folder hides what was mounted there before.
        std::erase_if(out, [&](const Mount& x) { return x.folder == m.folder; });
        // A root other than "/" means a bind of a folder or file inside the file system.
        const bool whole = f[3] == "/";
        const bool device = m.source.rfind("/dev/", 0) == 0 && m.source.rfind("/dev/loop", 0) != 0;
        const bool writable = !HasOption(f[5], "ro");
        if (whole && device && writable && !m.folder.empty() && m.folder[0] == '/') {
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::vector<DriveChoice> DriveChoices(const std::vector<Mount>& mounts,
                                      const std::function<bool(const Mount&)>& removable,
                                      const std::map<char, std::string>& table) {
    // Trailing slashes are dropped except for a lone "/", then the last name is kept. "/mnt/cf/"
    // gives "cf", and "/" gives the empty name and so "Local Disk".
    const auto label = [](const std::string& folder) {
        std::string name = folder;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        name = name.substr(name.rfind('/') + 1);
        return name.empty() ? std::string("Local Disk") : name;
    };
    std::map<char, DriveChoice> by;
    for (const auto& [letter, folder] : table) {
        // Letters A and B are dropped. A table folder with no matching mount is offered as not
        // removable.
        if (letter < 'C' || letter > 'Z') continue;
        DriveChoice c{letter, folder, "", false};
        for (const Mount& m : mounts) {
            if (m.folder == folder) c.removable = removable(m);
        }
        by[letter] = c;
    }
    char next = 'C';
    for (const Mount& m : mounts) {
        const bool named = std::any_of(by.begin(), by.end(),
                                       [&](const auto& e) { return e.second.folder == m.folder; });
        if (named) continue;
        while (next <= 'Z' && by.count(next)) ++next;
        if (next > 'Z') break;
        by[next] = DriveChoice{next, m.folder, "", removable(m)};
    }
    std::vector<DriveChoice> out;
    // std::map walks the letters in order, so the result is sorted by letter; each display text is
    // built here.
    for (auto& [letter, c] : by) {
        c.display = label(c.folder) + " (" + std::string(1, letter) + ":)";
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Mount> SystemMounts() {
    return ParseMountInfo(ReadText("/proc/self/mountinfo"));
}

bool MountRemovable(const Mount& mount) {
    // The device's sysfs folder; a partition's disk is its parent folder.
    const std::string dev =
        "/sys/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    std::string flag = ReadText(dev + "/removable");
    // A partition has no removable file of its own, so its disk's one, in the parent folder, is
    // read instead. Only a leading '1' counts as removable.
    if (flag.empty()) flag = ReadText(dev + "/../removable");
    return !flag.empty() && flag[0] == '1';
}

}  // namespace totals::fileso
