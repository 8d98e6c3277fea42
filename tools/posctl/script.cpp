// Tokens and commands of posctl script lines.
#include "tools/posctl/script.h"

#include <cctype>

#include "names/names.h"
#include "platform/ascii.h"

namespace posctl {

namespace {

// A fixed set of characters that does not depend on the locale. '\r' is included so that a CRLF
// line's trailing '\r' is skipped like any other space.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One row per command. ParseLine checks the number of tokens after the command word against
// [minArgs, maxArgs] before calling ParseArgs. ParseArgs can therefore index t[1]..t[minArgs]
// without checking.
struct Syntax {
    const char* word;
    Op op;
    size_t minArgs, maxArgs;  // after the command word
    const char* usage;
};

// Largest size_t, used as maxArgs for commands with no upper bound on arguments.
constexpr size_t kMany = static_cast<size_t>(-1);

// The bounds are looser than some forms. open allows 3 arguments, which ParseOpen then refuses,
// and hub's 2..9 lets swipe and error take up to 8 words.
constexpr Syntax kSyntax[] = {
    {"open", Op::Open, 2, 4, "open CLASS NAME [as ALIAS]"},
    {"close", Op::Close, 0, 0, "close"},
    {"claim", Op::Claim, 1, 1, "claim MS"},
    {"release", Op::Release, 0, 0, "release"},
    {"use", Op::Use, 1, 1, "use ALIAS"},
    {"get", Op::Get, 1, 1, "get PROPERTY"},
    {"set", Op::Set, 2, 2, "set PROPERTY VALUE"},
    {"call", Op::Call, 1, kMany, "call METHOD ARG..."},
    {"pump", Op::Pump, 1, 1, "pump MS"},
    {"wait", Op::Wait, 1, 2, "wait EVENTNAME [MS]"},
    {"respond", Op::Respond, 1, 1, "respond N"},
    {"expect", Op::Expect, 2, 2, "expect PROPERTY VALUE"},
    {"freeze", Op::Freeze, 1, 1, "freeze on|off"},
    {"sleep", Op::Sleep, 1, 1, "sleep MS"},
    {"echo", Op::Echo, 0, kMany, "echo TEXT"},
    {"sim", Op::Sim, 2, kMany, "sim PATH LINE..."},
    {"codes", Op::Codes, 1, 2, "codes N [CLASS]"},
    {"hub", Op::Hub, 2, 9, "hub key N | hub swipe TRACK... | hub error CODE... | hub card NAME"},
};

// Timeout of a wait line that gives no MS.
constexpr int32_t kDefaultWaitMs = 5000;

// True for a string token and also for any token that starts with '&', such as the by-reference
// number "&0". Aliases and hub words use it to refuse both.
bool IsQuoted(const Token& t) {
    return !t.text.empty() && (t.text[0] == '"' || t.text[0] == '&');
}

// Member names: a letter or '_', then letters, digits, '_'.
bool CheckMember(const Token& t, const char* what, std::string* err) {
    // The unsigned char casts keep isalpha and isalnum defined for bytes above 0x7F. "9Lives"
    // fails on its first character and "Print-Normal" on the '-'.
    bool ok = !t.text.empty() &&
              (std::isalpha(static_cast<unsigned char>(t.text[0])) || t.text[0] == '_');
    for (char c : t.text) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) *err = std::string("bad ") + what + " name '" + t.text + "'";
    return ok;
}

// Used by pump, sleep and wait. claim reads its number with ParseNumber directly, so "claim -1" is
// accepted while "pump -1" is refused.
bool ParseMs(const Token& t, int32_t* out, std::string* err) {
    if (!ParseNumber(t.text, out, err)) return false;
    if (*out < 0) {
        *err = "bad time '" + t.text + "' (milliseconds, 0 or more)";
        return false;
    }
    return true;
}

// For set, expect, open, sim and hub: a plain number or string only. The &value and $ARGn forms
// are kept for call arguments.
bool ParsePlainValue(const Token& t, Value* out, std::string* err) {
    if (!ParseValue(t.text, out, err)) return false;
    if (out->byRef) {
        *err = "a by-reference value is allowed only as a call argument";
        return false;
    }
    if (out->fromArg) {
        *err = "$ARGn is allowed only as a call argument";
        return false;
    }
    return true;
}

// t holds 3 to 5 tokens after ParseLine's count check, and no token is empty, so t[2].text[0] is
// in range. The class may hold only letters, digits and '_'. A quoted device name is decoded,
// escapes included, and the alias defaults to that name.
bool ParseOpen(const std::vector<Token>& t, Command* c, std::string* err) {
    c->name = t[1].text;
    bool classOk = !c->name.empty();
    for (char ch : c->name)
        classOk = classOk && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    if (!classOk) {
        *err = "bad device class '" + c->name + "'";
        return false;
    }
    if (t[2].text[0] == '"') {
        Value v;
        if (!ParsePlainValue(t[2], &v, err)) return false;
        c->device = v.text;
    } else if (t[2].text[0] == '&') {
        *err = "bad device name '" + t[2].text + "'";
        return false;
    } else {
        c->device = t[2].text;
    }
    c->alias = c->device;
    // 4 tokens means a stray word after NAME. With 5, the fourth token must be "as" in any case,
    // so "open C N with Q" and "open C N as" both give the usage message.
    if (t.size() == 4 || (t.size() == 5 && plat::AsciiLower(t[3].text) != "as")) {
        *err = "usage: open CLASS NAME [as ALIAS]";
        return false;
    }
    if (t.size() == 5) {
        if (IsQuoted(t[4])) {
            *err = "bad alias '" + t[4].text + "'";
            return false;
        }
        c->alias = t[4].text;
    }
    return true;
}

// Fills c from tokens whose count ParseLine has already checked. line is passed so that echo and
// sim can take raw text, spacing included, from the token offsets.
bool ParseArgs(std::string_view line, const std::vector<Token>& t, Command* c, std::string* err) {
    switch (c->op) {
        case Op::Open:
            return ParseOpen(t, c, err);
        case Op::Close:
        case Op::Release:
            return true;
        case Op::Claim:
            return ParseNumber(t[1].text, &c->number, err);
        case Op::Use:
            if (IsQuoted(t[1])) {
                *err = "bad alias '" + t[1].text + "'";
                return false;
            }
            c->name = t[1].text;
            return true;
        case Op::Get:
        case Op::Set:
        case Op::Expect:
            if (!CheckMember(t[1], "property", err)) return false;
            c->name = t[1].text;
            if (c->op == Op::Get) return true;
            c->values.resize(1);
            return ParsePlainValue(t[2], &c->values[0], err);
        case Op::Call:
            if (!CheckMember(t[1], "method", err)) return false;
            c->name = t[1].text;
            // One Value per token after the method name. An error gets the argument's 1-based
            // number: token t[3] is "argument 2".
            c->values.resize(t.size() - 2);
            for (size_t i = 2; i < t.size(); ++i) {
                if (!ParseValue(t[i].text, &c->values[i - 2], err)) {
                    *err = "argument " + std::to_string(i - 1) + ": " + *err;
                    return false;
                }
            }
            return true;
        case Op::Pump:
        case Op::Sleep:
            return ParseMs(t[1], &c->number, err);
        case Op::Wait: {
            // Case-insensitive match that stores the spelling from kEventNames, so "wait
            // dataevent" gives "DataEvent". c->name is still empty here, so no match leaves it
            // empty.
            for (const char* e : kEventNames) {
                if (plat::AsciiLower(t[1].text) == plat::AsciiLower(e)) c->name = e;
            }
            if (c->name.empty()) {
                *err = "unknown event '" + t[1].text + "'";
                return false;
            }
            c->number = kDefaultWaitMs;
            // With no MS token, the short-circuit keeps kDefaultWaitMs.
            return t.size() < 3 || ParseMs(t[2], &c->number, err);
        }
        case Op::Respond:
            return ParseNumber(t[1].text, &c->number, err);
        case Op::Freeze: {
            std::string w = plat::AsciiLower(t[1].text);
            if (w != "on" && w != "off") {
                *err = "usage: freeze on|off";
                return false;
            }
            c->on = w == "on";
            return true;
        }
        case Op::Echo:
            // The raw line from the first argument's start to the last token's end, so spacing
            // between words and quotes stay and a trailing comment does not. "echo  a   \"b # c\"
            // # x" gives a   "b # c".
            if (t.size() > 1)
                c->text = std::string(line.substr(t[1].begin, t.back().end - t[1].begin));
            return true;
        // The path is a bare word or a decoded string. A path that is empty, or that holds a NUL
        // after decoding, is refused. The rest of the line, from t[2], is passed on raw.
        case Op::Sim:
            if (t[1].text[0] == '&') {
                *err = "bad control socket path '" + t[1].text + "'";
                return false;
            }
            if (t[1].text[0] == '"') {
                Value v;
                if (!ParsePlainValue(t[1], &v, err)) return false;
                c->device = v.text;
            } else {
                c->device = t[1].text;
            }
            if (c->device.empty() || c->device.find('\0') != std::string::npos) {
                *err = "bad control socket path '" + t[1].text + "'";
                return false;
            }
            c->text = std::string(line.substr(t[2].begin, t.back().end - t[2].begin));
            return true;
        case Op::Codes:
            return ParseCodes(t[1].text, t.size() > 2 ? t[2].text : std::string(), c, err);
        // The subcommand is compared case-sensitively. key and card need exactly one word after
        // them. String words are decoded; other words, numbers included, are kept as written.
        case Op::Hub: {
            c->text = t[1].text;
            const bool one = c->text == "key" || c->text == "card";
            if ((c->text != "swipe" && c->text != "error" && !one) || (one && t.size() != 3)) {
                *err = "usage: hub key N | hub swipe TRACK... | hub error CODE... | hub card NAME";
                return false;
            }
            for (size_t i = 2; i < t.size(); ++i) {
                Value v;
                if (IsQuoted(t[i])) {
                    if (!ParsePlainValue(t[i], &v, err)) return false;
                    c->words.push_back(v.text);
                } else {
                    c->words.push_back(t[i].text);
                }
            }
            return true;
        }
    }
    return true;
}

}  // namespace

