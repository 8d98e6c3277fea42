// The local web host: a small HTTP/1.1 server on the loopback address, run by the thread
// that shows a box or sheet, one request per connection.
#include "platform/ui/web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix/posix.h"
#include "platform/ui/http_request.h"

namespace plat {

namespace {

using http::Parsed;
using http::ParseForm;
using http::ParseRequest;
using http::Request;

// When a ninth connection is accepted, the oldest one is erased from the list.
constexpr size_t kMaxConnections = 8;   // open at once; the oldest goes first
constexpr uint64_t kRequestMs = 10000;  // a request arrives whole within this
constexpr uint64_t kWriteMs = 5000;     // a response is taken within this

#include "platform/ui/web_page.inc"

// 128 random bits as hex; empty when the system has no randomness to give.
std::string MakeToken() {
    // Tries getrandom first, retrying on EINTR. If it cannot fill all 16 bytes, it reads
    // /dev/urandom from the start. It returns an empty token when neither fills them. Each byte
    // becomes two hex digits, high nibble first, so 0xa7 becomes "a7" and the token is 32
    // characters long.
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        UniqueFd f(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        got = 0;
        while (f.Valid() && got < sizeof bytes) {
            ssize_t n = ::read(f.Get(), bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof bytes) return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

const char* KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Check:
            return "check";
        case ControlKind::Radio:
            return "radio";
        case ControlKind::List:
            return "list";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::Button:
            return "button";
        case ControlKind::Label:
            break;
    }
    return "label";
}

// Only the icon nibble counts: MB_YESNO | MB_ICONSTOP (0x14) masks to 0x10, which is "stop"; 0 or
// an unknown nibble gives an empty name.
const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            return "stop";
        case MB_ICONQUESTION:
            return "question";
        case MB_ICONEXCLAMATION:
            return "warning";
        case MB_ICONINFORMATION:
            return "information";
        default:
            return "";
    }
}

// Writes a whole response within kWriteMs and closes the connection.
void Respond(UniqueFd& fd, int status, const std::string& type, const std::string& body) {
    // Does nothing when the connection was already answered and reset.
    if (!fd.Valid()) return;
    const char* reason = status == 200   ? "OK"
                         : status == 400 ? "Bad Request"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                         : status == 413 ? "Content Too Large"
                                         : "Error";
    // Connection: close and Content-Length match the one-request-per-connection server: the client
    // knows where the body ends, and the socket is closed after it.
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
        "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nCache-Control: no-store"
        "\r\nConnection: close"
        "\r\nX-Content-Type-Options: nosniff"
        "\r\nX-Frame-Options: DENY"
        "\r\nReferrer-Policy: no-referrer"
        "\r\nContent-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; connect-src 'self'; img-src data:; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
        "\r\n\r\n" +
        body;
    // The accepted socket is non-blocking, so EAGAIN waits for POLLOUT until one deadline covers
    // the whole response. MSG_NOSIGNAL turns a peer that hung up into an error instead of a
    // SIGPIPE.
    const uint64_t deadline = SteadyNowMs() + kWriteMs;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::send(fd.Get(), out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFd(fd.Get(), POLLOUT, -1, deadline) == WaitResult::kReady)
            continue;
        // On any other error or at the deadline, the rest of the response is dropped.
        break;
    }
    // Resetting the descriptor ends the connection; Pump's sweep then removes any entry left
    // holding it.
    fd.Reset();
}

}  // namespace

// All of the web host's state. Show and RunSheet take the turn, then drive Pump, which serves HTTP
// requests on the same thread until the box is answered, the sheet ends, or it is ended from
// elsewhere.
struct WebUi::Impl {
    struct Connection {
        UniqueFd fd;
        std::string buf;
        uint64_t deadline;
    };
    // A box or dialog on show.
    struct Modal {
        const DialogSpec* spec;
        std::string icon;
        std::optional<int> answer;
        std::optional<std::string> field;  // the entry, when answered with a button
    };
    // kDone: done() returned true; kEnded: ended from elsewhere, or poll failed; kIdle: idle time
    // ran out, or the operator was already gone.
    enum class PumpEnd { kDone, kEnded, kIdle };

    Impl(std::chrono::milliseconds idle, int log)
        : idleMs(static_cast<uint64_t>(idle.count())), logFd(log) {}

