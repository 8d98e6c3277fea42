#include "printer/translate/translator.h"

#include <algorithm>

#include "platform/ascii.h"
#include "printer/translate/bytes.h"
#include "printer/translate/charset.h"
#include "printer/translate/commands.h"
#include "printer/translate/escape.h"
#include "printer/translate/units.h"
#include "text/codepage.h"

namespace printer {

namespace {

constexpr uint8_t kEsc = 0x1B, kGs = 0x1D, kFs = 0x1C, kCr = 0x0D, kLf = 0x0A;
constexpr long kMaxByte = 255;

uint8_t Byte(long v) {
    return static_cast<uint8_t>(std::clamp<long>(v, 0, kMaxByte));
}

// The station indexes of a station code, first station first as the output orders them.
int StationsOf(int code, int out[2]) {
    switch (code) {
        case 1:
            out[0] = kJournal;
            return 1;
        case 2:
            out[0] = kReceipt;
            return 1;
        case 4:
            out[0] = kSlip;
            return 1;
        case 3:
            out[0] = kJournal, out[1] = kReceipt;
            return 2;
        case 5:
            out[0] = kJournal, out[1] = kSlip;
            return 2;
        case 6:
            out[0] = kReceipt, out[1] = kSlip;
            return 2;
    }
    return 0;
}

// One call of Translate: the attributes of the call and the output.
class Call {
  public:
    Call(const TranslateModel& tm, const TranslateRequest& rq, PrintModeState& state)
        : tm_(tm), m_(*tm.model), rq_(rq), state_(state), lineHasContent_(rq.lineHasContent) {
        count_ = StationsOf(rq.station, stations_);
        measure_ = std::clamp(rq.measure, 0, kStationCount - 1);
        // A code page without an encoding takes the data as it is.
        if (tm.utf8Text) page_ = text::CodePage::For(state.characterSet);
    }

    void Run(std::string_view data, bool inLogo) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        const size_t n = data.size();
        topLevel_ = !inLogo;
        out_.reserve(out_.size() + n + 64);
        // Text between control bytes is copied as one run; with double-byte pairs the run
        // stops at a byte that may lead one. UTF-8 text is converted as its run is copied,
        // the run's end found on the way; with pairs the characters outside ASCII go one
        // run of them at a time (below), so that a converted pair counts as one character.
        const bool pairs = tm_.DoubleByte() && IsDoubleByteCodePage(state_.characterSet);
        const auto plain = [pairs](uint8_t c) {
            return c != kEsc && c != kCr && c != kLf && (!pairs || c < 0x80);
        };
        size_t i = 0;
        while (i < n) {
            EscapeSequence seq;
            if (p[i] == kEsc && RecogniseEscape(p + i, n - i, &seq)) {
                i += seq.length;
                Sequence(seq, inLogo);
                continue;
            }
            if (plain(p[i]) && Paging()) {
                // Sideways, each character is fitted to the page's line on its own.
                if (page_ && !pairs) {
                    converted_.clear();
                    const size_t used = page_->AppendText(data.substr(i), &converted_);
                    for (const char c : converted_)
                        Ordinary(reinterpret_cast<const uint8_t*>(&c), 1);
                    i += used;
                } else {
                    i += Ordinary(p + i, n - i);
                }
                continue;
            }
            if (plain(p[i])) {
                const size_t before = out_.size();
                size_t end = i + 1;
                if (page_ && !pairs) {
                    end = i + page_->AppendText(data.substr(i), &out_);
                } else {
                    while (end < n && plain(p[end])) ++end;
                    out_.append(reinterpret_cast<const char*>(p + i), end - i);
                }
                CountRun(static_cast<long long>(Table().charWidth[Font() & 1]) * width_,
                         out_.size() - before);
                i = end;
                continue;
            }
            if (page_ && p[i] >= 0x80) {
                // With pairs: UTF-8 characters outside ASCII (no escape sequence or line end
                // is among them), and malformed sequences, which become replacements.
                size_t end = i + 1;
                while (end < n && p[end] >= 0x80) ++end;
                Converted(data.substr(i, end - i));
                i = end;
                continue;
            }
            i += Ordinary(p + i, n - i, topLevel_);
        }
        if (inLogo) topLevel_ = true;
    }

