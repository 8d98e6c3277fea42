// The client side of a simulator's control socket (possim --control PATH): one control
// line sent, its one-line answer read.
#pragma once

#include <string>

namespace posctl {

// Longest wait for the connection and for the answer.
inline constexpr int kSimAnswerWaitMs = 30000;

// Sends `line` to the control socket at `path` and reads the answer (without its line
// end). False with *err when the socket cannot be reached or gives no whole answer in time.
bool SimRequest(const std::string& path, const std::string& line, std::string* answer,
                std::string* err, int waitMs = kSimAnswerWaitMs);

}  // namespace posctl
