/*
 * Keeps, for each inode, a live state and a durable state, plus a log of the changes made since
 * the last Fsync. Every mutating call goes through ChangeName or ChangeData, which update the live
 * state and append the change to that log. Fsync copies the live state of one inode into its
 * durable state and clears its log. Crash replays a random prefix of each log onto the durable
 * state, makes that the live state, drops every descriptor and prunes inodes that the root no
 * longer reaches. Paths are resolved lexically by Locate from the root inode 1, and Flock waits on
 * unlocked_ for conflicting locks.
 */
#include "totals/common/power_loss_fs.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace totals {
namespace {

// The access-mode bits are included so that masking them out leaves only unknown flags, which Open
// rejects with -EINVAL.
constexpr int kKnownFlags =
    O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A longer path component makes Locate return -ENAMETOOLONG.
constexpr size_t kMaxName = 255;

// The bytes of a file as Dump shows them: printable ASCII as it is, the rest \xHH.
std::string Escape(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        // The quote and backslash are escaped as well, so the quoted field in Dump stays
        // unambiguous: a zero byte becomes \x00 and '"' becomes \x22.
        if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            out += "\\x";
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

}  // namespace

PowerLossFs::PowerLossFs() {
    plat::MutexLock lk(mu_);
    // Inode 1 is the root; it exists from the start and no name refers to it.
    inodes_[1].dir = true;
    space_ = {4096, 1024, 512};
}

// A truncation sets the length to off, shrinking the data or padding it with zero bytes. A write
// past the end pads with zero bytes first: a 3-byte write at off 5 into 2 bytes of data resizes it
// to 8, leaving bytes 2 to 4 as '\0'.
void PowerLossFs::Apply(std::string* data, const DataChange& c) {
    if (c.truncate) {
        data->resize(c.off);
        return;
    }
    if (data->size() < c.off + c.bytes.size()) data->resize(c.off + c.bytes.size());
    data->replace(c.off, c.bytes.size(), c.bytes);
}

void PowerLossFs::Apply(std::map<std::string, Ino>* names, const NameChange& c) {
    // from is removed and name is set in one step, so a rename within one directory survives a
    // crash whole or not at all.
    if (!c.from.empty()) names->erase(c.from);
    if (c.ino == 0) {
        names->erase(c.name);
    } else {
        (*names)[c.name] = c.ino;
    }
}

void PowerLossFs::Crash(std::mt19937* rng) {
    plat::MutexLock lk(mu_);
    // How many of n unsynced changes survive.
    auto kept = [rng](size_t n) -> size_t {
        // Without rng, nothing that was not synced survives.
        if (rng == nullptr || n == 0) return 0;
        // The bounds are inclusive, so anything from none to all of the n changes can be kept.
        return std::uniform_int_distribution<size_t>(0, n)(*rng);
    };
    for (auto& [ino, node] : inodes_) {
        if (node.dir) {
            size_t k = kept(node.nameLog.size());
            for (size_t i = 0; i < k; ++i) Apply(&node.durableNames, node.nameLog[i]);
            node.names = node.durableNames;
            node.nameLog.clear();
        } else {
            size_t k = kept(node.dataLog.size());
            for (size_t i = 0; i < k; ++i) Apply(&node.durableData, node.dataLog[i]);
            if (rng != nullptr && k < node.dataLog.size() && !node.dataLog[k].truncate &&
                node.dataLog[k].bytes.size() > 1) {
                // The first lost write may have reached the disk in part.
                const DataChange& next = node.dataLog[k];
                // torn lies in [0, size-1], so the write is never kept whole here. A 4-byte write
                // keeps 0 to 3 bytes, which is why a 1-byte write is skipped: it can only be lost
                // entirely.
                size_t torn = std::uniform_int_distribution<size_t>(0, next.bytes.size() - 1)(*rng);
                if (torn > 0) {
                    Apply(&node.durableData, {false, next.off, next.bytes.substr(0, torn)});
                }
            }
            // The live state, together with anything written since the last Fsync and not
            // replayed, is thrown away.
            node.data = node.durableData;
            node.dataLog.clear();
        }
    }
    // Only what a surviving name reaches is left.
    std::set<Ino> reached{1};
    // A depth-first walk over the surviving names. Inodes that only an open descriptor or a lost
    // name kept alive vanish here, because fds_ is cleared below.
    std::vector<Ino> todo{1};
    while (!todo.empty()) {
        Ino dir = todo.back();
        todo.pop_back();
        for (const auto& [name, child] : inodes_[dir].names) {
            // The insert result stops a second visit to the same inode.
            if (reached.insert(child).second && inodes_[child].dir) todo.push_back(child);
        }
    }
    for (auto it = inodes_.begin(); it != inodes_.end();) {
        it = reached.count(it->first) != 0 ? std::next(it) : inodes_.erase(it);
    }
    fds_.clear();
    // Wakes threads blocked in Flock, so they find their descriptor gone and return -EBADF.
    unlocked_.notify_all();
}

void PowerLossFs::SetSpace(const Space& space) {
    plat::MutexLock lk(mu_);
    space_ = space;
}

std::string PowerLossFs::Dump() const {
    plat::MutexLock lk(mu_);
    std::string out;
    DumpDir(1, "", &out);
    return out;
}

void PowerLossFs::DumpDir(Ino dir, const std::string& path, std::string* out) const {
    // names is a std::map, so each directory's entries come out sorted by name.
    for (const auto& [name, ino] : inodes_.at(dir).names) {
        const Inode& node = inodes_.at(ino);
        std::string p = path + "/" + name;
        if (node.dir) {
            *out += p + "/\n";
            DumpDir(ino, p, out);
        } else {
            *out += p + " " + std::to_string(node.data.size()) + " \"" + Escape(node.data) + "\"\n";
        }
    }
}

// The path is resolved without touching the tree: ".", empty parts and "//" are skipped, and ".."
// drops the previous part (at the root it stays there). For example, "/a//b/../c" gives the parts
// a and c, so parent is a's inode and name is "c". Only the parts before the last must exist and
// be directories.
int PowerLossFs::Locate(const std::string& path, Where* w) const {
    if (path.empty() || path[0] != '/') return -EINVAL;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.size() > kMaxName) return -ENAMETOOLONG;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    Ino dir = 1;
    // k + 1 < size walks every part but the last, which is left for the caller to look up.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        const Inode& node = inodes_.at(dir);
        auto it = node.names.find(parts[k]);
        if (it == node.names.end()) return -ENOENT;
        if (!inodes_.at(it->second).dir) return -ENOTDIR;
        dir = it->second;
    }
    w->parent = dir;
    w->name = parts.empty() ? std::string() : parts.back();
    return 0;
}