    TranslateResult Finish() {
        if (!TwoStation() && !rq_.validation) {
            out_ += tm_.lineEnd;
            if (!lineHasContent_) state_.alignmentSet = false;
        }
        if (bold_ || underline_ || width_ > 1 || height_ > 1) PutReset();
        if (reverse_) Put({kGs, 0x42, 0x00});
        if (scaling_) Put({kGs, 0x21, 0x00});
        TranslateResult r;
        r.bytes = std::move(out_);
        r.width = static_cast<LONG>(std::min<long long>(lineWidth_, 0x7FFFFFFF));
        r.firstCharWidth = static_cast<LONG>(firstWidth_);
        r.lineHasContent = lineHasContent_;
        r.pageRaises = std::move(raises_);
        return r;
    }

  private:
    bool TwoStation() const { return count_ == 2; }
    bool Receipt() const { return rq_.station == 2; }
    bool Single() const { return count_ == 1; }
    bool Ocrb() const { return IsOcrB(tm_, state_.typeface); }
    // Sideways onto a page: lines are fitted and ended with feeds (SidewaysLine).
    bool Paging() const { return rq_.sideways && rq_.page != nullptr && Single(); }
    int Font() const { return state_.station[measure_].font; }
    const StationTable& Table() const { return m_.table[measure_]; }

    // The capability for every station of the call.
    bool Cap(CapBit bit) const {
        for (int k = 0; k < count_; ++k)
            if (!m_.HasCap(stations_[k], bit)) return false;
        return count_ > 0;
    }
    template <class F>
    bool Every(F f) const {
        for (int k = 0; k < count_; ++k)
            if (!f(m_.table[stations_[k]])) return false;
        return count_ > 0;
    }

    // Command bytes; the two-feed models leave out the commands they do not take.
    void Put(std::initializer_list<uint8_t> b) {
        if (tm_.twoFeedModel)
            out_ += StripForTwoFeedModel(
                std::string_view(reinterpret_cast<const char*>(b.begin()), b.size()));
        else
            out_.append(b.begin(), b.end());
    }
    void PutAttribute() {
        uint8_t n = static_cast<uint8_t>(Font() & 1);
        if (bold_) n |= 0x08;
        if (underline_) n |= 0x80;
        if (width_ >= 2) n |= 0x20;
        if (height_ >= 2) n |= 0x10;
        Put({kEsc, 0x21, n});
        if (tm_.DoubleByte()) {
            uint8_t m = 0;
            if (width_ >= 2) m |= 0x04;
            if (height_ >= 2) m |= 0x08;
            if (underline_) m |= 0x80;
            Put({kFs, 0x21, m});
        }
    }
    void PutReset() {
        Put({kEsc, 0x21, static_cast<uint8_t>(Font() & 1)});
        if (tm_.DoubleByte()) Put({kFs, 0x21, 0x00});
    }
    const std::string& Cut(long number) const { return CutString(tm_, number); }
    void LineEnded() {
        lineHasContent_ = false;
        lineWidth_ = 0;
        firstWidth_ = 0;
    }
    // The receipt's feed to the cutter and the cut a number asks for (absent: full).
    void FeedAndCut(long number) {
        out_.append(static_cast<size_t>(std::clamp<LONG>(rq_.recLinesToPaperCut, 0, kMaxByte)),
                    kLf);
        if (number < 0) number = 100;
        if (number != 0) out_ += Cut(number);
        LineEnded();
    }

