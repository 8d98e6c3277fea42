#include "text/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace text {

namespace {

struct Encoding {
    long codePage;
    const char* name;
    bool doubleByte;
};

// The code pages the printer has a table for (the CharacterSet values of its code page
// command), and Thai, which the printer may report as its own page.
constexpr Encoding kEncodings[] = {
    {437, "CP437", false},   {850, "CP850", false}, {852, "CP852", false},
    {254, "CP857", false},  // the printer selects 857's table for 254
    {857, "CP857", false},   {858, "CP858", false}, {860, "CP860", false},
    {863, "CP863", false},   {865, "CP865", false}, {866, "CP866", false},
    {874, "CP874", false},   {998, "ASCII", false},  // PTR_CS_ASCII
    {999, "CP1252", false},                          // PTR_CS_WINDOWS
    {1252, "CP1252", false}, {932, "CP932", true},  {936, "CP936", true},
    {949, "CP949", true},    {950, "CP950", true},
};
constexpr size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr char32_t kMalformed = 0xFFFFFFFF;

// The UTF-8 sequence at p (n > 0 bytes left): its length and *c the character, or
// *c = kMalformed and the length of the maximal ill-formed subpart (at least 1): the
// start byte and the continuation bytes that fit before the break.
size_t NextChar(const uint8_t* p, size_t n, char32_t* c) {
    const uint8_t b = p[0];
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    size_t follow = 0;
    char32_t v = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1, v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2, v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // no overlong form
        if (b == 0xED) hi = 0x9F;  // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3, v = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // no overlong form
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *c = kMalformed;
        return 1;
    }
    for (size_t i = 1; i <= follow; ++i) {
        if (i >= n || p[i] < lo || p[i] > hi) {
            *c = kMalformed;
            return i;
        }
        v = (v << 6) | (p[i] & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    *c = v;
    return follow + 1;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Bit 7 of each byte of x that is 0; exact up to the first such byte (a byte above it may
// be flagged as well), which is all the callers look at.
constexpr uint64_t ZeroBytes(uint64_t x) {
    return (x - kEveryByte) & ~x & kHighBits;
}

// The bytes that end text: an escape sequence's start and the line ends.
constexpr bool IsStop(uint8_t b) {
    return b == 0x1B || b == 0x0D || b == 0x0A;
}

// The first byte from `i` on that is not ASCII (n when none), eight bytes at a time.
size_t AsciiEnd(const uint8_t* p, size_t i, size_t n) {
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & kHighBits) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

bool HasControlByte(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto b = static_cast<uint8_t>(ch);
        return b < 0x20 || b == 0x7F;
    });
}

}  // namespace

// What converts to one code page: iconv handles, each used by one thread at a time and
// kept for the next conversion, and for a single-byte page a table of its characters.
class CodePage::Impl {
  public:
    Impl(const char* encoding, bool doubleByte) : encoding_(encoding) {
        const iconv_t cd = Take();
        usable_ = cd != kNoConverter;
        if (!usable_) return;
        Give(cd);
        if (!doubleByte) BuildTable();
    }

    // The byte of a single-byte page for character c (from 80 up), -1 when the table has
    // none: a direct look-up below U+2600 (letters, punctuation, currency, box drawing),
    // a search above.
    int Lookup(char32_t c) const {
        if (c < kDirect) return low_[c] ? low_[c] : -1;
        const auto at = std::lower_bound(
            high_.begin(), high_.end(), c,
            [](const std::pair<char32_t, uint8_t>& e, char32_t v) { return e.first < v; });
        return at != high_.end() && at->first == c ? at->second : -1;
    }

