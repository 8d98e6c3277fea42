/*
 * Wraps another TotalsFs so that every call passes through Begin, then either the injected errno
 * or inner_, then End. Begin counts the call in the FaultPlan under mu_, gives it a step number
 * when it mutates, and picks an injected negative errno or 0. End logs one line and passes the
 * result back. Begin and End each take mu_ separately, so the inner call and the hook run
 * unlocked, and concurrent calls may interleave between them.
 */
#include "totals/common/fault_fs.h"

#include <fcntl.h>

#include <string>
#include <utility>

namespace totals {

// Gives each kind its name for the log lines. The "?" after the switch covers any value outside
// the enum.
const char* FaultFs::NameOf(Op op) {
    switch (op) {
        case Op::kOpen:
            return "open";
        case Op::kClose:
            return "close";
        case Op::kPread:
            return "pread";
        case Op::kPwrite:
            return "pwrite";
        case Op::kFtruncate:
            return "ftruncate";
        case Op::kFsync:
            return "fsync";
        case Op::kRename:
            return "rename";
        case Op::kUnlink:
            return "unlink";
        case Op::kMkdir:
            return "mkdir";
        case Op::kList:
            return "list";
        case Op::kStatvfs:
            return "statvfs";
        case Op::kFlock:
            return "flock";
        case Op::kSize:
            return "size";
        case Op::kStat:
            return "stat";
    }
    return "?";
}

void FaultFs::FailStep(uint64_t n, int err, bool fromOn) {
    plat::MutexLock lk(mu_);
    plan_.FailStep(n, err, fromOn);
}

void FaultFs::FailCall(Op op, uint64_t n, int err, bool fromOn) {
    plat::MutexLock lk(mu_);
    plan_.FailCall(op, n, err, fromOn);
}

void FaultFs::ClearFaults() {
    plat::MutexLock lk(mu_);
    plan_.ClearFaults();
}

void FaultFs::SetHook(Hook hook) {
    plat::MutexLock lk(mu_);
    hook_ = std::move(hook);
}

void FaultFs::SetLogging(bool on) {
    plat::MutexLock lk(mu_);
    logging_ = on;
}

std::vector<std::string> FaultFs::Log() const {
    plat::MutexLock lk(mu_);
    return log_;
}

uint64_t FaultFs::Steps() const {
    plat::MutexLock lk(mu_);
    return plan_.Steps();
}

uint64_t FaultFs::Calls(Op op) const {
    plat::MutexLock lk(mu_);
    return plan_.Calls(op);
}

// Reset leaves the hook and the logging switch as they are; only counts, faults and log lines
// start over.
void FaultFs::Reset() {
    plat::MutexLock lk(mu_);
    plan_.Reset();
    log_.clear();
}

// The plan answers a positive error or 0, and it is negated here, so injected is 0 or -err. The
// hook is copied under the lock and only for steps (step != 0). It is called after the lock is
// released, so a hook may block or call back into this layer without deadlocking on mu_.
FaultFs::Call FaultFs::Begin(Op op, bool mutating) {
    Call c;
    Hook hook;
    {
        plat::MutexLock lk(mu_);
        c.injected = -plan_.Count(op, mutating, &c.step);
        if (c.step != 0) hook = hook_;
    }
    if (hook) hook(c.step, op);
    return c;
}

// The line is built under mu_, so lines from concurrent calls are never mixed. They may still land
// out of step order, because mu_ is released between Begin and End.
int64_t FaultFs::End(const Call& c, Op op, const std::string& args, int64_t result) {
    plat::MutexLock lk(mu_);
    if (logging_) {
        std::string line = c.step != 0 ? "#" + std::to_string(c.step) : "-";
        line += ' ';
        line += NameOf(op);
        line += ' ';
        line += args;
        line += " = " + std::to_string(result);
        if (c.injected != 0) line += " (injected)";
        log_.push_back(std::move(line));
    }
    return result;
}

int FaultFs::Open(const std::string& path, int flags, mode_t mode) {
    // Open counts as a step only when O_CREAT or O_TRUNC is set, even if the file already exists.
    // A plain O_RDONLY or O_RDWR open passes unnumbered, yet it can still fail through FailCall.
    Call c = Begin(Op::kOpen, (flags & (O_CREAT | O_TRUNC)) != 0);
    int r = c.injected != 0 ? c.injected : inner_->Open(path, flags, mode);
    return static_cast<int>(End(c, Op::kOpen, path + " flags=" + std::to_string(flags), r));
}

int FaultFs::Close(int fd) {
    Call c = Begin(Op::kClose, false);
    // A failed close still releases the descriptor, as close(2) does.
    int r = inner_->Close(fd);
    // The injected error replaces the real answer only after inner_ has released fd. The caller
    // therefore never keeps a descriptor it believes closed.
    if (c.injected != 0) r = c.injected;
    return static_cast<int>(End(c, Op::kClose, "fd=" + std::to_string(fd), r));
}

int64_t FaultFs::Pread(int fd, void* buf, uint64_t n, uint64_t off) {
    Call c = Begin(Op::kPread, false);
    int64_t r = c.injected != 0 ? c.injected : inner_->Pread(fd, buf, n, off);
    return End(
        c, Op::kPread,
        "fd=" + std::to_string(fd) + " n=" + std::to_string(n) + " off=" + std::to_string(off), r);
}

int64_t FaultFs::Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) {
    // Every Pwrite is a step, including one of zero bytes.
    Call c = Begin(Op::kPwrite, true);
    int64_t r = c.injected != 0 ? c.injected : inner_->Pwrite(fd, buf, n, off);
    return End(
        c, Op::kPwrite,
        "fd=" + std::to_string(fd) + " n=" + std::to_string(n) + " off=" + std::to_string(off), r);
}