PowerLossFs::Ino PowerLossFs::Lookup(const std::string& path, int* err) const {
    Where w;
    *err = Locate(path, &w);
    if (*err != 0) return 0;
    // An empty name means the path was the root.
    if (w.name.empty()) return 1;
    const Inode& dir = inodes_.at(w.parent);
    auto it = dir.names.find(w.name);
    if (it == dir.names.end()) {
        *err = -ENOENT;
        return 0;
    }
    return it->second;
}

void PowerLossFs::ChangeName(Ino dir, NameChange c) {
    Inode& node = inodes_.at(dir);
    Apply(&node.names, c);
    // The change is logged after it is applied, so Fsync and Crash see the same order of changes
    // that the live state went through.
    node.nameLog.push_back(std::move(c));
}

void PowerLossFs::ChangeData(Ino file, DataChange c) {
    Inode& node = inodes_.at(file);
    Apply(&node.data, c);
    node.dataLog.push_back(std::move(c));
}

PowerLossFs::Descriptor* PowerLossFs::Find(int fd) {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &it->second;
}

// Shared locks coexist. An exclusive lock, whether held or requested, conflicts with any other
// descriptor's lock on the same inode. fd's own lock is skipped, so a holder can convert its lock.
bool PowerLossFs::Conflicts(int fd, const Descriptor& d, int op) const {
    for (const auto& [other, od] : fds_) {
        if (other == fd || od.ino != d.ino || od.lock == 0) continue;
        if (od.lock == LOCK_EX || op == LOCK_EX) return true;
    }
    return false;
}

bool PowerLossFs::Within(Ino dir, Ino ino) const {
    // Searches down from ino through its subdirectories for dir.
    if (dir == ino) return true;
    for (const auto& [name, child] : inodes_.at(ino).names) {
        if (inodes_.at(child).dir && Within(dir, child)) return true;
    }
    return false;
}

