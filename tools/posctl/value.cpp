// The value syntax: parsing tokens into values and printing values back.
#include "tools/posctl/value.h"

#include "platform/ascii.h"
#include "platform/automation/automation.h"

namespace posctl {

namespace {

// Parses the quoted string `token` (quotes included) into raw bytes.
bool ParseString(std::string_view token, std::string* out, std::string* err) {
    // The token must start with a quote; the closing quote is found by the loop below.
    if (token.size() < 2 || token.front() != '"') {
        *err = "unterminated string";
        return false;
    }
    std::string bytes;
    size_t i = 1;
    for (;;) {
        // The loop runs out only when no unescaped closing quote was found.
        if (i >= token.size()) {
            *err = "unterminated string";
            return false;
        }
        char c = token[i++];
        if (c == '"') break;
        if (c != '\\') {
            bytes.push_back(c);
            continue;
        }
        // A backslash that is the last byte of the token has nothing to escape.
        if (i >= token.size()) {
            *err = "unterminated string";
            return false;
        }
        char e = token[i++];
        switch (e) {
            case '\\':
                bytes.push_back('\\');
                break;
            case '"':
                bytes.push_back('"');
                break;
            case '\'':
                bytes.push_back('\'');
                break;
            case '?':
                bytes.push_back('?');
                break;
            case 'n':
                bytes.push_back('\n');
                break;
            case 'r':
                bytes.push_back('\r');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case 'a':
                bytes.push_back('\a');
                break;
            case 'b':
                bytes.push_back('\b');
                break;
            case 'f':
                bytes.push_back('\f');
                break;
            case 'v':
                bytes.push_back('\v');
                break;
            case '0':
                bytes.push_back('\0');
                break;
            // Exactly two hex digits are read. Example: \x41 gives byte 0x41, while \x4" fails
            // because the quote is no hex digit.
            case 'x': {
                int hi = i < token.size() ? plat::HexDigit(token[i]) : -1;
                int lo = i + 1 < token.size() ? plat::HexDigit(token[i + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    *err = "bad \\x escape (needs two hex digits)";
                    return false;
                }
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                *err = std::string("unknown escape \\") + e;
                return false;
        }
    }
    // The closing quote must be the token's last byte. Example: "ab"c is rejected.
    if (i != token.size()) {
        *err = "unexpected text after string";
        return false;
    }
    *out = std::move(bytes);
    return true;
}

}  // namespace

// TRUE and FALSE in any ASCII case parse as 1 and 0, ahead of the number syntax.
bool ParseNumber(std::string_view token, int32_t* out, std::string* err) {
    if (plat::EqualsNoCase(token, "TRUE") || plat::EqualsNoCase(token, "FALSE")) {
        *out = plat::EqualsNoCase(token, "TRUE") ? 1 : 0;
        return true;
    }
    std::string_view s = token;
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    // The prefix must be followed by at least one digit. Example: "0x" is read as decimal and then
    // fails on 'x'.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s.remove_prefix(2);
    if (s.empty()) {
        *err = "bad number '" + std::string(token) + "'";
        return false;
    }
    // Digits first, then the range: at most 0xFFFFFFFF in hex (a bit pattern), and
    // -2147483648..2147483647 in decimal or negated hex.
    uint64_t magnitude = 0;
    for (char c : s) {
        // Only 0-9 are accepted in decimal, and there is no leading '+'.
        int d = hex ? plat::HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) {
            *err = "bad number '" + std::string(token) + "'";
            return false;
        }
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Checked after each digit, so the uint64_t never overflows however long the token is.
        if (magnitude > 0xFFFFFFFFull) {
            *err = "number out of range '" + std::string(token) + "'";
            return false;
        }
    }
    // Example: "0xFFFFFFFF" passes and becomes -1 through the cast below, "-0x80000000" gives
    // INT32_MIN, and "2147483648" is out of range.
    uint64_t limit = negative ? 0x80000000ull : (hex ? 0xFFFFFFFFull : 0x7FFFFFFFull);
    if (magnitude > limit) {
        *err = "number out of range '" + std::string(token) + "'";
        return false;
    }
    // The cast back to int32_t goes through uint32_t, which turns hex bit patterns above
    // 0x7FFFFFFF into negative values.
    int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    return true;
}

bool ParseValue(std::string_view token, Value* out, std::string* err) {
    Value v;
    // The '&' is taken off before anything else, so it can mark a string, a number or a $ARGn.
    if (!token.empty() && token.front() == '&') {
        v.byRef = true;
        token.remove_prefix(1);
    }
    if (token.empty()) {
        *err = "missing value";
        return false;
    }
    // Example: "$ARG007" is argument 7, while "$ARG100" and "$ARG1x" both become out of range.
    if (token.substr(0, 4) == "$ARG") {
        const std::string_view digits = token.substr(4);
        int n = 0;
        // A non-digit, or a fourth digit after n reaches 100, forces n to 1000 so the range check
        // below rejects it.
        for (char c : digits) n = c >= '0' && c <= '9' && n < 100 ? n * 10 + (c - '0') : 1000;
        if (digits.empty() || n < 1 || n > 99) {
            *err = "bad argument reference '" + std::string(token) + "' ($ARG1 to $ARG99)";
            return false;
        }
        v.fromArg = n;
    } else if (token.front() == '"') {
        v.kind = Value::Kind::String;
        if (!ParseString(token, &v.text, err)) return false;
    } else {
        v.kind = Value::Kind::Number;
        if (!ParseNumber(token, &v.number, err)) return false;
    }
    *out = std::move(v);
    return true;
}

std::string FormatNumber(int32_t n) {
    return std::to_string(n);
}

// Uses lower-case hex digits for bytes that cannot print as they are.
std::string QuoteBytes(std::string_view bytes) {
    return plat::QuoteBytes(bytes, plat::HexCase::kLower);
}

// Prints a value back in the syntax ParseValue reads, with $ARGn taking precedence over the kind.
std::string FormatValue(const Value& v) {
    std::string body = v.fromArg                       ? "$ARG" + std::to_string(v.fromArg)
                       : v.kind == Value::Kind::String ? QuoteBytes(v.text)
                                                       : FormatNumber(v.number);
    return v.byRef ? "&" + body : body;
}

// Tried in this order: long, string, long reference, string reference, bool, dispatch. Anything
// else prints as "<empty>".
std::string FormatVariant(const plat::Variant& v) {
    if (const int32_t* n = v.GetLong()) return FormatNumber(*n);
    if (const std::string* s = v.GetString()) return QuoteBytes(*s);
    if (const int32_t* p = v.GetLongRef()) return FormatNumber(*p);
    if (const std::string* p = v.GetStringRef()) return QuoteBytes(*p);
    bool b = false;
    // A bool prints as 1 or 0, the same numbers TRUE and FALSE parse to.
    if (v.GetBool(&b)) return b ? "1" : "0";
    if (v.GetDispatch()) return "<dispatch>";
    return "<empty>";
}

}  // namespace posctl
