// HTTP/1.1 requests as the local web host takes them: one request a connection, a bounded
// head and body, the length given (no chunked bodies), one Host header; and the
// application/x-www-form-urlencoded body of its events.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace plat::http {

constexpr size_t kMaxHead = 8 * 1024;   // request line and headers
constexpr size_t kMaxBody = 64 * 1024;  // an event's form

struct Request {
    std::string method;
    std::string path;  // without its query
    std::string host;
    std::optional<std::string> origin;
    std::string body;
};

enum class Parsed { kIncomplete, kComplete, kBad, kTooLarge };

// The request at the start of `buf` (kIncomplete: more bytes may complete it).
Parsed ParseRequest(const std::string& buf, Request* req);
// Names and values of a form body; a name given twice keeps its first value.
std::map<std::string, std::string> ParseForm(const std::string& body);
// %XX and '+' decoded; a '%' without two hex digits stays as it is.
std::string UrlDecode(const std::string& s);
// A decimal number (an optional '-', at most nine characters), else nullopt.
std::optional<int> DecimalInt(const std::string& s);

}  // namespace plat::http
