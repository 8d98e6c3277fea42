// UTF-8 text to the bytes of a printer or display code page, with iconv of the C library.
// A pure component: no device, no registry; the printer's translator uses it for print
// data and the line display for display text.
//
// ASCII (00..7F) is kept byte for byte, so commands and escape sequences written in ASCII
// pass unchanged. Every other character becomes the code page's bytes for it; one the
// code page lacks becomes kReplacement, and so does each malformed UTF-8 sequence (a
// byte that cannot start one, or a start whose continuation breaks off: one replacement
// for the bytes up to the break, as Unicode's "maximal subpart" rule counts them). A
// character is never turned into a control byte: one the code page maps below 20 or to
// 7F is replaced as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

inline constexpr char kReplacement = '?';

// The iconv encoding of a code page number as OPOS CharacterSet values use them
// ("CP858" for 858, "CP932" for 932, "ASCII" for 998), or nullptr for a number without
// one (255, 997, and numbers no code page has): text for it is left as it is.
const char* EncodingOf(long codePage);

// The converter of one code page: made once per code page and process, shared by every
// thread, never destroyed.
class CodePage {
  public:
    // nullptr when `codePage` has no encoding (EncodingOf). When the C library cannot
    // convert to it (a system without its conversion modules), every character outside
    // ASCII becomes kReplacement.
    static const CodePage* For(long codePage);

    // Appends `utf8` converted to `*out`.
    void Append(std::string_view utf8, std::string* out) const;
    // The same up to the first 1B, 0D or 0A (an escape sequence's start, a line end), which
    // a device's text ends at; returns the bytes of `utf8` taken. It finds that end as it
    // converts, eight bytes at a time.
    size_t AppendText(std::string_view utf8, std::string* out) const;

    long Number() const { return number_; }
    bool DoubleByte() const { return doubleByte_; }

    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

  private:
    class Impl;
    CodePage(long number, const char* encoding);
    ~CodePage() = default;

    long number_;
    bool doubleByte_;
    Impl* impl_;
};

// `utf8` converted to `codePage`; unchanged when the code page has no encoding.
std::string ConvertUtf8(std::string_view utf8, long codePage);

// The length of the escape sequence that starts at p[0] (n bytes left), 0 when none does.
using SequenceLength = size_t (*)(const uint8_t* p, size_t n);

// Data with escape sequences: the text between them converted as ConvertUtf8 does, each
// sequence (as `sequence` finds them) copied byte for byte, its parameters included.
std::string ConvertUtf8Text(std::string_view data, long codePage, SequenceLength sequence);

}  // namespace text