int PowerLossFs::Open(const std::string& path, int flags, mode_t mode) {
    plat::MutexLock lk(mu_);
    int acc = flags & O_ACCMODE;
    // Both access bits set (acc == O_ACCMODE) is not a valid access mode.
    if ((flags & ~kKnownFlags) != 0 || acc == O_ACCMODE) return -EINVAL;
    if ((flags & O_CREAT) != 0 && (flags & O_DIRECTORY) != 0) return -EINVAL;
    Where w;
    if (int r = Locate(path, &w); r != 0) return r;
    Ino ino = 1;
    if (!w.name.empty()) {
        const Inode& dir = inodes_.at(w.parent);
        auto it = dir.names.find(w.name);
        ino = it == dir.names.end() ? 0 : it->second;
    }
    if (ino != 0) {
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
        if (inodes_.at(ino).dir) {
            if (acc != O_RDONLY || (flags & O_CREAT) != 0) return -EISDIR;
        } else {
            if ((flags & O_DIRECTORY) != 0) return -ENOTDIR;
            // O_TRUNC on a read-only descriptor is ignored. Otherwise the truncation is logged
            // like any other change and is lost in a crash unless synced.
            if ((flags & O_TRUNC) != 0 && acc != O_RDONLY) ChangeData(ino, {true, 0, {}});
        }
    } else {
        if ((flags & O_CREAT) == 0) return -ENOENT;
        ino = nextIno_++;
        // operator[] creates an empty regular-file inode.
        inodes_[ino];
        ChangeName(w.parent, {w.name, ino, {}});
    }
    int fd = nextFd_++;
    // Read access is granted unless the mode is write-only, and write access unless it is
    // read-only. The descriptor starts unlocked.
    fds_[fd] = {ino, acc != O_WRONLY, acc != O_RDONLY, 0};
    return fd;
}

int PowerLossFs::Close(int fd) {
    plat::MutexLock lk(mu_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return -EBADF;
    bool locked = it->second.lock != 0;
    fds_.erase(it);
    if (locked) unlocked_.notify_all();
    return 0;
}

int64_t PowerLossFs::Pread(int fd, void* buf, uint64_t n, uint64_t off) {
    plat::MutexLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr || !d->read) return -EBADF;
    const Inode& node = inodes_.at(d->ino);
    if (node.dir) return -EISDIR;
    // Reading at or past the end returns 0 bytes.
    if (off >= node.data.size()) return 0;
    uint64_t count = std::min<uint64_t>(n, node.data.size() - off);
    std::memcpy(buf, node.data.data() + off, count);
    return static_cast<int64_t>(count);
}

int64_t PowerLossFs::Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) {
    plat::MutexLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr || !d->write) return -EBADF;
    // A zero-length write logs nothing, so it cannot extend the file.
    if (n == 0) return 0;
    // Written as n > kMaxFile - off so that off + n cannot overflow: off = kMaxFile with n = 1
    // gives -EFBIG.
    if (off > kMaxFile || n > kMaxFile - off) return -EFBIG;
    ChangeData(d->ino, {false, off, std::string(static_cast<const char*>(buf), n)});
    return static_cast<int64_t>(n);
}

int PowerLossFs::Ftruncate(int fd, uint64_t size) {
    plat::MutexLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr) return -EBADF;
    if (!d->write || inodes_.at(d->ino).dir) return -EINVAL;
    if (size > kMaxFile) return -EFBIG;
    ChangeData(d->ino, {true, size, {}});
    return 0;
}

// Any descriptor counts, read-only ones included. For a directory only its names become durable;
// for a file only its data does.
int PowerLossFs::Fsync(int fd) {
    plat::MutexLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr) return -EBADF;
    Inode& node = inodes_.at(d->ino);
    if (node.dir) {
        node.durableNames = node.names;
        node.nameLog.clear();
    } else {
        node.durableData = node.data;
        node.dataLog.clear();
    }
    return 0;
}

int PowerLossFs::Rename(const std::string& from, const std::string& to) {
    plat::MutexLock lk(mu_);
    Where src, dst;
    if (int r = Locate(from, &src); r != 0) return r;
    if (int r = Locate(to, &dst); r != 0) return r;
    // The root can be neither the source nor the target.
    if (src.name.empty() || dst.name.empty()) return -EBUSY;  // the root
    const auto& srcNames = inodes_.at(src.parent).names;
    auto it = srcNames.find(src.name);
    if (it == srcNames.end()) return -ENOENT;
    Ino ino = it->second;
    const auto& dstNames = inodes_.at(dst.parent).names;
    auto jt = dstNames.find(dst.name);
    Ino old = jt == dstNames.end() ? 0 : jt->second;
    // Renaming a name onto itself changes nothing.
    if (old == ino) return 0;
    if (inodes_.at(ino).dir) {
        if (old != 0 && !inodes_.at(old).dir) return -ENOTDIR;
        if (old != 0 && !inodes_.at(old).names.empty()) return -ENOTEMPTY;
        // Moving a directory below itself would cut it off from the root.
        if (Within(dst.parent, ino)) return -EINVAL;  // into itself
    } else if (old != 0 && inodes_.at(old).dir) {
        return -EISDIR;
    }
    // Within one directory the rename is one logged change. Between two directories it is two
    // changes in separate logs, and each survives a crash independently.
    if (src.parent == dst.parent) {
        ChangeName(src.parent, {dst.name, ino, src.name});
    } else {
        // The inode stays in inodes_; only Crash removes inodes that no name reaches.
        ChangeName(src.parent, {src.name, 0, {}});
        ChangeName(dst.parent, {dst.name, ino, {}});
    }
    return 0;
}