    void Sequence(const EscapeSequence& seq, bool inLogo) {
        const long number = seq.number;
        switch (seq.code) {
            case kEscNormal:
                if (state_.alignmentSet && !rq_.sideways) out_ += static_cast<char>(kCr);
                out_ += tm_.lineEnd;
                PutReset();
                Put({kGs, 0x42, 0x00});
                // The scale of 1D 21 would outlast the call otherwise.
                if (scaling_) Put({kGs, 0x21, 0x00});
                if (state_.typeface) out_ += TypefaceSelect(tm_, state_.typeface);
                bold_ = reverse_ = scaling_ = false;
                underline_ = 0;
                width_ = height_ = 1;
                align_ = 0;
                return;
            case kEscTopLogo:
            case kEscBottomLogo:
                // Logo data is inserted once: a logo escape inside it is consumed.
                if (!inLogo) Run(seq.code == kEscTopLogo ? tm_.topLogo : tm_.bottomLogo, true);
                return;
            case kEscStamp:
                if (Receipt() && m_.HasCap(kReceipt, kCapStamp) && !rq_.sideways) Put({kEsc, 0x6F});
                return;
            case kEscBold:
                if (Ocrb() || !Cap(kCapBold)) return;
                bold_ = true;
                if (m_.Option(kElseAttributeByte))
                    PutAttribute();
                else
                    Put({kEsc, 0x45, 0x31});
                return;
            case kEscItalic:
                return;
            case kEscRedColor:
                if (Cap(kCap2Color)) Put({kEsc, 0x72, 0x01});
                return;
            case kEscSingleSize:
            case kEscDoubleWide:
            case kEscDoubleHigh:
            case kEscDoubleSize: {
                static constexpr CapBit kNeeds[] = {kCapPresent, kCapDwide, kCapDhigh,
                                                    kCapDwideDhigh};
                const int k = seq.code - kEscSingleSize;
                if (Ocrb() || (k > 0 && !Cap(kNeeds[k]))) return;
                width_ = (k == 1 || k == 3) ? 2 : 1;
                height_ = (k == 2 || k == 3) ? 2 : 1;
                PutAttribute();
                return;
            }
            case kEscCentre:
            case kEscRight:
                if (!Single() || !m_.Option(kElseAlignment)) return;
                if (!rq_.sideways)
                    Put({kCr, kEsc, 0x61, static_cast<uint8_t>(seq.code == kEscCentre ? 1 : 2)});
                state_.alignmentSet = true;
                align_ = seq.code == kEscCentre ? 1 : 2;
                return;
            case kEscCut:
                if (Receipt() && m_.HasCap(kReceipt, kCapPapercut) && !rq_.sideways && number != 0)
                    out_ += Cut(number);
                return;
            case kEscBitmap:
                Bitmap(number);
                return;
            case kEscFeedCut:
                if (Receipt() && m_.HasCap(kReceipt, kCapPapercut) && !rq_.sideways)
                    FeedAndCut(number);
                return;
            case kEscStampCut:
                if (!Receipt() || !m_.HasCap(kReceipt, kCapPapercut) ||
                    !m_.HasCap(kReceipt, kCapStamp) || rq_.sideways)
                    return;
                StampFeed();
                FeedAndCut(number);
                return;
            case kEscFeedLines:
                if (TwoStation() || rq_.validation) return;
                Put({kEsc, 0x64, Byte(number < 0 ? 1 : number)});
                if (Paging()) PageLineEnded();
                LineEnded();
                return;
            case kEscFeedUnits:
                FeedUnits(number);
                return;
            case kEscReverseFeed: {
                if (TwoStation() || rq_.validation || !Table().reverseFeed) return;
                long lines = number < 0 ? 1 : std::min(number, kMaxByte);
                if (tm_.reverseFeedPlusOne && lines < kMaxByte) ++lines;
                Put({kEsc, 0x65, Byte(lines)});
                LineEnded();
                return;
            }
            case kEscTypeface:
                Typeface(number);
                return;
            case kEscUnderline: {
                if (Ocrb() || !Cap(kCapUnderline)) return;
                const long thickness = number < 0 ? 1 : number;
                // A model that can underline but names no largest thickness has one of 1.
                const long widest = Table().wideUnderLine > 0 ? Table().wideUnderLine : 1;
                const uint8_t limited = Byte(std::min<long>(thickness, widest));
                underline_ = thickness;
                if (m_.Option(kElseAttributeByte))
                    PutAttribute();
                else
                    Put({kEsc, 0x2D, limited});
                if (tm_.DoubleByte()) Put({kFs, 0x2D, limited});
                return;
            }
            case kEscShading:
                return;
            case kEscScaleH:
            case kEscScaleV:
                Scale(seq.code == kEscScaleH, number);
                return;
            case kEscReverseVideo:
                if (Ocrb() || !Every([](const StationTable& t) { return t.reverseVideo; })) return;
                Put({kGs, 0x42, 0x01});
                reverse_ = true;
                return;
        }
    }