    bool Listen();
    void Announce(const std::string& what);
    PumpEnd Pump(const std::function<bool()>& done, const ModalScope& up, bool idleEnds);
    void Accept();
    void Handle(UniqueFd fd, const Request& req);
    void Event(const std::map<std::string, std::string>& form);
    std::string Snapshot();
    void Flush() {
        if (pending.Valid()) Respond(pending, 200, "application/json", Snapshot());
    }
    int Show(const DialogSpec& spec, const std::string& icon, bool* shown);

    const uint64_t idleMs;
    const int logFd;
    HostTurn turn;
    UniqueFd listener;
    uint16_t port = 0;
    std::string token;
    std::string url;
    // Used only by the thread holding the turn:
    std::vector<Connection> connections;
    UniqueFd pending;  // an event's request, answered with the state once the event is done
    PropertySheet* sheet = nullptr;
    std::vector<Modal*> modals;  // oldest first; the last is on top
    bool operatorGone = false;   // idle time ran out in a box a page raised
    // Reset when each Pump starts and by each request that passes Handle's checks; the idle limit
    // is measured from it.
    uint64_t lastRequestMs = 0;
    std::string error;  // shown with the next state
};

bool WebUi::Impl::Listen() {
    token = MakeToken();
    if (token.empty()) return false;
    listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid()) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.Get(), 16) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        listener.Reset();
        return false;
    }
    port = ntohs(addr.sin_port);
    url = "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/";
    return true;
}

// Writes the URL to the log so the operator learns where to open the box or sheet.
void WebUi::Impl::Announce(const std::string& what) {
    WriteAll(logFd, "operator UI: " + url + " (" + what + ")\n");
}

// Accepts until accept4 fails, which on the non-blocking listener includes an empty backlog.
void WebUi::Impl::Accept() {
    for (;;) {
        UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) return;
        if (connections.size() >= kMaxConnections) connections.erase(connections.begin());
        connections.push_back({std::move(fd), {}, SteadyNowMs() + kRequestMs});
    }
}

// The host's event loop. done() is checked before the operator-gone flag and the outside end, so
// an answer already given wins. Flush answers a held event with the state after its effects. The
// poll timeout is the nearest of the idle limit and the connections' deadlines, capped at 60 s:
// with 300000 ms of idle left and a connection due in 4000 ms, it waits 4000 ms.
WebUi::Impl::PumpEnd WebUi::Impl::Pump(const std::function<bool()>& done, const ModalScope& up,
                                       bool idleEnds) {
    lastRequestMs = SteadyNowMs();
    for (;;) {
        if (done()) return PumpEnd::kDone;
        if (operatorGone) return PumpEnd::kIdle;
        Flush();
        if (up.Ended()) return PumpEnd::kEnded;
        const uint64_t now = SteadyNowMs();
        // Without idleEnds there is no idle limit; only an answer or an end stops the loop.
        const uint64_t idleAt = idleEnds ? lastRequestMs + idleMs : UINT64_MAX;
        if (now >= idleAt) return PumpEnd::kIdle;
        uint64_t deadline = idleAt;
        std::vector<pollfd> fds{{up.WaitFd(), POLLIN, 0}, {listener.Get(), POLLIN, 0}};
        for (const Connection& c : connections) {
            fds.push_back({c.fd.Get(), POLLIN, 0});
            deadline = std::min(deadline, c.deadline);
        }
        const int timeout = deadline == UINT64_MAX
                                ? -1
                                : static_cast<int>(std::min<uint64_t>(deadline - now, 60000));
        // A deadline already past polls with 0, so expired connections are swept at once; a poll
        // error other than EINTR ends the loop as kEnded.
        if (::poll(fds.data(), fds.size(), deadline <= now ? 0 : timeout) < 0 && errno != EINTR)
            return PumpEnd::kEnded;
        if (fds[0].revents) continue;  // ended from elsewhere: seen at the top
        // Read what came; the first whole request is served, the rest wait for the next turn.
        std::optional<size_t> ready;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short ev = fds[i + 2].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                // One recv per ready connection. End of file, or an error other than EAGAIN or
                // EINTR, sets the deadline to 0 so the sweep drops the connection.
                const ssize_t n = ::recv(c.fd.Get(), chunk, sizeof chunk, 0);
                if (n > 0)
                    c.buf.append(chunk, static_cast<size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    c.deadline = 0;  // closed before a whole request: dropped below
            }
            if (!ready && !c.buf.empty()) {
                Request req;
                const Parsed p = ParseRequest(c.buf, &req);
                if (p == Parsed::kComplete) ready = i;
                // Respond resets the descriptor of a bad or oversized request, so the sweep
                // removes it.
                if (p == Parsed::kBad) Respond(c.fd, 400, "text/plain", "Bad request\n");
                if (p == Parsed::kTooLarge) Respond(c.fd, 413, "text/plain", "Too large\n");
            }
        }
        if (fds[1].revents) Accept();
        // Handle can reach a page that raises a box, and that box's Pump runs on this same
        // connections vector. The served connection is therefore moved out and erased before
        // Handle runs, and its request is parsed again because req above was local to the loop.
        if (ready) {
            Connection c = std::move(connections[*ready]);
            connections.erase(connections.begin() + static_cast<ptrdiff_t>(*ready));
            Request req;
            ParseRequest(c.buf, &req);
            Handle(std::move(c.fd), req);
        }
        // Drops connections that were answered, reset or past their deadline; one that times out
        // mid-request gets no response.
        const uint64_t later = SteadyNowMs();
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const Connection& c) {
                                             return !c.fd.Valid() || c.deadline <= later;
                                         }),
                          connections.end());
    }
}