int FaultFs::Ftruncate(int fd, uint64_t size) {
    Call c = Begin(Op::kFtruncate, true);
    int r = c.injected != 0 ? c.injected : inner_->Ftruncate(fd, size);
    return static_cast<int>(
        End(c, Op::kFtruncate, "fd=" + std::to_string(fd) + " size=" + std::to_string(size), r));
}

int FaultFs::Fsync(int fd) {
    // Fsync is a step whether fd is a file or a directory; the kind of descriptor is not checked
    // here.
    Call c = Begin(Op::kFsync, true);
    int r = c.injected != 0 ? c.injected : inner_->Fsync(fd);
    return static_cast<int>(End(c, Op::kFsync, "fd=" + std::to_string(fd), r));
}

int FaultFs::Rename(const std::string& from, const std::string& to) {
    Call c = Begin(Op::kRename, true);
    int r = c.injected != 0 ? c.injected : inner_->Rename(from, to);
    return static_cast<int>(End(c, Op::kRename, from + " " + to, r));
}

int FaultFs::Unlink(const std::string& path) {
    Call c = Begin(Op::kUnlink, true);
    int r = c.injected != 0 ? c.injected : inner_->Unlink(path);
    return static_cast<int>(End(c, Op::kUnlink, path, r));
}

int FaultFs::Mkdir(const std::string& path, mode_t mode) {
    Call c = Begin(Op::kMkdir, true);
    int r = c.injected != 0 ? c.injected : inner_->Mkdir(path, mode);
    return static_cast<int>(End(c, Op::kMkdir, path, r));
}

// When an error is injected, inner_ is never called and names is left exactly as the caller passed
// it.
int FaultFs::List(const std::string& dir, std::vector<std::string>* names) {
    Call c = Begin(Op::kList, false);
    int r = c.injected != 0 ? c.injected : inner_->List(dir, names);
    return static_cast<int>(End(c, Op::kList, dir, r));
}

int FaultFs::Statvfs(const std::string& path, Space* out) {
    Call c = Begin(Op::kStatvfs, false);
    int r = c.injected != 0 ? c.injected : inner_->Statvfs(path, out);
    return static_cast<int>(End(c, Op::kStatvfs, path, r));
}

int FaultFs::Flock(int fd, int op) {
    // Flock changes lock state but no stored data, so it takes no step number.
    Call c = Begin(Op::kFlock, false);
    int r = c.injected != 0 ? c.injected : inner_->Flock(fd, op);
    return static_cast<int>(
        End(c, Op::kFlock, "fd=" + std::to_string(fd) + " op=" + std::to_string(op), r));
}

int FaultFs::Size(int fd, uint64_t* size) {
    Call c = Begin(Op::kSize, false);
    int r = c.injected != 0 ? c.injected : inner_->Size(fd, size);
    return static_cast<int>(End(c, Op::kSize, "fd=" + std::to_string(fd), r));
}

int FaultFs::Stat(const std::string& path, FileInfo* out) {
    Call c = Begin(Op::kStat, false);
    int r = c.injected != 0 ? c.injected : inner_->Stat(path, out);
    return static_cast<int>(End(c, Op::kStat, path, r));
}

}  // namespace totals
