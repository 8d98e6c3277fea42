// Small socket pieces of the network driver: IPv4 name resolution, and sends and
// connects with deadlines. Every blocking step is a bounded wait (platform/posix); sends
// use MSG_NOSIGNAL, so a dead peer gives EPIPE instead of killing the process.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/posix.h"

namespace lan {

// A dotted IPv4 address or a host name (first IPv4 address). False when it has none.
bool Resolve(const std::string& host, in_addr* out);
bool IsDotted(const std::string& host);
std::string Dotted(const in_addr& addr);

// Connects a non-blocking TCP socket to addr:port within `timeoutMs` (or until `stop`
// becomes readable). An invalid descriptor on failure, with *error the errno (ETIMEDOUT when the
// time ran out, ECANCELED when stopped).
plat::UniqueFd ConnectTcp(const in_addr& addr, uint16_t port, int timeoutMs, int stop, int* error);

// Sends up to `length` bytes before `deadlineMs` (plat::SteadyNowMs) or until `stop` becomes
// readable. Returns the bytes sent; *error gets the errno of a failed send (0 if none).
size_t SendUntil(int fd, const void* data, size_t length, uint64_t deadlineMs, int stop,
                 int* error);

}  // namespace lan
