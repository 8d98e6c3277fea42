// The control socket: lines in, one answer each, however clients cut, end or overload
// their input; and how it takes and leaves its socket file.
#include "sim/control_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "sim/net_test_util.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::StreamClient;

class ControlSocketTest : public ::testing::Test {
  protected:
    ControlSocketTest() {
        static std::atomic<int> counter{0};
        dir = fs::temp_directory_path() /
              ("possim-control-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir);
        path = (dir / "ctl").string();
    }
    ~ControlSocketTest() override {
        socket.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Handle(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
        if (line == "two lines") return "first\nsecond";
        return "got " + line;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    void Start() {
        std::string error;
        ASSERT_TRUE(socket.Start(path, &error)) << error;
    }
    std::unique_ptr<StreamClient> Client() {
        auto c = std::make_unique<StreamClient>();
        EXPECT_TRUE(c->ConnectLocal(path));
        return c;
    }

    fs::path dir;
    std::string path;
    std::mutex lock;
    std::vector<std::string> lines;
    ControlSocket socket{[this](const std::string& line) { return Handle(line); }};
};

TEST_F(ControlSocketTest, AnswersEveryLineInOrder) {
    Start();
    EXPECT_EQ(socket.Path(), path);
    auto c = Client();
    ASSERT_TRUE(c->Send("cover open\nstatus\r\n\n   # a comment\n  spaced out \t\ntwo lines\n"));
    EXPECT_EQ(c->Line(), "got cover open");
    EXPECT_EQ(c->Line(), "got status");
    EXPECT_EQ(c->Line(), "got spaced out");
    EXPECT_EQ(c->Line(), "first second");  // an answer is always one line
    // A line in pieces is run once it is whole.
    ASSERT_TRUE(c->Send("par"));
    ASSERT_TRUE(c->Send("tial"));
    ASSERT_TRUE(c->Send("\n"));
    EXPECT_EQ(c->Line(), "got partial");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"cover open", "status", "spaced out", "two lines",
                                                 "partial"}));
}

TEST_F(ControlSocketTest, ALineCutByTheClientsEndIsNotRun) {
    Start();
    {
        auto c = Client();
        ASSERT_TRUE(c->Send("whole\ncover op"));
        EXPECT_EQ(c->Line(), "got whole");
        c->Close();
    }
    // A client that ends its input still gets the answers to its whole lines.
    auto half = Client();
    ASSERT_TRUE(half->Send("asked\nunfinished"));
    half->ShutdownSending();
    std::string rest;
    EXPECT_TRUE(half->WaitClosed(&rest));
    EXPECT_EQ(rest, "got asked\n");

    auto next = Client();
    ASSERT_TRUE(next->Send("next\n"));
    EXPECT_EQ(next->Line(), "got next");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"whole", "asked", "next"}));
}

TEST_F(ControlSocketTest, ServesSeveralClientsAtOnce) {
    Start();
    auto a = Client();
    auto b = Client();
    ASSERT_TRUE(a->Send("a1\n"));
    ASSERT_TRUE(b->Send("b1\n"));
    EXPECT_EQ(b->Line(), "got b1");
    EXPECT_EQ(a->Line(), "got a1");
    ASSERT_TRUE(a->Send("a2\n"));
    EXPECT_EQ(a->Line(), "got a2");
    b->Close();
    ASSERT_TRUE(a->Send("a3\n"));
    EXPECT_EQ(a->Line(), "got a3");

    // Beyond the limit a client is closed at once; the others go on.
    std::vector<std::unique_ptr<StreamClient>> more;
    for (size_t i = 1; i < ControlSocket::kMaxClients; ++i) more.push_back(Client());
    for (auto& m : more) {
        ASSERT_TRUE(m->Send("m\n"));
        EXPECT_EQ(m->Line(), "got m");
    }
    auto extra = Client();
    EXPECT_TRUE(extra->WaitClosed());
    ASSERT_TRUE(a->Send("a4\n"));
    EXPECT_EQ(a->Line(), "got a4");
}

TEST_F(ControlSocketTest, ATooLongLineIsRefusedAndTheConnectionGoesOn) {
    Start();
    auto c = Client();
    ASSERT_TRUE(c->Send(std::string(ControlSocket::kMaxLine + 10, 'x')));
    ASSERT_TRUE(c->Send(std::string(ControlSocket::kMaxLine, 'y')));
    EXPECT_EQ(c->Line().rfind("error: line too long", 0), 0u);
    ASSERT_TRUE(c->Send("\nnext\n"));
    EXPECT_EQ(c->Line(), "got next");
    EXPECT_EQ(Lines(), std::vector<std::string>{"next"});
}

TEST_F(ControlSocketTest, TakesAndLeavesItsSocketFile) {
    // A socket file left by a program that ended is replaced.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(path));
    Start();
    auto c = Client();
    ASSERT_TRUE(c->Send("x\n"));
    EXPECT_EQ(c->Line(), "got x");

    // A socket another program listens on is not taken.
    std::string error;
    ControlSocket second([](const std::string&) { return std::string("second"); });
    EXPECT_FALSE(second.Start(path, &error));
    EXPECT_NE(error.find("another program listens"), std::string::npos) << error;
    ASSERT_TRUE(c->Send("y\n"));
    EXPECT_EQ(c->Line(), "got y");

    // Stop closes the connections and removes the file; a second Stop does nothing.
    socket.Stop();
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_FALSE(fs::exists(path));
    socket.Stop();

    // A file that is no socket is left alone.
    std::ofstream(path) << "keep";
    EXPECT_FALSE(second.Start(path, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::ifstream in(path);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");

    EXPECT_FALSE(second.Start(std::string(200, 'p'), &error));
    EXPECT_NE(error.find("bad control socket path"), std::string::npos) << error;
    EXPECT_FALSE(second.Start("", &error));
}

TEST_F(ControlSocketTest, LeavesAFileThatReplacedItsOwn) {
    Start();
    fs::remove(path);
    std::ofstream(path) << "other";
    socket.Stop();
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace sim
