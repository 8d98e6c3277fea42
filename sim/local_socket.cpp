/*
 * Helpers for the local stream socket paths that fronts listen on. They build the address, clear a
 * socket file nobody serves by probing it with connect, and format errno.
 */
#include "sim/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix.h"

namespace sim {

std::string ErrnoText(const std::string& what) {
    return what + ": " + plat::ErrnoText(errno);
}

bool LocalAddress(const std::string& path, sockaddr_un* a) {
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zeroed struct already holds.
    if (path.empty() || path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.data(), path.size());
    return true;
}

bool RemoveStaleSocket(const std::string& path, const sockaddr_un& a, std::string* error) {
    struct stat st {};
    // lstat judges the path itself, so a symlink there counts as "not a socket".
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = ErrnoText(path);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + " exists and is not a socket";
        return false;
    }
    // Probe: a successful connect means a live listener; ECONNREFUSED means a socket file with no
    // listener, which may be removed.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        *error = ErrnoText("socket");
        return false;
    }
    const int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // errno is saved before close, which may change it.
    const int e = errno;
    ::close(probe);
    if (r == 0) {
        *error = path + ": another program listens on this socket";
        return false;
    }
    if (e != ECONNREFUSED) {
        // Restores connect's errno so ErrnoText reports that error.
        errno = e;
        *error = ErrnoText(path);
        return false;
    }
    // ENOENT is accepted: the file may have vanished between the probe and the unlink.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = ErrnoText("remove " + path);
        return false;
    }
    return true;
}

}  // namespace sim