int PowerLossFs::Unlink(const std::string& path) {
    plat::MutexLock lk(mu_);
    Where w;
    if (int r = Locate(path, &w); r != 0) return r;
    if (w.name.empty()) return -EISDIR;
    const auto& names = inodes_.at(w.parent).names;
    auto it = names.find(w.name);
    if (it == names.end()) return -ENOENT;
    if (inodes_.at(it->second).dir) return -EISDIR;
    // The inode is kept, so descriptors already open on it still read and write it.
    ChangeName(w.parent, {w.name, 0, {}});
    return 0;
}

int PowerLossFs::Mkdir(const std::string& path, mode_t mode) {
    plat::MutexLock lk(mu_);
    Where w;
    if (int r = Locate(path, &w); r != 0) return r;
    // The root and any taken name give -EEXIST. mode is ignored.
    if (w.name.empty() || inodes_.at(w.parent).names.count(w.name) != 0) return -EEXIST;
    Ino ino = nextIno_++;
    inodes_[ino].dir = true;
    ChangeName(w.parent, {w.name, ino, {}});
    return 0;
}

int PowerLossFs::List(const std::string& dir, std::vector<std::string>* names) {
    plat::MutexLock lk(mu_);
    int err = 0;
    Ino ino = Lookup(dir, &err);
    if (ino == 0) return err;
    const Inode& node = inodes_.at(ino);
    if (!node.dir) return -ENOTDIR;
    names->clear();
    for (const auto& [name, child] : node.names) names->push_back(name);
    return 0;
}

int PowerLossFs::Statvfs(const std::string& path, Space* out) {
    plat::MutexLock lk(mu_);
    int err = 0;
    // The path only has to exist; the figures are the same everywhere.
    if (Lookup(path, &err) == 0) return err;
    *out = space_;
    return 0;
}

int PowerLossFs::Flock(int fd, int op) {
    // A UniqueLock is needed because the wait below releases mu_.
    plat::UniqueLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr) return -EBADF;
    // LOCK_NB only selects blocking behaviour; kind is the operation itself.
    int kind = op & ~LOCK_NB;
    if (kind == LOCK_UN) {
        d->lock = 0;
        unlocked_.notify_all();
        return 0;
    }
    if (kind != LOCK_SH && kind != LOCK_EX) return -EINVAL;
    while (Conflicts(fd, *d, kind)) {
        if ((op & LOCK_NB) != 0) return -EWOULDBLOCK;
        unlocked_.wait(lk);
        // Close or Crash may have dropped the descriptor during the wait, so the pointer is looked
        // up again.
        d = Find(fd);
        if (d == nullptr) return -EBADF;  // closed or crashed meanwhile
    }
    bool downgrade = d->lock == LOCK_EX && kind == LOCK_SH;
    d->lock = kind;
    // Going from exclusive to shared can let waiting shared requests through.
    if (downgrade) unlocked_.notify_all();
    return 0;
}

int PowerLossFs::Size(int fd, uint64_t* size) {
    plat::MutexLock lk(mu_);
    Descriptor* d = Find(fd);
    if (d == nullptr) return -EBADF;
    const Inode& node = inodes_.at(d->ino);
    *size = node.dir ? 0 : node.data.size();
    return 0;
}

int PowerLossFs::Stat(const std::string& path, FileInfo* out) {
    plat::MutexLock lk(mu_);
    int err = 0;
    Ino ino = Lookup(path, &err);
    if (ino == 0) return err;
    const Inode& node = inodes_.at(ino);
    out->dir = node.dir;
    out->size = node.dir ? 0 : node.data.size();
    return 0;
}

}  // namespace totals
