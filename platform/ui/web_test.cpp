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
#include "platform/ui/http_request.h"
#include "platform/ui/test_sheet.h"
#include "tests/support/testenv.h"
#include "tests/support/webdriver.h"

namespace plat {
namespace {

using namespace testsheet;
using testweb::Connect;
using testweb::Http;
using testweb::Reply;
// Registry path handed to the test sheet by Make and read back by Dword, so a test can check what
// the sheet stored once OK was pressed.
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\UiTest";

// Each case feeds whole request bytes to ParseRequest and checks the verdict. The table covers a
// complete GET and POST, heads or bodies cut short, Host missing or repeated, a bad or oversized
// Content-Length, chunked encoding, a line without a version, and a head past the bound.
TEST(HttpRequest, ParseTable) {
    using http::Parsed;
    // Every well-formed case carries exactly one Host line, because a missing or doubled Host is
    // its own kBad case.
    const std::string host = "Host: 127.0.0.1:1\r\n";
    // A null `body` means the body is not checked, which is how the kIncomplete, kBad and
    // kTooLarge rows are written.
    struct Case {
        const char* what;
        std::string bytes;
        Parsed want;
        const char* body;
    } const cases[] = {
        {"a GET", "GET /t/?x=1 HTTP/1.1\r\n" + host + "\r\n", Parsed::kComplete, ""},
        {"a POST with its body",
         "POST /t/event HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nop=o", Parsed::kComplete,
         "op=o"},
        {"the body not all there", "POST / HTTP/1.1\r\n" + host + "Content-Length: 9\r\n\r\nop",
         Parsed::kIncomplete, nullptr},
        {"the head not ended", "GET / HTTP/1.1\r\n" + host, Parsed::kIncomplete, nullptr},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", Parsed::kBad, nullptr},
        {"two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", Parsed::kBad, nullptr},
        {"a negative length", "POST / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
         Parsed::kBad, nullptr},
        {"a length of 30 digits",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: " + std::string(30, '9') + "\r\n\r\n",
         Parsed::kBad, nullptr},
        {"a body above the bound", "POST / HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n",
         Parsed::kTooLarge, nullptr},
        {"chunked", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         Parsed::kBad, nullptr},
        {"not HTTP", "GET /\r\n" + host + "\r\n", Parsed::kBad, nullptr},
        {"a head above the bound", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'),
         Parsed::kTooLarge, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::Request req;
        EXPECT_EQ(http::ParseRequest(c.bytes, &req), c.want);
        if (c.body) {
            EXPECT_EQ(req.body, c.body);
        }
    }
    // The id 101 and 7 pair shows that a repeated name keeps its first value. Both "%20" and "+"
    // decode to a space, so "a%20b+c" becomes "a b c". "%G1" is not a valid escape and is kept as
    // written.
    const auto form = http::ParseForm("op=click&id=101&id=7&t=a%20b+c&bad=%G1");
    EXPECT_EQ(form.at("id"), "101") << "the first value of a name";
    EXPECT_EQ(form.at("t"), "a b c");
    EXPECT_EQ(form.at("bad"), "%G1");
}

// The path of the host's page: "/TOKEN/".
std::string PagePath(const WebUi& ui) {
    const std::string url = ui.Url();
    return url.substr(url.find('/', 7));
}

// Makes `ui` the process's host (the pages' boxes go through it) for a scope.
struct UseHost {
    // The host is set for the scope and cleared to nullptr on destruction, so a later test does
    // not reach a WebUi that is already gone.
    explicit UseHost(IOperatorUi& host) { SetOperatorUi(&host); }
    ~UseHost() { SetOperatorUi(nullptr); }
};

// Runs the host's RunSheet on a thread of its own; should the test stop early, the sheet
// is ended from here so that nothing waits for an operator.
class SheetRun {
  public:
    // The lambda holds `ui` and `sheet` by reference, so both must outlive this object. In the
    // tests they are declared before it and so are destroyed after it.
    SheetRun(IOperatorUi& ui, PropertySheet& sheet)
        : result_(std::async(std::launch::async, [&] { return ui.RunSheet(sheet); })) {}
    // Once Wait has called get(), valid() is false and this loop does nothing. Otherwise
    // DismissCurrent runs every 50 ms until RunSheet returns, so the future's destruction does not
    // block on an operator.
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
    // All ones stays in `v` unless GetDword writes it, and it matches none of the values the tests
    // expect (1 and 9999).
    DWORD v = 0xFFFFFFFF;
    reg::GetDword(kKey, name, &v);
    return v;
}

TEST(WebUiTest, ListensOnLoopbackWithATokenOfItsOwn) {
    // logFd -1 replaces the default 2 (stderr). Two hosts are made so that their tokens can be
    // compared.
    WebUi a(kOperatorIdle, -1), b(kOperatorIdle, -1);
    ASSERT_TRUE(a.Listening());
    // rfind with position 0 can match only at the start, so this is a starts-with check.
    EXPECT_EQ(a.Url().rfind("http://127.0.0.1:" + std::to_string(a.Port()) + "/", 0), 0u);
    // 32 lowercase hex digits carry the 128-bit token. With its two slashes the path is 34
    // characters long.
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
    // Declared last, `run` is destroyed first and ends the sheet while `ui`, `host` and `sheet`
    // still exist.
    SheetRun run(ui, *sheet);

    Reply page = Http(port, "GET", base);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    for (const char* outside : {"src=", "http:", "https:", "@import", "url("})
        EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;

    // Refusals, none of which tells the token.
    const std::string token = base.substr(1, 32);
    // The wrong token is as long as a real one, so only its content differs.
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
        // No refusal may echo the token back in its body.
        EXPECT_EQ(reply.body.find(token), std::string::npos);
    }
    // A connection that never sends a request does not hold up the next one.
    UniqueFd silent = Connect(port);

    // This is served while `silent` is still connected and has sent nothing.
    Reply state = Http(port, "GET", base + "state");
    EXPECT_EQ(state.status, 200);
    EXPECT_NE(state.body.find("\"title\":\"Test Printer Properties\""), std::string::npos);
    EXPECT_NE(state.body.find("\"tabs\":[\"General\",\"Pattern\"]"), std::string::npos);

    // Control 101 starts unchecked, so one click turns it on, and the answer carries the new
    // state.
    Reply clicked = Http(port, "POST", base + "event", "op=click&id=101&page=0");
    EXPECT_NE(clicked.body.find("{\"id\":101,\"kind\":\"check\",\"caption\":\"Assume print "
                                "complete when data sent\",\"enabled\":true,\"checked\":true"),
              std::string::npos)
        << clicked.body;
    // A click on 105 is answered with an error in the state rather than with a refusal status.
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
    // While the box is up, sheet operations get a prompt instead of being carried out.
    EXPECT_NE(Http(port, "POST", base + "event", "op=ok").body.find("Please answer the box first."),
              std::string::npos);
    // Button 7 is neither of the box's buttons (1 and 2), so it does not answer the box either.
    EXPECT_NE(Http(port, "POST", base + "event", "op=answer&button=7")
                  .body.find("Please answer the box first."),
              std::string::npos);
    Reply answered = Http(port, "POST", base + "event", "op=answer&button=1");
    EXPECT_NE(answered.body.find("\"modal\":null"), std::string::npos) << answered.body;
    // Button 1 answers the box, and the pages see IDOK (1) as the box's result.
    EXPECT_EQ(log.boxResult, IDOK);

    // A stale page (showing another tab than the sheet) is told, not obeyed.
    Http(port, "POST", base + "event", "op=tab&tab=1&page=0");
    // The sheet is now on tab 1, so a click that says page=0 comes from a stale page.
    EXPECT_NE(
        Http(port, "POST", base + "event", "op=click&id=101&page=0").body.find("The sheet changed"),
        std::string::npos);
    Http(port, "POST", base + "event", "op=select&id=201&index=1&page=1");
    Reply edited = Http(port, "POST", base + "event", "op=edit&id=202&text=20000&page=1");
    // 20000 comes back as 9999, and the same value is what the registry holds after OK.
    EXPECT_NE(edited.body.find("\"text\":\"9999\""), std::string::npos) << edited.body;
    Reply ok = Http(port, "POST", base + "event", "op=ok&page=1");
    // The answer to OK itself reports the result the sheet ended with.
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
    // With no request coming in, 200 ms of idle time cancels the sheet. This thread blocks in
    // RunSheet itself.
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
    // Only a dialog is up, with no sheet behind it, and its field starts at the caller's "1234".
    EXPECT_NE(state.body.find("\"open\":false"), std::string::npos);
    EXPECT_NE(state.body.find("\"fieldLabel\":\"Code\",\"field\":\"1234\""), std::string::npos);
    // %3C and %3E decode to "<" and ">" and "+" to a space, so the field text "<42 x>" is written
    // back through spec's pointer.
    Reply done = Http(ui.Port(), "POST", base + "event", "op=answer&button=10&field=%3C42+x%3E");
    EXPECT_NE(done.body.find("\"modal\":null"), std::string::npos);
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // ShowDialog returns the id of the button pressed (10), not an IDOK-style code.
    EXPECT_EQ(shown.get(), 10);
    EXPECT_EQ(field, "<42 x>");
}

// --- A real browser ------------------------------------------------------------------

TEST(WebUiBrowserTest, CheckABoxAndPressOk) {
    // The browser test is skipped rather than failed when the browser is not installed.
    if (!testweb::BrowserInstalled())
        GTEST_SKIP() << "needs chromium and chromium-driver (./run installs them)";
    testenv::Registry registry;
    Log log;
    auto sheet = Make(kKey, &log);
    WebUi ui(kOperatorIdle, -1);
    SheetRun run(ui, *sheet);

    testweb::Chromedriver driver;
    ASSERT_TRUE(driver.ready());
    // The browser profile is kept under the test registry's directory.
    testweb::BrowserSession browser(driver, (registry.dir() / "chromium").string());
    ASSERT_TRUE(browser.ok());
    EXPECT_EQ(browser.Open(ui.Url()), 200);
    // The selector matches only the unchecked box, so this fails if the box was already on.
    ASSERT_TRUE(browser.Click("#c-101:not(:checked)"));
    // The page is drawn again from the state the host sent back.
    EXPECT_FALSE(browser.Find("#c-101:checked").empty());
    ASSERT_TRUE(browser.Click("#ok"));
    EXPECT_EQ(run.Wait(), IDOK);
    EXPECT_EQ(Dword("Assume"), 1u);
    // OK confirms the sheet exactly once.
    EXPECT_EQ(log.confirms, 1);
}

}  // namespace
}  // namespace plat
