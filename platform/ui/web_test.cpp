// The web host through a loopback client, and through a real browser (headless Chromium
// driven over WebDriver).
#include "platform/ui/web.h"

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

#include <filesystem>
#include <future>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/ui/test_sheet.h"
#include "tests/support/testenv.h"

extern char** environ;

namespace plat {
namespace {

using namespace testsheet;
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\UiTest";

struct Reply {
    int status = 0;
    std::string body;
};

UniqueFd Connect(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    timeval tv{20, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// One HTTP/1.1 exchange; the whole response is read up to the server's close.
Reply Http(uint16_t port, const std::string& method, const std::string& path,
           const std::string& body = "", const std::string& extraHeaders = "",
           std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    UniqueFd fd = Connect(port);
    const std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: " + host +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
        extraHeaders + "\r\n" + body;
    EXPECT_EQ(::send(fd.Get(), req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    // Read up to the end its Content-Length gives, else up to the close.
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd.Get(), buf, sizeof buf, 0)) > 0) {
        raw.append(buf, size_t(n));
        const size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string head = raw.substr(0, end);
        for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        const size_t length = head.find("\r\ncontent-length:");
        if (length != std::string::npos &&
            raw.size() >= end + 4 + std::stoul(head.substr(length + 18)))
            break;
    }
    Reply r;
    if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
    const size_t head = raw.find("\r\n\r\n");
    if (head != std::string::npos) r.body = raw.substr(head + 4);
    return r;
}

// The path of the host's page: "/TOKEN/".
std::string PagePath(const WebUi& ui) {
    const std::string url = ui.Url();
    return url.substr(url.find('/', 7));
}

// Makes `ui` the process's host (the pages' boxes go through it) for a scope.
struct UseHost {
    explicit UseHost(IOperatorUi& host) { SetOperatorUi(&host); }
    ~UseHost() { SetOperatorUi(nullptr); }
};

// Runs the host's RunSheet on a thread of its own; should the test stop early, the sheet
// is ended from here so that nothing waits for an operator.
class SheetRun {
  public:
    SheetRun(IOperatorUi& ui, PropertySheet& sheet)
        : result_(std::async(std::launch::async, [&] { return ui.RunSheet(sheet); })) {}
    ~SheetRun() {
        while (result_.valid() &&
               result_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            DismissCurrent();
    }
    // The result, or 0 when the sheet did not end within 20 s.
    int Wait() {
        if (result_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return 0;
        return result_.get();
    }

  private:
    std::future<int> result_;
};

DWORD Dword(const char* name) {
    DWORD v = 0xFFFFFFFF;
    reg::GetDword(kKey, name, &v);
    return v;
}

TEST(WebUiTest, ListensOnLoopbackWithATokenOfItsOwn) {
    WebUi a(kOperatorIdle, -1), b(kOperatorIdle, -1);
    ASSERT_TRUE(a.Listening());
    EXPECT_EQ(a.Url().rfind("http://127.0.0.1:" + std::to_string(a.Port()) + "/", 0), 0u);
    const std::string token = PagePath(a).substr(1, 32);
    EXPECT_EQ(PagePath(a).size(), 34u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(PagePath(a), PagePath(b));
}

TEST(WebUiTest, SheetThroughRequests) {
    testenv::Registry registry;
    Log log;
    auto sheet = Make(kKey, &log);
    WebUi ui(kOperatorIdle, -1);
    UseHost host(ui);
    ASSERT_TRUE(ui.Listening());
    const uint16_t port = ui.Port();
    const std::string base = PagePath(ui);
    SheetRun run(ui, *sheet);

    Reply page = Http(port, "GET", base);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    for (const char* outside : {"src=", "http:", "https:", "@import", "url("})
        EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;

    // Refusals, none of which tells the token.
    const std::string token = base.substr(1, 32);
    const std::string wrong = "/" + std::string(32, '0') + "/";
    struct Refused {
        const char* what;
        std::string method, path, body, headers, host;
        int status;
    };
    const Refused refused[] = {
        {"wrong token", "GET", wrong, "", "", "", 404},
        {"no token", "GET", "/", "", "", "", 404},
        {"token prefix", "GET", base.substr(0, 20), "", "", "", 404},
        {"token and more", "GET", "/" + token + "x/", "", "", "", 404},
        {"other host", "GET", base, "", "", "evil.example:" + std::to_string(port), 403},
        {"host without port", "GET", base, "", "", "127.0.0.1", 403},
        {"cross-site post", "POST", base + "event", "op=ok", "Origin: http://evil.example\r\n", "",
         403},
        {"event by GET", "GET", base + "event", "", "", "", 405},
        {"too large", "POST", base + "event", std::string(70000, 'x'), "", "", 413},
        {"unknown path", "GET", base + "secret", "", "", "", 404},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        Reply reply = Http(port, r.method, r.path, r.body, r.headers, r.host);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.body.find(token), std::string::npos);
    }
    // A connection that never sends a request does not hold up the next one.
    UniqueFd silent = Connect(port);

    Reply state = Http(port, "GET", base + "state");
    EXPECT_EQ(state.status, 200);
    EXPECT_NE(state.body.find("\"title\":\"Test Printer Properties\""), std::string::npos);
    EXPECT_NE(state.body.find("\"tabs\":[\"General\",\"Pattern\"]"), std::string::npos);

    Reply clicked = Http(port, "POST", base + "event", "op=click&id=101&page=0");
    EXPECT_NE(clicked.body.find("{\"id\":101,\"kind\":\"check\",\"caption\":\"Assume print "
                                "complete when data sent\",\"enabled\":true,\"checked\":true"),
              std::string::npos)
        << clicked.body;
    EXPECT_NE(Http(port, "POST", base + "event", "op=click&id=105&page=0")
                  .body.find("\"error\":\"Not accepted.\""),
              std::string::npos);

    // The Test button's box shows in the answer to the click, over the sheet; the sheet
    // takes nothing until it is answered.
    Reply box = Http(port, "POST", base + "event", "op=click&id=104&page=0");
    EXPECT_NE(box.body.find("\"modal\":{\"title\":\"Setup\",\"icon\":\"\",\"lines\":[\"Test "
                            "sent.\\nDid it print?\"],\"buttons\":[{\"id\":1,\"label\":\"OK\"},"
                            "{\"id\":2,\"label\":\"Cancel\"}]}"),
              std::string::npos)
        << box.body;
    EXPECT_NE(Http(port, "POST", base + "event", "op=ok").body.find("Please answer the box first."),
              std::string::npos);
    EXPECT_NE(Http(port, "POST", base + "event", "op=answer&button=7")
                  .body.find("Please answer the box first."),
              std::string::npos);
    Reply answered = Http(port, "POST", base + "event", "op=answer&button=1");
    EXPECT_NE(answered.body.find("\"modal\":null"), std::string::npos) << answered.body;
    EXPECT_EQ(log.boxResult, IDOK);

    // A stale page (showing another tab than the sheet) is told, not obeyed.
    Http(port, "POST", base + "event", "op=tab&tab=1&page=0");
    EXPECT_NE(
        Http(port, "POST", base + "event", "op=click&id=101&page=0").body.find("The sheet changed"),
        std::string::npos);
    Http(port, "POST", base + "event", "op=select&id=201&index=1&page=1");
    Reply edited = Http(port, "POST", base + "event", "op=edit&id=202&text=20000&page=1");
    EXPECT_NE(edited.body.find("\"text\":\"9999\""), std::string::npos) << edited.body;
    Reply ok = Http(port, "POST", base + "event", "op=ok&page=1");
    EXPECT_NE(ok.body.find("\"ended\":1"), std::string::npos) << ok.body;
    EXPECT_EQ(run.Wait(), IDOK);
    EXPECT_EQ(Dword("Assume"), 1u);
    EXPECT_EQ(Dword("Pattern"), 1u);
    EXPECT_EQ(Dword("Repeat"), 9999u);
}

TEST(WebUiTest, IdleTimeCancels) {
    Log log;
    auto sheet = Make("", &log);
    WebUi ui(std::chrono::milliseconds(200), -1);
    EXPECT_EQ(ui.RunSheet(*sheet), IDCANCEL);
    EXPECT_EQ(log.cancels, 1);
    EXPECT_EQ(log.confirms, 0);
}

TEST(WebUiTest, MessageBoxAlone) {
    WebUi ui(kOperatorIdle, -1);
    std::string field = "1234";
    DialogSpec spec{"Keylock", {"Turn the key."}, {{"&Start", 10}, {"&Close", 11}}, "Code", &field};
    auto shown = std::async(std::launch::async, [&] { return ui.ShowDialog(spec); });
    const std::string base = PagePath(ui);
    Reply state = Http(ui.Port(), "GET", base + "state");
    EXPECT_NE(state.body.find("\"open\":false"), std::string::npos);
    EXPECT_NE(state.body.find("\"fieldLabel\":\"Code\",\"field\":\"1234\""), std::string::npos);
    Reply done = Http(ui.Port(), "POST", base + "event", "op=answer&button=10&field=%3C42+x%3E");
    EXPECT_NE(done.body.find("\"modal\":null"), std::string::npos);
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 10);
    EXPECT_EQ(field, "<42 x>");
}

// --- A real browser ------------------------------------------------------------------

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kChromedriver[] = "/usr/bin/chromedriver";

uint16_t FreePort() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// The value of "key":"..." in a WebDriver answer.
std::string JsonField(const std::string& json, const std::string& key) {
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = json.find(mark);
    if (at == std::string::npos) return {};
    const size_t b = at + mark.size();
    return json.substr(b, json.find('"', b) - b);
}

// chromedriver in a process of its own, ready once it says so on its output.
class Chromedriver {
  public:
    Chromedriver() : port_(FreePort()) {
        int out[2];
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
        UniqueFd pipe(out[0]);
        std::string said;
        const uint64_t deadline = SteadyNowMs() + 30000;
        while (said.find("started successfully") == std::string::npos &&
               WaitFd(pipe.Get(), POLLIN, -1, deadline) == WaitResult::kReady) {
            char buf[512];
            ssize_t n = ::read(pipe.Get(), buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, size_t(n));
        }
        ready_ = said.find("started successfully") != std::string::npos;
    }
    ~Chromedriver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    Reply Call(const std::string& method, const std::string& path, const std::string& json = "") {
        return Http(port_, method, path, json, "Content-Type: application/json\r\n");
    }

  private:
    uint16_t port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(WebUiBrowserTest, CheckABoxAndPressOk) {
    if (::access(kChromedriver, X_OK) != 0 || ::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "needs chromium and chromium-driver (./run installs them)";
    testenv::Registry registry;
    Log log;
    auto sheet = Make(kKey, &log);
    WebUi ui(kOperatorIdle, -1);
    SheetRun run(ui, *sheet);

    Chromedriver driver;
    ASSERT_TRUE(driver.ready());
    const std::string profile = (registry.dir() / "chromium").string();
    Reply session = driver.Call(
        "POST", "/session",
        R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":")" +
            std::string(kChromium) +
            R"(","args":["--headless","--no-sandbox","--disable-gpu","--disable-quic",)"
            R"("--no-first-run","--disable-background-networking","--disable-component-update",)"
            R"("--disable-sync","--user-data-dir=)" +
            profile + R"("]}}}})");
    const std::string id = JsonField(session.body, "sessionId");
    ASSERT_FALSE(id.empty()) << session.body;
    const std::string s = "/session/" + id;
    driver.Call("POST", s + "/timeouts", R"({"implicit":20000,"pageLoad":20000,"script":20000})");
    EXPECT_EQ(driver.Call("POST", s + "/url", "{\"url\":\"" + ui.Url() + "\"}").status, 200);
    // Finds an element, waiting up to the implicit time-out for it; its id or empty.
    auto find = [&](const std::string& css) {
        Reply found = driver.Call("POST", s + "/element",
                                  R"({"using":"css selector","value":")" + css + "\"}");
        return JsonField(found.body, "element-6066-11e4-a52e-4f735466cecf");
    };
    auto click = [&](const std::string& css) {
        const std::string element = find(css);
        ASSERT_FALSE(element.empty()) << css;
        EXPECT_EQ(driver.Call("POST", s + "/element/" + element + "/click", "{}").status, 200);
    };
    click("#c-101:not(:checked)");
    // The page is drawn again from the state the host sent back.
    EXPECT_FALSE(find("#c-101:checked").empty());
    click("#ok");
    EXPECT_EQ(run.Wait(), IDOK);
    EXPECT_EQ(Dword("Assume"), 1u);
    EXPECT_EQ(log.confirms, 1);
    driver.Call("DELETE", s);
}

}  // namespace
}  // namespace plat