void WebUi::Impl::Handle(UniqueFd fd, const Request& req) {
    // Only this address may be named: a page of another site whose name was rebound to
    // the loopback address sends its own name.
    const std::string p = std::to_string(port);
    auto ours = [&](const std::string& v, const std::string& scheme) {
        return v == scheme + "127.0.0.1:" + p || EqualsNoCase(v, scheme + "localhost:" + p);
    };
    if (!ours(req.host, "")) return Respond(fd, 403, "text/plain", "Forbidden\n");
    const std::string prefix = "/" + token;
    if (req.path.size() < prefix.size() || req.path.compare(0, prefix.size(), prefix) != 0 ||
        (req.path.size() > prefix.size() && req.path[prefix.size()] != '/'))
        return Respond(fd, 404, "text/plain", "Not found\n");
    const std::string rest = req.path.substr(prefix.size());
    if (req.origin && !ours(*req.origin, "http://"))
        return Respond(fd, 403, "text/plain", "Forbidden\n");
    lastRequestMs = SteadyNowMs();
    if (rest == "/" || rest.empty()) {
        if (req.method != "GET") return Respond(fd, 405, "text/plain", "Method not allowed\n");
        return Respond(fd, 200, "text/html; charset=utf-8", kPage);
    }
    if (rest == "/state") {
        if (req.method != "GET") return Respond(fd, 405, "text/plain", "Method not allowed\n");
        return Respond(fd, 200, "application/json", Snapshot());
    }
    if (rest == "/event") {
        if (req.method != "POST") return Respond(fd, 405, "text/plain", "Method not allowed\n");
        // Answers any event still held before this one is held.
        Flush();  // never two held at once
        pending = std::move(fd);
        // The event runs here on the turn's thread; its response is sent by the next Flush, at the
        // top of Pump or when Show or RunSheet finishes.
        Event(ParseForm(req.body));
        return;  // answered once the event is done
    }
    Respond(fd, 404, "text/plain", "Not found\n");
}

