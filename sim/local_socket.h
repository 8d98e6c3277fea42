// Paths of local stream sockets (AF_UNIX) that a simulator front listens on.
#pragma once

#include <sys/un.h>

#include <string>

namespace sim {

// The address of `path`; false when it is empty or does not fit.
bool LocalAddress(const std::string& path, sockaddr_un* a);
// Removes a socket file nobody serves any more. False, with the reason, when the path
// must not be taken: a file that is no socket, or a socket another program listens on.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& a, std::string* error);
// `what: ` and the text of errno.
std::string ErrnoText(const std::string& what);

}  // namespace sim
