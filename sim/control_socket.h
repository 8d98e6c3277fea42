// A local stream socket (AF_UNIX) that takes control lines: every line a client sends is
// answered with one line. possim serves its control lines over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/sync/mutex.h"

namespace sim {

class ControlSocket {
  public:
    // Gets each line without its line end and the white space around it (blank lines and
    // '#' comments are skipped, see TrimConsoleLine) and returns the answer. Runs on the
    // socket's thread, one line at a time, in the order the lines came.
    using Handler = std::function<std::string(const std::string& line)>;

    static constexpr size_t kMaxLine = 64 * 1024;  // longer lines are answered with an error
    static constexpr size_t kMaxClients = 16;      // more are closed at once
    // Answers a client leaves unread beyond this end its connection.
    static constexpr size_t kMaxPendingAnswers = 1 << 20;

    explicit ControlSocket(Handler handler);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on `path`. A socket file nobody listens on any more is replaced; a file that
    // is no socket, or a socket another program listens on, is an error.
    bool Start(const std::string& path, std::string* error);
    // Closes every connection, joins the thread and removes the socket file; idempotent.
    void Stop();
    std::string Path() const;

  private:
    void Run();

    const Handler handler_;
    mutable plat::Mutex lock_;
    std::string path_ GUARDED_BY(lock_);
    dev_t device_ GUARDED_BY(lock_) = 0;
    ino_t inode_ GUARDED_BY(lock_) = 0;
    plat::UniqueFd listenFd_;
    plat::WakeFd wake_;  // signalled at Stop
    std::thread thread_;
};

}  // namespace sim