// While a box is up, only it is served: "dismiss" gives its cancelId, and "answer" needs a button
// id that the spec lists. A writable field takes the entry only when the form carries "field";
// without it the current text stays. Otherwise the event goes to the sheet, and any operation the
// sheet refuses, or an unknown op, sets "Not accepted.".
void WebUi::Impl::Event(const std::map<std::string, std::string>& form) {
    error.clear();
    auto get = [&](const char* name) {
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    const std::string op = get("op");
    if (!modals.empty()) {
        Modal& m = *modals.back();
        if (op == "dismiss") {
            m.answer = m.spec->cancelId;
            return;
        }
        std::optional<int> id = http::DecimalInt(get("button"));
        if (op == "answer" && id &&
            std::any_of(m.spec->buttons.begin(), m.spec->buttons.end(),
                        [&](const DialogButton& b) { return b.id == *id; })) {
            if (m.spec->field && !m.spec->fieldReadOnly && form.count("field"))
                m.field = get("field");
            m.answer = *id;
            return;
        }
        error = "Please answer the box first.";
        return;
    }
    if (!sheet || sheet->Ended()) {
        error = "Nothing is open.";
        return;
    }
    // An event from a page that shows another tab than the sheet does (a second browser
    // window) would reach the wrong control.
    if (form.count("page") &&
        http::DecimalInt(get("page")) != static_cast<int>(sheet->ActivePage())) {
        error = "The sheet changed; here it is again.";
        return;
    }
    const std::optional<int> id = http::DecimalInt(get("id"));
    bool ok = true;
    if (op == "ok") {
        sheet->Ok();
    } else if (op == "apply") {
        sheet->Apply();
    } else if (op == "cancel") {
        sheet->Cancel();
    } else if (op == "tab") {
        std::optional<int> tab = http::DecimalInt(get("tab"));
        // A negative tab is refused before the cast to size_t.
        ok = tab && *tab >= 0 && sheet->SetActivePage(static_cast<size_t>(*tab));
    } else if (op == "click" && id) {
        ok = sheet->Click(*id);
    } else if (op == "select" && id) {
        std::optional<int> index = http::DecimalInt(get("index"));
        ok = index && sheet->Select(*id, *index);
    } else if (op == "edit" && id) {
        ok = sheet->Edit(*id, get("text"));
    } else {
        ok = false;
    }
    if (!ok) error = "Not accepted.";
}

// Builds the browser's state by hand: the sheet, its tabs and the active page's controls, and only
// the topmost box. Strings go through Json and labels through PlainLabel. The error is cleared
// after it is reported, so each error appears once.
std::string WebUi::Impl::Snapshot() {
    std::string s = "{\"open\":";
    s += sheet ? "true" : "false";
    if (sheet) {
        s += ",\"title\":" + Json(sheet->Title()) + ",\"ended\":" + std::to_string(sheet->Result());
        s += ",\"active\":" + std::to_string(sheet->ActivePage()) + ",\"tabs\":[";
        for (size_t i = 0; i < sheet->PageCount(); ++i)
            s += (i ? "," : "") + Json(PlainLabel(sheet->Page(i).Title()));
        s += "],\"controls\":[";
        // Controls are listed only when a page exists to index and the sheet is still running;
        // "ended" reports sheet->Result() as a number.
        if (sheet->PageCount() > 0 && !sheet->Ended()) {
            bool first = true;
            for (const Control& c : sheet->Page(sheet->ActivePage()).Controls()) {
                s += first ? "{" : ",{";
                first = false;
                s += "\"id\":" + std::to_string(c.id) + ",\"kind\":\"" + KindName(c.kind) +
                     "\",\"caption\":" + Json(PlainLabel(c.caption)) +
                     ",\"enabled\":" + (c.enabled ? "true" : "false") +
                     ",\"checked\":" + (c.checked ? "true" : "false") +
                     ",\"text\":" + Json(c.text) +
                     ",\"digits\":" + (c.digitsOnly ? "true" : "false") +
                     ",\"selection\":" + std::to_string(c.selection) + ",\"items\":[";
                for (size_t i = 0; i < c.items.size(); ++i) s += (i ? "," : "") + Json(c.items[i]);
                s += "]}";
            }
        }
        s += "]";
    }
    s += ",\"modal\":";
    if (modals.empty()) {
        s += "null";
    } else {
        const Modal& m = *modals.back();
        std::string lines;
        for (size_t i = 0; i < m.spec->lines.size(); ++i)
            lines += (i ? "," : "") + Json(m.spec->lines[i]);
        s += "{\"title\":" + Json(m.spec->title) + ",\"icon\":" + Json(m.icon) + ",\"lines\":[" +
             lines + "],\"buttons\":[";
        for (size_t i = 0; i < m.spec->buttons.size(); ++i)
            s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(m.spec->buttons[i].id) +
                 ",\"label\":" + Json(PlainLabel(m.spec->buttons[i].label)) + "}";
        s += "]";
        // The field keys appear only for a box with a field and show the caller's current text,
        // not an entry still waiting for a button.
        if (m.spec->field)
            s += ",\"fieldLabel\":" + Json(m.spec->fieldLabel) +
                 ",\"field\":" + Json(*m.spec->field) +
                 ",\"readOnly\":" + (m.spec->fieldReadOnly ? "true" : "false");
        s += "}";
    }
    s += ",\"error\":" + Json(error) + "}";
    error.clear();
    return s;
}

// Takes the turn, nested when a sheet's page raises a box on the sheet's thread. *shown is false
// when not listening, so the caller falls back to NullUi. Inside a sheet whose operator has left,
// the box is cancelled without being shown. Only the outermost box is announced, and idle time
// ends a box only inside a sheet.
int WebUi::Impl::Show(const DialogSpec& spec, const std::string& icon, bool* shown) {
    HostTurnScope scope(turn);
    *shown = listener.Valid();
    if (!*shown) return spec.cancelId;
    // A box a sheet's page raises waits no longer than the sheet would.
    const bool inSheet = sheet != nullptr;
    if (inSheet && operatorGone) return spec.cancelId;
    if (scope.Outermost()) Announce(spec.title);
    ModalScope up(spec.cancelId);
    Modal m{&spec, icon, std::nullopt, std::nullopt};
    modals.push_back(&m);
    const PumpEnd end = Pump([&] { return m.answer.has_value(); }, up, inSheet);
    modals.pop_back();
    int result = spec.cancelId;
    // An answer wins over an outside end; the field is copied back only when a button carried an
    // entry.
    if (m.answer) {
        result = *m.answer;
        if (m.field) *spec.field = *m.field;
    } else if (end == PumpEnd::kEnded) {
        // value_or covers a poll failure, which returns kEnded with no end recorded.
        result = up.Ended().value_or(spec.cancelId);
    } else if (end == PumpEnd::kIdle && inSheet) {
        // Setting the flag makes the enclosing sheet's Pump return kIdle and makes later boxes
        // from its pages cancel at once.
        operatorGone = true;
    }
    // The outermost box sends the final state to an event still held.
    if (scope.Outermost()) Flush();
    return result;
}

// A failed Listen leaves the host not listening; each box and sheet then goes to a NullUi on the
// same log descriptor.
WebUi::WebUi(std::chrono::milliseconds idle, int logFd)
    : impl_(std::make_unique<Impl>(idle, logFd)) {
    impl_->Listen();
}

WebUi::~WebUi() = default;

bool WebUi::Listening() const {
    return impl_->listener.Valid();
}

uint16_t WebUi::Port() const {
    return impl_->port;
}

std::string WebUi::Url() const {
    return Listening() ? impl_->url : std::string();
}

// Builds a one-line dialog from the message box type: MB_YESNO gives Yes and No buttons, and IDNO
// when dismissed. When not listening, NullUi logs the box and answers the same dismiss result.
int WebUi::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    DialogSpec spec;
    spec.title = caption;
    spec.lines = {text};
    spec.buttons = MessageButtons(type);
    spec.cancelId = DismissResult(type);
    bool shown = false;
    const int result = impl_->Show(spec, IconName(type), &shown);
    return shown ? result : NullUi(impl_->logFd).ShowMessage(text, caption, type);
}