    // ESC|#B n: bitmap n of SetBitmap for the receipt or the slip (the slip only while
    // selected), on a line of its own; an empty slot prints nothing. Sideways the bitmap
    // ends the page's line and its width counts as that line's length.
    void Bitmap(long number) {
        if (!Single() || (number != 1 && number != 2)) return;
        const int s = stations_[0];
        if (s != kReceipt && s != kSlip) return;
        if (s == kSlip && !rq_.slipSelected) return;
        const PrinterBitmap& bmp = tm_.bitmaps[number - 1][s];
        const std::string bytes = BitmapPrintCommands(bmp, m_.table[s], rq_.rotation, align_,
                                                      tm_.settingsSelect[s], tm_.halfSidewaysFeed);
        if (bytes.empty()) return;
        if (lineHasContent_) {
            if (Paging()) {
                PageFeed(height_);
            } else {
                Put({kEsc, 0x64, 0x01});
            }
        }
        out_ += bytes;
        LineEnded();
        if (Paging()) {
            SidewaysLine& pg = *rq_.page;
            pg.current = static_cast<long long>(bmp.width) * 10;
            PageFeed(0);
        }
    }

    // The stamp and its feed, before the cut of ESC|sP.
    void StampFeed() {
        if (lineHasContent_) Put({kEsc, 0x64, 0x01});
        const LONG vdpi = m_.table[kReceipt].dpiV;
        const long long k =
            vdpi > 0 ? static_cast<long long>(rq_.receiptSpacingDots) * 100 / vdpi + 198 : 198;
        Put({kEsc, 0x6F, kGs, 0x50, 0x00, 0x64, kEsc, 0x4A,
             Byte(static_cast<long>(std::min<long long>(k, kMaxByte))), kGs, 0x50, 0x00, 0x00});
        if (tm_.twoFeedModel) Put({kEsc, 0x64, 0x0C});
    }

    void FeedUnits(long number) {
        if (tm_.twoFeedModel) {
            Put({kEsc, 0x64, 0x01});
        } else {
            if (TwoStation() || rq_.validation) return;
            // A missing number feeds one unit, at least one dot.
            const LONG units =
                number < 0 ? 1 : static_cast<LONG>(std::min<long>(number, 0x7FFFFFFF));
            const long long motion = FeedMotionUnits(Table(), units, rq_.mapMode, rq_.sideways);
            Put({kEsc, 0x4A, Byte(static_cast<long>(std::min<long long>(motion, kMaxByte)))});
        }
        LineEnded();
    }

    void Typeface(long number) {
        if (number < 0 || number > static_cast<long>(tm_.typefaces.size())) return;
        if (lineHasContent_) {
            // The line so far is printed in the font it was written in.
            const std::string select = FontSelect(tm_, measure_, state_);
            out_ = select + out_;
            if (Paging()) {
                SidewaysLine& pg = *rq_.page;
                if (pg.breakAt >= static_cast<long long>(rq_.pageTextSize))
                    pg.breakAt += static_cast<long long>(select.size());
                PageFeed(height_);
            } else {
                out_ += static_cast<char>(kLf);
            }
            LineEnded();
        }
        state_.typeface = static_cast<int>(number);
        if (number > 0) {
            out_ += TypefaceSelect(tm_, state_.typeface);
        } else {
            Put({kEsc, 0x21, static_cast<uint8_t>(Font() & 1)});
            if (bold_ || underline_ || width_ > 1 || height_ > 1) PutAttribute();
        }
    }

