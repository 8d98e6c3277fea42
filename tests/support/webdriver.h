// Tests that drive a page in a real browser: plain HTTP/1.1 exchanges on the loopback, and
// headless Chromium through chromedriver's WebDriver interface (the distribution's
// /usr/bin/chromium and /usr/bin/chromedriver, which ./run installs).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "platform/posix/posix.h"

// posix_spawn passes this environment on, so chromedriver runs with the test process's own
// variables.
extern char** environ;

namespace testweb {

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kChromedriver[] = "/usr/bin/chromedriver";
// The W3C WebDriver key under which an answer carries an element reference; Find reads the
// reference from it.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// Lets a test skip itself on a machine without both programs, since Chromedriver and
// BrowserSession need both.
inline bool BrowserInstalled() {
    return ::access(kChromedriver, X_OK) == 0 && ::access(kChromium, X_OK) == 0;
}

// status stays 0 when the reply was too short to hold a status line, so a missing or empty answer
// never reads as 200.
struct Reply {
    int status = 0;
    std::string body;
};

// The socket is returned even when connect fails: the failure is recorded through EXPECT_EQ, and
// the send and reads that follow then fail at once instead of hanging.
inline plat::UniqueFd Connect(uint16_t port) {
    plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A 20-second receive time-out makes recv in Http return an error from a stalled server,
    // ending the read loop.
    timeval tv{20, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// One HTTP/1.1 exchange; the response is read up to its Content-Length, else the close.
inline Reply Http(uint16_t port, const std::string& method, const std::string& path,
                  const std::string& body = "", const std::string& extraHeaders = "",
                  std::string host = "") {
    // The Host header defaults to the loopback address and port that Connect dials.
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    plat::UniqueFd fd = Connect(port);
    // Connection: close makes the server end the stream after one reply, which the read loop uses
    // when there is no Content-Length; Content-Length is always sent, even 0, so the server knows
    // where the body ends.
    const std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: " + host +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
        extraHeaders + "\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a SIGPIPE that
    // would end the test process.
    EXPECT_EQ(::send(fd.Get(), req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd.Get(), buf, sizeof buf, 0)) > 0) {
        raw.append(buf, size_t(n));
        const size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string head = raw.substr(0, end);
        // Headers are matched on a lower-cased copy, so "Content-Length" is found whatever its
        // case.
        for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The leading CRLF keeps the search on the start of a header line; substr at +18 skips the
        // 17-character marker and the space after it.
        const size_t length = head.find("\r\ncontent-length:");
        // Stops once the head, the blank line and the declared body are all in: with the blank
        // line at 100 and Content-Length 42, that is 146 bytes.
        if (length != std::string::npos &&
            raw.size() >= end + 4 + std::stoul(head.substr(length + 18)))
            break;
    }
    Reply r;
    // In "HTTP/1.1 200 OK" the code sits at characters 9 to 11.
    if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
    const size_t head = raw.find("\r\n\r\n");
    if (head != std::string::npos) r.body = raw.substr(head + 4);
    return r;
}

// Binding to port 0 lets the kernel pick a free loopback port, read back through getsockname; the
// socket closes on return, leaving that port free for the caller to bind.
inline uint16_t FreePort() {
    plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// The value of "key":"..." in a WebDriver answer.
inline std::string JsonField(const std::string& json, const std::string& key) {
    // The mark includes the opening quote, so only string values match, and only when nothing
    // separates the colon from the quote; the value ends at the next double quote.
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = json.find(mark);
    if (at == std::string::npos) return {};
    const size_t b = at + mark.size();
    return json.substr(b, json.find('"', b) - b);
}

// chromedriver in a process of its own, ready once it says so on its output.
class Chromedriver {
  public:
    // The port is chosen before the spawn so it can go on chromedriver's command line and later
    // serve Call.
    Chromedriver() : port_(FreePort()) {
        int out[2];
        // Both ends close on exec; dup2 onto descriptor 1 gives the child a copy without that
        // flag, so its standard output is the write end.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string portArg = "--port=" + std::to_string(port_);
        char* argv[] = {const_cast<char*>(kChromedriver), portArg.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, kChromedriver, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        plat::UniqueFd pipe(out[0]);
        std::string said;
        const uint64_t deadline = plat::SteadyNowMs() + 30000;
        // Reads until the banner appears, the 30-second deadline passes, or the pipe ends or
        // fails, whichever comes first.
        while (said.find("started successfully") == std::string::npos &&
               plat::WaitFd(pipe.Get(), POLLIN, -1, deadline) == plat::WaitResult::kReady) {
            char buf[512];
            ssize_t n = ::read(pipe.Get(), buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, size_t(n));
        }
        ready_ = said.find("started successfully") != std::string::npos;
    }
    ~Chromedriver() {
        // Only a positive pid is signalled; waitpid reaps the child so it does not outlive the
        // fixture as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Chromedriver(const Chromedriver&) = delete;
    Chromedriver& operator=(const Chromedriver&) = delete;
    bool ready() const { return ready_; }
    // Every call declares a JSON body, as the WebDriver endpoints expect.
    Reply Call(const std::string& method, const std::string& path, const std::string& json = "") {
        return Http(port_, method, path, json, "Content-Type: application/json\r\n");
    }

  private:
    uint16_t port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// One headless Chromium session (its profile in `profileDir`, which must be new).
class BrowserSession {
  public:
    BrowserSession(Chromedriver& driver, const std::string& profileDir) : driver_(driver) {
        // The capabilities name the fixed Chromium binary and a profile directory of the caller's;
        // the path is placed verbatim inside a JSON string, so it must hold no quote or backslash.
        Reply session = driver.Call(
            "POST", "/session",
            R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":")" +
                std::string(kChromium) +
                R"(","args":["--headless","--no-sandbox","--disable-gpu","--disable-quic",)"
                R"("--no-first-run","--disable-background-networking","--disable-component-update",)"
                R"("--disable-sync","--user-data-dir=)" +
                profileDir + R"("]}}}})");
        const std::string id = JsonField(session.body, "sessionId");
        EXPECT_FALSE(id.empty()) << session.body;
        // path_ stays empty here, so ok() is false and the destructor sends no DELETE.
        if (id.empty()) return;
        path_ = "/session/" + id;
        // The 20-second implicit wait makes each Find retry until the element appears or the time
        // runs out.
        driver.Call("POST", path_ + "/timeouts",
                    R"({"implicit":20000,"pageLoad":20000,"script":20000})");
    }
    ~BrowserSession() {
        // Deleting the session ends its browser; a session that was never created has nothing to
        // delete.
        if (ok()) driver_.Call("DELETE", path_);
    }
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;
    bool ok() const { return !path_.empty(); }
    int Open(const std::string& url) {
        // Returns the HTTP status of the navigation request; the url goes unescaped into the JSON,
        // like the selector in Find.
        return driver_.Call("POST", path_ + "/url", "{\"url\":\"" + url + "\"}").status;
    }
    // The element `css` selects, waiting up to the implicit time-out; its id or empty.
    std::string Find(const std::string& css) {
        Reply found = driver_.Call("POST", path_ + "/element",
                                   R"({"using":"css selector","value":")" + css + "\"}");
        // An error answer holds no element key, so a missing element yields an empty id.
        return JsonField(found.body, kElementKey);
    }
    // Clicks `css`; false when there is no such element or the click failed.
    bool Click(const std::string& css) {
        const std::string element = Find(css);
        // The click is sent only when Find returned an id; any status but 200 counts as failure.
        return !element.empty() &&
               driver_.Call("POST", path_ + "/element/" + element + "/click", "{}").status == 200;
    }

  private:
    // The driver must outlive the session, which calls it again from its destructor.
    Chromedriver& driver_;
    std::string path_;
};

}  // namespace testweb