int WebUi::ShowDialog(const DialogSpec& spec) {
    bool shown = false;
    const int result = impl_->Show(spec, "", &shown);
    return shown ? result : NullUi(impl_->logFd).ShowDialog(spec);
}

// An ended sheet keeps its result, and a sheet raised while one is on show is cancelled. The flag
// is reset so a previous sheet's idle end does not cancel this one. After Pump, only an outside
// end with IDOK confirms the sheet; idle, dismiss and poll failure cancel it.
int WebUi::RunSheet(PropertySheet& sheet) {
    Impl& d = *impl_;
    HostTurnScope scope(d.turn);
    if (sheet.Ended()) return sheet.Result();
    if (!d.listener.Valid()) return NullUi(d.logFd).RunSheet(sheet);
    if (d.sheet) {
        // A sheet raised by a page of the sheet on show: one sheet at a time.
        sheet.Cancel();
        return sheet.Result();
    }
    d.sheet = &sheet;
    d.operatorGone = false;
    d.Announce(sheet.Title());
    ModalScope up(IDCANCEL);
    const Impl::PumpEnd end = d.Pump([&] { return sheet.Ended(); }, up, true);
    if (end == Impl::PumpEnd::kEnded && up.Ended().value_or(IDCANCEL) == IDOK)
        sheet.Ok();  // ended from elsewhere with IDOK: confirmed as the OK button would
    else
        sheet.Cancel();  // no effect when the operator ended it
    // Sends the final state, including the ended result, before the sheet is forgotten; clearing
    // d.sheet afterwards stops later boxes from counting as raised inside a sheet.
    d.Flush();
    d.sheet = nullptr;
    return sheet.Result();
}

}  // namespace plat