    void Scale(bool horizontal, long number) {
        if (Ocrb()) return;
        const bool limited = Every(
            [&](const StationTable& t) { return (horizontal ? t.whTimesW : t.whTimesH) > 0; });
        if (limited) {
            long limit = kMaxByte;
            for (int k = 0; k < count_; ++k) {
                const StationTable& t = m_.table[stations_[k]];
                limit = std::min<long>(limit, horizontal ? t.whTimesW : t.whTimesH);
            }
            limit = std::min<long>(limit, 16);
            const int n = static_cast<int>(number <= 0 ? 1 : std::min(number, limit));
            (horizontal ? width_ : height_) = n;
            Put({kGs, 0x21, static_cast<uint8_t>(((width_ - 1) << 4) | (height_ - 1))});
            scaling_ = true;
            return;
        }
        if (!Cap(horizontal ? kCapDwide : kCapDhigh)) return;
        (horizontal ? width_ : height_) = number >= 2 ? 2 : 1;
        PutAttribute();
    }

    // An ordinary byte (or a double-byte pair) at p; returns the bytes taken. `ofData`: p
    // is in the call's own data, so a line end with nothing after it is the data's last.
    size_t Ordinary(const uint8_t* p, size_t n, bool ofData = false) {
        const uint8_t c = p[0];
        if (c == kCr || c == kLf) {
            if (TwoStation() || rq_.validation) return 1;
            const uint8_t other = c == kCr ? kLf : kCr;
            LineEnded();
            if (Paging()) {
                const size_t taken = n > 1 && p[1] == other ? 2 : 1;
                // A line end that ends the data feeds one line: what follows in a later
                // call raises it when it is taller.
                if (ofData && taken == n) {
                    PageFeed(1);
                    rq_.page->tallest = 1;
                } else {
                    PageFeed(height_);
                }
                return taken;
            }
            if (n > 1 && p[1] == other) {
                out_.append(reinterpret_cast<const char*>(p), 2);
                return 2;
            }
            if (c == kCr)
                Put({kEsc, 0x64, 0x00});
            else
                out_ += static_cast<char>(kLf);
            return 1;
        }
        if (tm_.DoubleByte() && n > 1 && IsDoubleBytePair(state_.characterSet, c, p[1])) {
            const bool validationSlip = rq_.validation && !tm_.twoFeedModel;
            if (validationSlip || (rq_.sideways && Table().head == 1)) return 2;
            const long long w = static_cast<long long>(Table().twoByteCharWidth) * width_;
            if (Paging()) PageCharacter(w);
            out_.append(reinterpret_cast<const char*>(p), 2);
            Count(w);
            return 2;
        }
        const long long w = static_cast<long long>(Table().charWidth[Font() & 1]) * width_;
        if (Paging())
            PageCharacter(Table().head == 1 ? static_cast<long long>(Table().charWidth[0]) * width_
                                            : w);
        out_ += static_cast<char>(c);
        Count(w);
        return 1;
    }

    // Sideways: the feed 1B 64 n that ends a page line; the next line begins at its count.
    void PageFeed(int n) {
        Put({kEsc, 0x64, Byte(n)});
        PageLineEnded();
    }
    // The page line ended by the feed just written.
    void PageLineEnded() {
        SidewaysLine& pg = *rq_.page;
        pg.longest = std::max(pg.longest, pg.current);
        pg.current = 0;
        pg.tallest = height_;
        pg.breakAt = static_cast<long long>(rq_.pageTextSize + out_.size()) - 1;
    }
    // Sideways: a character of `advance` about to be written. A line it would make longer
    // than the page is broken in front of it (a character too long for any line stands on
    // a line of its own and counts as that line's length); a character taller than the
    // line so far raises the feed in front of the line (the page's leading feed on its
    // first line).
    void PageCharacter(long long advance) {
        SidewaysLine& pg = *rq_.page;
        const bool lineEmpty = pg.current == 0;
        pg.current += advance;
        if (pg.limit > 0 && pg.current > pg.limit && !lineEmpty) {
            Put({kEsc, 0x64, Byte(height_)});
            pg.current = advance;
            pg.tallest = height_;
            pg.breakAt = static_cast<long long>(rq_.pageTextSize + out_.size()) - 1;
        }
        pg.longest = std::max(pg.longest, pg.current);
        if (height_ <= pg.tallest) return;
        pg.tallest = height_;
        if (pg.breakAt < 0) {
            pg.leadingFeed = height_ - 1;
            return;
        }
        const auto at = static_cast<size_t>(pg.breakAt);
        if (at >= rq_.pageTextSize) {
            out_[at - rq_.pageTextSize] = static_cast<char>(Byte(height_));
        } else {
            raises_.emplace_back(at, Byte(height_));
        }
    }

