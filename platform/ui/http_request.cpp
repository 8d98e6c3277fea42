// The web host's request parsing: untrusted bytes from the loopback, checked before use.
#include "platform/ui/http_request.h"

#include "platform/ascii.h"

namespace plat::http {

namespace {

// The value of one hex digit in either case, else -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string UrlDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && HexDigit(s[i + 1]) >= 0 &&
                   HexDigit(s[i + 2]) >= 0) {
            // A '%' needs two hex digits after it; "%2F" gives '/', while a '%' with fewer
            // following, as in "50%", or with a non-hex digit, as in "%G1", is copied as it is.
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// application/x-www-form-urlencoded; a name given twice keeps its first value.
std::map<std::string, std::string> ParseForm(const std::string& body) {
    std::map<std::string, std::string> form;
    size_t pos = 0;
    // `<=` so the last pair is read; empty pairs, as in "a=1&&b=2", are skipped, and a name
    // without '=' gets an empty value.
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            form.emplace(UrlDecode(pair.substr(0, eq)),
                         eq == std::string::npos ? std::string() : UrlDecode(pair.substr(eq + 1)));
        pos = end + 1;
    }
    return form;
}

std::optional<int> DecimalInt(const std::string& s) {
    // Nine characters keep every accepted value, at most 999999999, within int, so stoi cannot
    // overflow; a lone "-" is refused.
    if (s.empty() || s.size() > 9) return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoi(s);
}

Parsed ParseRequest(const std::string& buf, Request* req) {
    // Without the blank line the head may still be arriving, unless the buffer already exceeds
    // kMaxHead; a head that ends past kMaxHead is too large either way.
    const size_t headEnd = buf.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return buf.size() > kMaxHead ? Parsed::kTooLarge : Parsed::kIncomplete;
    if (headEnd > kMaxHead) return Parsed::kTooLarge;
    size_t lineEnd = buf.find("\r\n");
    const std::string first = buf.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    // The request line needs two spaces and a version starting "HTTP/1."; the method and path are
    // what lies before and between the spaces.
    const size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        first.compare(sp2 + 1, 7, "HTTP/1.") != 0)
        return Parsed::kBad;
    req->method = first.substr(0, sp1);
    req->path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t query = req->path.find('?');
    if (query != std::string::npos) req->path.resize(query);
    size_t length = 0;
    bool hasHost = false;
    size_t pos = lineEnd + 2;
    // Each header line up to the blank line; names compare without case, and values lose their
    // surrounding spaces and tabs.
    while (pos < headEnd) {
        lineEnd = buf.find("\r\n", pos);
        const std::string line = buf.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return Parsed::kBad;
        const std::string name = line.substr(0, colon);
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        size_t ve = line.size();
        while (ve > v && (line[ve - 1] == ' ' || line[ve - 1] == '\t')) --ve;
        const std::string value = line.substr(v, ve - v);
        if (EqualsNoCase(name, "Host")) {
            // A second Host header makes the whole request bad.
            if (hasHost) return Parsed::kBad;
            hasHost = true;
            req->host = value;
        } else if (EqualsNoCase(name, "Origin")) {
            req->origin = value;
        } else if (EqualsNoCase(name, "Content-Length")) {
            // Content-Length must be plain digits no larger than kMaxBody; a later such header
            // replaces an earlier one.
            std::optional<int> n = DecimalInt(value);
            if (!n || *n < 0) return Parsed::kBad;
            if (static_cast<size_t>(*n) > kMaxBody) return Parsed::kTooLarge;
            length = static_cast<size_t>(*n);
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            return Parsed::kBad;  // bodies come with their length
        }
    }
    if (!hasHost) return Parsed::kBad;
    // The head is parsed again on each call until the whole body has arrived, and bytes past the
    // body are ignored. Example: headEnd 40 and length 10 need at least 54 bytes.
    if (buf.size() < headEnd + 4 + length) return Parsed::kIncomplete;
    req->body = buf.substr(headEnd + 4, length);
    return Parsed::kComplete;
}

}  // namespace plat::http