    // UTF-8 to a single-byte page: ASCII eight bytes at a time, every other character
    // looked up in the table, written to a buffer of pieces. With kStops it ends before the
    // first 1B, 0D or 0A. Returns the bytes taken. A character takes at least two bytes
    // and gives one, a malformed sequence at least one: a piece of the input never gives
    // more bytes than it has.
    template <bool kStops>
    size_t AppendSingleByte(const uint8_t* p, size_t n, std::string* out) {
        constexpr size_t kPiece = 256;
        char buffer[kPiece + 8];
        size_t i = 0;
        bool stopped = false;
        while (i < n && !stopped) {
            const size_t end = std::min(n, i + kPiece);
            char* o = buffer;
            while (i < end) {
                if (i + 8 <= end && std::endian::native == std::endian::little) {
                    // Eight bytes copied at once; those before the first byte outside ASCII
                    // (or the first stop) are kept.
                    uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    std::memcpy(o, &word, 8);
                    uint64_t flagged = word & kHighBits;
                    if (kStops)
                        flagged |= ZeroBytes(word ^ kEveryByte * 0x1B) |
                                   ZeroBytes(word ^ kEveryByte * 0x0D) |
                                   ZeroBytes(word ^ kEveryByte * 0x0A);
                    const size_t ascii =
                        flagged ? static_cast<size_t>(std::countr_zero(flagged)) / 8 : 8;
                    o += ascii, i += ascii;
                    if (!flagged) continue;
                } else if (p[i] < 0x80 && !(kStops && IsStop(p[i]))) {
                    *o++ = static_cast<char>(p[i++]);
                    continue;
                }
                if (p[i] < 0x80) {  // a stop
                    stopped = true;
                    break;
                }
                // The common forms inline: two bytes (letters with accents), three bytes
                // below the surrogates (the euro sign, punctuation, box drawing). A
                // character may run past the end of the piece, not of the input.
                char32_t c = 0;
                size_t len = 0;
                if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                    c = ((p[i] & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu), len = 2;
                } else if (p[i] >= 0xE1 && p[i] <= 0xEC && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
                           (p[i + 2] & 0xC0) == 0x80) {
                    c = ((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
                    len = 3;
                } else {
                    len = NextChar(p + i, n - i, &c);
                }
                int b = c == kMalformed ? kReplacement : Lookup(c);
                if (b < 0) {
                    // iconv may know more characters than the table (several for one byte).
                    std::string one;
                    ConvertEach(p + i, len, &one);
                    b = one.size() == 1 ? static_cast<uint8_t>(one[0]) : kReplacement;
                }
                *o++ = static_cast<char>(b);
                i += len;
            }
            out->append(buffer, static_cast<size_t>(o - buffer));
        }
        return i;
    }

    // Whole characters outside ASCII, valid UTF-8, at [p, p + n), through iconv at once.
    void ConvertRun(const uint8_t* p, size_t n, std::string* out) {
        const size_t start = out->size();
        Convert(p, n, out);
        // A character given as a control byte is redone one at a time to replace it.
        if (HasControlByte(std::string_view(*out).substr(start))) {
            out->resize(start);
            ConvertEach(p, n, out);
        }
    }

    // Character by character; one that comes out as a control byte is replaced.
    void ConvertEach(const uint8_t* p, size_t n, std::string* out) {
        std::string one;
        for (size_t i = 0; i < n;) {
            char32_t c = 0;
            const size_t len = NextChar(p + i, n - i, &c);
            one.clear();
            Convert(p + i, len, &one);
            if (one.empty() || HasControlByte(one))
                out->push_back(kReplacement);
            else
                *out += one;
            i += len;
        }
    }

  private:
    iconv_t Take() {
        {
            plat::MutexLock g(mu_);
            if (!idle_.empty()) {
                const iconv_t cd = idle_.back();
                idle_.pop_back();
                return cd;
            }
        }
        return iconv_open(encoding_, "UTF-8");
    }
    void Give(iconv_t cd) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        plat::MutexLock g(mu_);
        idle_.push_back(cd);
    }

    // The characters of bytes 80..FF, read with a converter of the other direction.
    void BuildTable() {
        const iconv_t cd = iconv_open("UTF-32LE", encoding_);
        if (cd == kNoConverter) return;
        for (int b = 0x80; b <= 0xFF; ++b) {
            char in = static_cast<char>(b);
            unsigned char wide[8] = {};
            char* ip = &in;
            char* op = reinterpret_cast<char*>(wide);
            size_t inLeft = 1, outLeft = sizeof wide;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) ||
                sizeof wide - outLeft != 4)
                continue;
            const char32_t c = wide[0] | (char32_t{wide[1]} << 8) | (char32_t{wide[2]} << 16) |
                               (char32_t{wide[3]} << 24);
            // A character two bytes stand for keeps the first.
            if (c >= 0x80 && c < kDirect && !low_[c]) low_[c] = static_cast<uint8_t>(b);
            if (c >= kDirect) high_.emplace_back(c, static_cast<uint8_t>(b));
        }
        iconv_close(cd);
        std::stable_sort(high_.begin(), high_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        high_.erase(std::unique(high_.begin(), high_.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    high_.end());
    }

    // Valid characters through iconv; one the code page lacks becomes a replacement.
    void Convert(const uint8_t* p, size_t n, std::string* out) {
        const iconv_t cd = usable_ ? Take() : kNoConverter;
        if (cd == kNoConverter) {
            for (size_t i = 0; i < n;) {
                char32_t c = 0;
                i += NextChar(p + i, n - i, &c);
                out->push_back(kReplacement);
            }
            return;
        }
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
        size_t inLeft = n;
        size_t pos = out->size();
        // No code page here takes more bytes for a character than UTF-8 does.
        out->resize(pos + n + 8);
        while (inLeft > 0) {
            char* o = out->data() + pos;
            size_t outLeft = out->size() - pos;
            const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
            pos = static_cast<size_t>(o - out->data());
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                out->resize(out->size() + inLeft + 8);
                continue;
            }
            // A character the code page lacks.
            char32_t c = 0;
            const size_t len = NextChar(reinterpret_cast<const uint8_t*>(in), inLeft, &c);
            if (pos == out->size()) out->resize(pos + inLeft + 8);
            (*out)[pos++] = kReplacement;
            in += len;
            inLeft -= len;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        out->resize(pos);
        Give(cd);
    }

    const char* encoding_;
    bool usable_ = false;  // the C library converts to the encoding
    static constexpr char32_t kDirect = 0x2600;
    uint8_t low_[kDirect] = {};  // the byte of each character below kDirect, 0: none
    std::vector<std::pair<char32_t, uint8_t>> high_;  // the others, sorted by character
    plat::Mutex mu_;
    std::vector<iconv_t> idle_ GUARDED_BY(mu_);
};

const char* EncodingOf(long codePage) {
    for (const Encoding& e : kEncodings)
        if (e.codePage == codePage) return e.name;
    return nullptr;
}

CodePage::CodePage(long number, const char* encoding)
    : number_(number),
      doubleByte_(std::any_of(
          std::begin(kEncodings), std::end(kEncodings),
          [number](const Encoding& e) { return e.codePage == number && e.doubleByte; })),
      impl_(new Impl(encoding, doubleByte_)) {}

const CodePage* CodePage::For(long codePage) {
    size_t index = 0;
    while (index < kEncodingCount && kEncodings[index].codePage != codePage) ++index;
    if (index == kEncodingCount) return nullptr;
    // Made once, under the lock; read without it afterwards.
    static std::atomic<const CodePage*> made[kEncodingCount];
    static plat::Mutex makeLock;
    if (const CodePage* p = made[index].load(std::memory_order_acquire)) return p;
    plat::MutexLock g(makeLock);
    const CodePage* p = made[index].load(std::memory_order_relaxed);
    if (!p) {
        p = new CodePage(codePage, kEncodings[index].name);
        made[index].store(p, std::memory_order_release);
    }
    return p;
}

void CodePage::Append(std::string_view utf8, std::string* out) const {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    if (!doubleByte_) {
        impl_->AppendSingleByte<false>(p, n, out);
        return;
    }
    size_t i = 0;
    while (i < n) {
        const size_t ascii = AsciiEnd(p, i, n);
        out->append(utf8.data() + i, ascii - i);
        i = ascii;
        // Characters outside ASCII up to the next ASCII byte, which no sequence takes: the
        // valid ones converted together, each malformed sequence replaced.
        size_t run = i;
        while (i < n && p[i] >= 0x80) {
            char32_t c = 0;
            const size_t len = NextChar(p + i, n - i, &c);
            if (c == kMalformed) {
                if (i > run) impl_->ConvertRun(p + run, i - run, out);
                out->push_back(kReplacement);
                run = i + len;
            }
            i += len;
        }
        if (i > run) impl_->ConvertRun(p + run, i - run, out);
    }
}

size_t CodePage::AppendText(std::string_view utf8, std::string* out) const {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    if (!doubleByte_) return impl_->AppendSingleByte<true>(p, utf8.size(), out);
    size_t end = 0;
    while (end < utf8.size() && !IsStop(p[end])) ++end;
    Append(utf8.substr(0, end), out);
    return end;
}

std::string ConvertUtf8(std::string_view utf8, long codePage) {
    const CodePage* page = CodePage::For(codePage);
    if (!page) return std::string(utf8);
    std::string out;
    page->Append(utf8, &out);
    return out;
}

std::string ConvertUtf8Text(std::string_view data, long codePage, SequenceLength sequence) {
    const CodePage* page = CodePage::For(codePage);
    if (!page) return std::string(data);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    std::string out;
    out.reserve(n);
    size_t text = 0;  // where the text not converted yet starts
    for (size_t i = 0; i < n;) {
        const size_t len = std::min(sequence(p + i, n - i), n - i);
        if (len == 0) {
            ++i;
            continue;
        }
        page->Append(data.substr(text, i - text), &out);
        out.append(data.substr(i, len));
        i += len;
        text = i;
    }
    page->Append(data.substr(text), &out);
    return out;
}

}  // namespace text