    // UTF-8 text in the code page's bytes, each character counted and placed as the
    // printer's own bytes are (a double-byte character as one pair).
    void Converted(std::string_view utf8) {
        converted_.clear();
        page_->Append(utf8, &converted_);
        const auto* q = reinterpret_cast<const uint8_t*>(converted_.data());
        for (size_t k = 0; k < converted_.size();) k += Ordinary(q + k, converted_.size() - k);
    }

    void Count(long long w) { CountRun(w, 1); }
    void CountRun(long long w, size_t chars) {
        if (!lineHasContent_) firstWidth_ = w;
        lineHasContent_ = true;
        lineWidth_ += w * static_cast<long long>(chars);
    }

    const TranslateModel& tm_;
    const ModelData& m_;
    const TranslateRequest& rq_;
    PrintModeState& state_;
    int stations_[2] = {};
    int count_ = 0;
    int measure_ = kReceipt;

    bool bold_ = false, reverse_ = false, scaling_ = false;
    long underline_ = 0;
    int width_ = 1, height_ = 1;
    bool lineHasContent_;
    long long lineWidth_ = 0, firstWidth_ = 0;
    bool topLevel_ = true;  // running the call's own data, not a logo's
    int align_ = 0;         // 0 left, 1 centre, 2 right: what the restore after a bitmap sets
    std::vector<std::pair<size_t, uint8_t>> raises_;
    std::string out_;
    const text::CodePage* page_ = nullptr;  // UTF-8 text converted to it
    std::string converted_;
};

}  // namespace

TranslateResult Translate(const TranslateModel& tm, const TranslateRequest& rq,
                          std::string_view data, PrintModeState& state) {
    Call call(tm, rq, state);
    call.Run(data, false);
    return call.Finish();
}

TranslateModel BuildTranslateModel(const ModelData& model, const std::string& deviceName) {
    TranslateModel tm;
    tm.model = &model;
    tm.twoFeedModel = deviceName.find("PX-B30") != std::string::npos ||
                      deviceName.find("PX-B31") != std::string::npos;
    tm.reverseFeedPlusOne = deviceName.find("PX-A20") != std::string::npos;
    tm.halfSidewaysFeed = deviceName.find("PX-A10") != std::string::npos;
    if (model.Option(kElseAlignment)) tm.lineEnd += Bytes({kEsc, 0x61, 0x00});
    bool twoColours = false;
    for (int s = 0; s < kStationCount; ++s)
        twoColours |= model.Present(s) && model.HasCap(s, kCap2Color);
    if (twoColours) tm.lineEnd += Bytes({kEsc, 0x72, 0x00});
    if (model.PresentCount() > 1) {
        static constexpr uint8_t kStationByte[kStationCount] = {0x01, 0x02, 0x04};
        for (int s = 0; s < kStationCount; ++s) {
            const uint8_t n = s == kSlip && !model.SlipFullslip() ? 0x08 : kStationByte[s];
            tm.settingsSelect[s] = Bytes({kEsc, 0x63, 0x31, n});
        }
    }
    switch (ByteOf(model.kindOfCutter, 1)) {
        case kEsc:
            tm.cutFull = tm.cutPartial = Bytes({kEsc, 0x69});
            tm.cutThird = Bytes({kEsc, 0x6D});
            break;
        case kGs:
            tm.cutFull =
                Bytes({kGs, 0x56, static_cast<uint8_t>((model.kindOfCutter & 4) ? 0x00 : 0x01)});
            tm.cutPartial = Bytes({kGs, 0x56, 0x01});
            tm.cutThird = Bytes({kGs, 0x56, static_cast<uint8_t>(tm.twoFeedModel ? 0x02 : 0x01)});
            break;
    }
    tm.typefaces = ListEntries(model.fontTypefaceList);
    return tm;
}