// Sets op itself because posctl's command line calls it without ParseLine. An empty deviceClass
// leaves name empty, meaning every class. Otherwise name becomes the package's spelling, so
// "posprinter" gives "POSPrinter".
bool ParseCodes(std::string_view number, std::string_view deviceClass, Command* c,
                std::string* err) {
    c->op = Op::Codes;
    if (!ParseNumber(number, &c->number, err)) return false;
    c->name.clear();
    if (deviceClass.empty()) return true;
    std::string_view known = kavro::KnownDeviceClass(deviceClass);
    if (known.empty()) {
        *err = "unknown device class '" + std::string(deviceClass) + "'";
        return false;
    }
    c->name = known;
    return true;
}

// Scans left to right, skipping spaces. A token is either a string ('"' or '&"' start) or a word
// that ends at a space or '#'. A '#' where a token could start ends the line, so "5# note" yields
// "5".
bool Tokenize(std::string_view line, std::vector<Token>* out, std::string* err) {
    out->clear();
    size_t i = 0, n = line.size();
    while (i < n) {
        if (IsSpace(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        Token t;
        t.begin = i;
        bool quoted = line[i] == '"' || (line[i] == '&' && i + 1 < n && line[i + 1] == '"');
        if (quoted) {
            // For a '&"' token this finds the quote after the '&'; i then points just past it.
            i = line.find('"', i) + 1;
            for (;;) {
                if (i >= n) {
                    *err = "unterminated string";
                    return false;
                }
                // A backslash skips the next character, so \" does not close the string. A
                // backslash in the last position pushes i past n and is reported as unterminated.
                if (line[i] == '\\') {
                    i += 2;
                } else if (line[i++] == '"') {
                    break;
                }
            }
            // A closing quote must be followed by a space, a '#' or the end of the line, so "a"b
            // is refused instead of being split.
            if (i < n && !IsSpace(line[i]) && line[i] != '#') {
                *err = "unexpected text after string";
                return false;
            }
        } else {
            while (i < n && !IsSpace(line[i]) && line[i] != '#') ++i;
        }
        t.end = i;
        t.text = std::string(line.substr(t.begin, t.end - t.begin));
        out->push_back(std::move(t));
    }
    return true;
}

// The command word matches in any case ("OPEN", "SIM"). Any failure leaves *out empty, since it
// was reset first.
bool ParseLine(std::string_view line, std::optional<Command>* out, std::string* err) {
    out->reset();
    std::vector<Token> tokens;
    if (!Tokenize(line, &tokens, err)) return false;
    if (tokens.empty()) return true;
    std::string word = plat::AsciiLower(tokens[0].text);
    const Syntax* syntax = nullptr;
    for (const Syntax& s : kSyntax) {
        if (word == s.word) syntax = &s;
    }
    if (!syntax) {
        *err = "unknown command '" + tokens[0].text + "'";
        return false;
    }
    // A count outside the row's bounds gives that command's usage text, e.g. "wait DataEvent 1 2"
    // gives usage: wait EVENTNAME [MS].
    size_t args = tokens.size() - 1;
    if (args < syntax->minArgs || args > syntax->maxArgs) {
        *err = std::string("usage: ") + syntax->usage;
        return false;
    }
    Command c;
    c.op = syntax->op;
    if (!ParseArgs(line, tokens, &c, err)) return false;
    *out = std::move(c);
    return true;
}

// Splits at '\n' only; a line's trailing '\r' is dropped later as white space by Tokenize. Blank
// lines still count, so line numbers match the text. A text ending in '\n' adds no extra empty
// line because the loop stops when pos reaches the end.
bool ParseScript(std::string_view text, std::vector<Command>* out, ScriptError* err) {
    out->clear();
    int number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        // Checked before tokenizing, so a long comment line is refused too. The length includes
        // any '\r', and a line of exactly kMaxLineBytes is accepted.
        if (line.size() > kMaxLineBytes) {
            *err = ScriptError{number, kLineTooLong};
            return false;
        }
        std::optional<Command> c;
        std::string message;
        if (!ParseLine(line, &c, &message)) {
            *err = ScriptError{number, message};
            return false;
        }
        if (c) {
            c->line = number;
            out->push_back(std::move(*c));
        }
    }
    return true;
}

}  // namespace posctl
