// The package's programs (possim, posctl, ...) run by a test in processes of their own:
// a folder of the test's own for their files, its registry store and IPC prefix in their
// environment, every wait bounded, and possim started on a free loopback address.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/section/section.h"

extern char** environ;

namespace testenv {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class Programs {
  public:
    struct Outcome {
        std::string out, err;
        int status = -1;
    };
    static constexpr auto kWait = std::chrono::seconds(30);

    // `registry`: the store the programs use (empty: the folder's own registry.reg).
    explicit Programs(const std::string& name, fs::path registry = {}) {
        static int count = 0;
        dir = fs::temp_directory_path() /
              (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        fs::create_directories(dir);
        registry_ = registry.empty() ? dir / "registry.reg" : std::move(registry);
    }
    ~Programs() {
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        plat::RemoveIpcFiles(dir.filename().string());  // what the programs left behind
    }
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;

    static std::string BinDir() {
        const char* b = std::getenv("KAVRO_TEST_BIN");
        return std::string(b ? b : ".") + "/bin";
    }

    // Starts `program` with `args`, standard input from /dev/null (or from the descriptor
    // `in`), output into files.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& out, const fs::path& err, int in = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0)
            posix_spawn_file_actions_adddup2(&actions, in, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const std::string path = BinDir() + "/" + program;
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env = {
            "KAVRO_REGISTRY=" + registry_.string(),
            "KAVRO_IPC_PREFIX=" + dir.filename().string(),
        };
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            if (s.rfind("KAVRO_REGISTRY=", 0) && s.rfind("KAVRO_IPC_PREFIX=", 0)) env.push_back(s);
        }
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int r = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(r, 0) << path;
        if (r != 0) return -1;
        running_.push_back(pid);
        return pid;
    }

    // The exit status of `pid` once it ended (128 + signal when killed); -1 when it did not
    // end within the bound.
    int Exited(pid_t pid) {
        int status = -1;
        WaitUntil([&] { return (status = ExitedNow(pid)) != -1; });
        return status;
    }
    // The exit status of `pid` when it has ended, else -1 at once.
    int ExitedNow(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs `program` to its end.
    Outcome Run(const std::string& program, const std::vector<std::string>& args) {
        Outcome o;
        const fs::path out = dir / (program + ".out"), err = dir / (program + ".err");
        o.status = Exited(Spawn(program, args, out, err));
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    // Starts possim on a free loopback address with a control socket at `control` and waits
    // for its ready line; the address it listens on ("" when it did not start).
    std::string StartPossim(const std::string& control,
                            const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--tcp", "auto", "--control", control};
        args.insert(args.end(), extra.begin(), extra.end());
        possim = Spawn("possim", args, dir / "possim.out", dir / "possim.err");
        const std::string marker = "possim: listening on ";
        std::string out;
        if (!WaitUntil([&] {
                return (out = ReadFile(dir / "possim.out")).find('\n') != std::string::npos;
            })) {
            ADD_FAILURE() << "possim did not start: " << ReadFile(dir / "possim.err");
            return {};
        }
        EXPECT_EQ(out.rfind(marker, 0), 0u) << out;
        const size_t begin = marker.size();
        return out.substr(begin, out.find(':', begin) - begin);
    }

    // A program fed line by line through a pipe (posctl reading standard input), its
    // output kept in a file of the folder.
    class Session {
      public:
        Session(Programs& programs, const std::string& program, const std::string& name)
            : programs_(programs), out_(programs.dir / (name + ".out")) {
            int fds[2];
            EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            pid = programs.Spawn(program, {}, out_, programs.dir / (name + ".err"), fds[0]);
            ::close(fds[0]);
            in_ = fds[1];
        }
        ~Session() {
            if (in_ >= 0) ::close(in_);
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        void Send(const std::string& line) {
            const std::string l = line + "\n";
            EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        }
        std::string Output() const { return ReadFile(out_); }
        // Waits until `text` appears in the output after what earlier waits took; true when
        // it did. Later waits look only after it.
        bool WaitFor(const std::string& text) {
            size_t at = std::string::npos;
            const bool found = WaitUntil([&] {
                at = Output().find(text, seen_);
                return at != std::string::npos;
            });
            if (found) seen_ = at + text.size();
            return found;
        }
        // Waits for the next line that starts with `prefix` and returns it whole ("" when
        // none came); later waits look only after it.
        std::string WaitLine(const std::string& prefix) {
            std::string line;
            WaitUntil([&] {
                const std::string out = Output();
                for (size_t at = seen_; at < out.size();) {
                    const size_t end = out.find('\n', at);
                    if (end == std::string::npos) return false;
                    if (out.compare(at, prefix.size(), prefix) == 0) {
                        line = out.substr(at, end - at);
                        seen_ = end + 1;
                        return true;
                    }
                    at = end + 1;
                }
                return false;
            });
            return line;
        }
        // Waits until `text` occurs `n` times in the whole output.
        bool WaitCount(const std::string& text, size_t n) {
            return WaitUntil([&] {
                const std::string out = Output();
                size_t count = 0;
                for (size_t at = out.find(text); at != std::string::npos;
                     at = out.find(text, at + text.size()))
                    ++count;
                return count >= n;
            });
        }
        // Ends the input and waits for the exit status.
        int Finish() {
            ::close(in_);
            in_ = -1;
            return programs_.Exited(pid);
        }
        pid_t pid = -1;

      private:
        Programs& programs_;
        fs::path out_;
        int in_ = -1;
        size_t seen_ = 0;
    };

    template <class F>
    static bool WaitUntil(F ready) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    fs::path dir;
    pid_t possim = -1;

  private:
    fs::path registry_;
    std::vector<pid_t> running_;
};

}  // namespace testenv