bool IsOcrB(const TranslateModel& tm, int typeface) {
    return typeface > 0 && typeface <= static_cast<int>(tm.typefaces.size()) &&
           plat::EqualsNoCase(tm.typefaces[static_cast<size_t>(typeface - 1)], "OCR-B");
}

const std::string& CutString(const TranslateModel& tm, long percentage) {
    if (percentage >= 100) return tm.cutFull;
    if (percentage >= 80) return tm.cutPartial;
    return tm.cutThird;
}

std::string TypefaceSelect(const TranslateModel& tm, int index) {
    if (IsOcrB(tm, index)) return Bytes({kEsc, 0x4D, 0x61});
    return Bytes({kEsc, 0x4D, static_cast<uint8_t>(std::max(index - 1, 0))});
}

std::string FontSelect(const TranslateModel& tm, int station, const PrintModeState& state) {
    if (state.typeface > 0) return TypefaceSelect(tm, state.typeface);
    return Bytes({kEsc, 0x21, static_cast<uint8_t>(state.station[station].font & 1)});
}

std::string QualityCommand(const TranslateModel& tm, int station, const PrintModeState& state) {
    if (IsOcrB(tm, state.typeface))
        return Bytes({kEsc, 0x55, 0x01, kGs, 0x62, 0x01, kGs, 0x45, 0x14});
    const bool on = state.station[station].letterQuality;
    std::string s = on ? Bytes({kEsc, 0x55, 0x01, kGs, 0x62, 0x01})
                       : Bytes({kEsc, 0x55, 0x00, kGs, 0x62, 0x00});
    if (tm.model->table[station].head == 3)
        s += Bytes({kGs, 0x45, static_cast<uint8_t>(on ? 0x14 : 0x00)});
    return s;
}

std::string RestoreString(const TranslateModel& tm, int station, const PrintModeState& state,
                          StationMode* sent) {
    const StationMode& m = state.station[station];
    StationMode s = m;
    std::string out;
    const bool ocrb = IsOcrB(tm, state.typeface);
    const int font = ocrb ? 2 : (m.font & 1);  // OCR-B counts as a font of its own
    if ((m.dirty & kDirtyFont) || m.sentFont != font) {
        out += ocrb ? Bytes({kEsc, 0x4D, 0x61}) : Bytes({kEsc, 0x21, static_cast<uint8_t>(font)});
        s.sentFont = font;
    }
    if ((m.dirty & kDirtySpacing) || m.sentSpacing != m.spacing) {
        out += tm.settingsSelect[station] + Bytes({kEsc, 0x33, m.spacing});
        s.sentSpacing = m.spacing;
    }
    // Only a station whose font has a condensed variant knows the command.
    if (tm.model->table[station].condenseHeight != 0 &&
        ((m.dirty & kDirtyCondensed) || m.sentCondensed != m.condensed)) {
        out += Bytes({kGs, 0x4D, static_cast<uint8_t>(m.condensed ? 1 : 0)});
        s.sentCondensed = m.condensed;
    }
    const int quality = ocrb ? 2 : (m.letterQuality ? 1 : 0);
    if ((m.dirty & kDirtyQuality) || m.sentQuality != quality) {
        out += QualityCommand(tm, station, state);
        s.sentQuality = quality;
    }
    if ((m.dirty & kDirtyCodePage) || m.sentCodePage != state.characterSet) {
        out += CharacterSetCommand(state.characterSet, tm.model->Cap(PIDXPtr_CapCharacterSet));
        s.sentCodePage = state.characterSet;
    }
    if (m.dirty & kDirtyLineEnd) {
        out += tm.lineEnd;
        if (tm.model->Option(kElseMarginReset)) out += Bytes({kGs, 0x4C, 0x00, 0x00});
    }
    s.dirty = 0;
    if (sent) *sent = s;
    return tm.twoFeedModel ? StripForTwoFeedModel(out) : out;
}

}  // namespace printer
