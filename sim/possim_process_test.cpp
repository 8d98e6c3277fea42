// possim as a program: started with the network front on a free address and a control
// socket, driven with posctl's sim command and a TCP client, ended by a control line or
// a signal; what it printed written at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/net_test_util.h"
#include "sim/sim_test_util.h"

extern char** environ;

namespace sim {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Eventually;
using test::StreamClient;

std::string BinDir() {
    const char* b = std::getenv("KAVRO_TEST_BIN");
    return std::string(b ? b : ".") + "/bin";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Outcome {
    std::string out, err;
    int status = -1;
};

class PossimProcessTest : public ::testing::Test {
  protected:
    PossimProcessTest() {
        dir = fs::temp_directory_path() / ("possim-process-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        control = (dir / "ctl").string();
    }
    ~PossimProcessTest() override {
        if (possim > 0) {
            ::kill(possim, SIGKILL);
            ::waitpid(possim, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts `program` with `args`, standard input from /dev/null, output into files.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& out, const fs::path& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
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
            "KAVRO_REGISTRY=" + (dir / "registry.reg").string(),
            "KAVRO_IPC_PREFIX=possim-process-" + std::to_string(::getpid()),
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
        return r == 0 ? pid : -1;
    }

    // The exit status of `pid` once it ended (generous bound); -1 when it did not end.
    static int Exited(pid_t pid) {
        int status = 0;
        pid_t done = 0;
        Eventually([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; });
        if (done != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    Outcome Posctl(const std::vector<std::string>& args) {
        Outcome o;
        const pid_t pid = Spawn("posctl", args, dir / "posctl.out", dir / "posctl.err");
        o.status = Exited(pid);
        o.out = ReadAll(dir / "posctl.out");
        o.err = ReadAll(dir / "posctl.err");
        return o;
    }

    // Starts possim and waits for its ready line; the address it listens on.
    std::string StartPossim(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--tcp", "auto", "--control", control};
        args.insert(args.end(), extra.begin(), extra.end());
        possim = Spawn("possim", args, dir / "possim.out", dir / "possim.err");
        const std::string marker = "possim: listening on ";
        std::string out;
        EXPECT_TRUE(Eventually([&] {
            out = ReadAll(dir / "possim.out");
            return out.find('\n') != std::string::npos;
        })) << ReadAll(dir / "possim.err");
        EXPECT_EQ(out.rfind(marker, 0), 0u) << out;
        EXPECT_NE(out.find(", control " + control), std::string::npos) << out;
        const size_t begin = marker.size();
        return out.substr(begin, out.find(':', begin) - begin);
    }
    int EndPossim() {
        const int status = Exited(possim);
        possim = -1;
        return status;
    }

    fs::path dir;
    std::string control;
    pid_t possim = -1;
};

TEST_F(PossimProcessTest, ServesTheNetworkAndTheControlSocketUntilQuit) {
    const std::string address = StartPossim();
    EXPECT_NE(address, "127.0.0.1");
    StreamClient client;
    ASSERT_TRUE(client.ConnectTcp(address, 9100));
    ASSERT_TRUE(client.Send(Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "12");

    // posctl's sim command: one line, its answer printed; end of possim's input (it reads
    // /dev/null) has not ended it.
    Outcome o = Posctl({"-e", "sim " + control + " cover open", "-e",
                        "sim \"" + control + "\" net"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("sim cover open: ok\nsim net: address=" + address, 0), 0u) << o.out;
    EXPECT_NE(o.out.find("connected=yes"), std::string::npos) << o.out;
    ASSERT_TRUE(client.Send(Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "16");

    // A refused line fails the run as a failed expect does; the rest still runs.
    std::ofstream(dir / "script.pos") << "sim " << control << " cover bogus\n"
                                      << "sim " << control << " cover close\n";
    o = Posctl({"--script", (dir / "script.pos").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.rfind("sim cover bogus: error", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("sim cover close: ok\n"), std::string::npos) << o.out;

    // No simulator there: a script error.
    o = Posctl({"-e", "sim " + (dir / "nothing").string() + " status"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("posctl: line 1: sim: cannot connect to"), std::string::npos) << o.err;

    o = Posctl({"-e", "sim " + control + " quit"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "sim quit: ok\n");
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_FALSE(fs::exists(control));
    // The console showed what the printer sent.
    const std::string shown = ReadAll(dir / "possim.out");
    EXPECT_NE(shown.find("< 12\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("< 16\n"), std::string::npos) << shown;
}

// --render writes what was printed when possim ends, from the console as well; a file
// that cannot be written fails the run.
TEST_F(PossimProcessTest, WritesTheRenderingAtTheEnd) {
    const fs::path rendering = dir / "printed.txt";
    const std::string address = StartPossim({"--render", rendering.string()});
    StreamClient client;
    ASSERT_TRUE(client.ConnectTcp(address, 9100));
    ASSERT_TRUE(client.Send("Hello\n" + Bytes("1B 61 02") + "12\n" + Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "12") << "the text was taken before the answer";
    const Outcome o =
        Posctl({"-e", "sim " + control + " layout receipt 10", "-e", "sim " + control + " quit"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_EQ(ReadAll(rendering),
              "== receipt (10 columns) ==\n"
              "|Hello     |\n"
              "|        12|\n");

    const pid_t console =
        Spawn("possim", {"--render", rendering.string()}, dir / "console.out", dir / "console.err");
    EXPECT_EQ(Exited(console), 0) << ReadAll(dir / "console.err");
    EXPECT_EQ(ReadAll(rendering), "(nothing printed)\n");

    StartPossim({"--render", (dir / "missing" / "printed.txt").string()});
    EXPECT_EQ(Posctl({"-e", "sim " + control + " quit"}).status, 0);
    EXPECT_EQ(EndPossim(), 1);
    EXPECT_NE(ReadAll(dir / "possim.err").find("possim: cannot write "), std::string::npos)
        << ReadAll(dir / "possim.err");
}

TEST_F(PossimProcessTest, EndsOnSigterm) {
    StartPossim();
    ASSERT_TRUE(fs::exists(control));
    ASSERT_EQ(::kill(possim, SIGTERM), 0);
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_FALSE(fs::exists(control));
}

}  // namespace
}  // namespace sim
