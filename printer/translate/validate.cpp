/*
 * Validates print data by walking it once with a Walk, which recognises escape sequences and
 * control bytes and checks each against the model's capabilities and the station's table. Run
 * steps through the bytes and passes each recognised sequence to Sequence, which can recurse once
 * into a logo's data. Fail and Stop end the walk at once. Illegal only records OPOS_E_ILLEGAL and
 * lets the walk go on, so a later Fail can still overwrite it.
 */
#include "printer/translate/validate.h"

#include <cstdint>

#include "include/opos.h"
#include "printer/translate/escape.h"
#include "printer/translate/units.h"

namespace printer {

namespace {

constexpr uint8_t kEsc = 0x1B, kCr = 0x0D, kLf = 0x0A, kTab = 0x09;
constexpr long kMaxByte = 255;

// One walk over the data of a call. Each step returns false when the walk ends there, the
// answer then being in result_.
class Walk {
  public:
    // station is the table index from StationIndex, while rq.station keeps the caller's code (2
    // receipt, 4 slip) that Receipt and SlipWithoutFullslip test.
    Walk(const TranslateModel& tm, const ValidateRequest& rq, int station)
        : tm_(tm), m_(*tm.model), rq_(rq), station_(station), table_(m_.table[station]) {}

    LONG Result() const { return result_; }

    bool Run(std::string_view data, bool inLogo) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        const size_t n = data.size();
        size_t i = 0;
        while (i < n) {
            EscapeSequence seq;
            if (p[i] == kEsc && RecogniseEscape(p + i, n - i, &seq)) {
                i += seq.length;
                // A false from Sequence means the result is decided; it ends this loop and,
                // through the return, any logo walk above it.
                if (!Sequence(seq, inLogo)) return false;
                continue;
            }
            const uint8_t c = p[i];
            if (c == kCr || c == kLf) {
                // 0D 0A and 0A 0D are one line end.
                if (i + 1 < n && p[i + 1] == (c == kCr ? kLf : kCr)) {
                    i += 2;
                    continue;
                }
                // A lone 0A passes unchecked; only a lone 0D, such as a final 0D in the data, goes
                // to LoneCr.
                if (c == kCr && !LoneCr()) return false;
            } else if (c < 0x20 && c != kTab) {
                Illegal();  // an unrecognised sequence's 1B included
            }
            ++i;
        }
        return true;
    }

  private:
    bool Fail() {
        result_ = OPOS_E_FAILURE;
        return false;
    }
    bool Stop() {
        result_ = OPOS_E_ILLEGAL;
        return false;
    }
    void Illegal() { result_ = OPOS_E_ILLEGAL; }
    bool Has(CapBit bit) const { return m_.HasCap(station_, bit); }
    bool Receipt() const { return rq_.station == 2; }
    bool SlipWithoutFullslip() const { return rq_.station == 4 && !m_.SlipFullslip(); }

    bool Sequence(const EscapeSequence& seq, bool inLogo) {
        const long number = seq.number;
        switch (seq.code) {
            case kEscNormal:
            case kEscSingleSize:
                return true;
            case kEscTopLogo:
            case kEscBottomLogo:
                if (inLogo) return true;
                // Passing true keeps a logo escape inside the logo from recursing again, so a logo
                // naming itself cannot loop.
                return Run(seq.code == kEscTopLogo ? tm_.topLogo : tm_.bottomLogo, true);
            case kEscStamp:
                // The stamp is checked against the receipt table's capability whatever station
                // index the walk uses, and only the receipt code passes.
                return Receipt() && m_.HasCap(kReceipt, kCapStamp) ? true : Fail();
            case kEscBold:
                return Has(kCapBold) ? true : Fail();
            case kEscItalic:
                return Has(kCapItalic) ? true : Fail();
            case kEscRedColor:
                return Has(kCap2Color) ? true : Fail();
            case kEscDoubleWide:
                return Has(kCapDwide) ? true : Fail();
            case kEscDoubleHigh:
                return Has(kCapDhigh) ? true : Fail();
            case kEscDoubleSize:
                return Has(kCapDwideDhigh) ? true : Fail();
            case kEscCentre:
            case kEscRight:
                // Alignment is a model-wide option, not a per-station capability.
                return m_.Option(kElseAlignment) ? true : Fail();
            case kEscCut:
            case kEscFeedCut:
                return Cut(number);
            case kEscStampCut:
                if (!m_.HasCap(kReceipt, kCapStamp)) return Fail();
                return Cut(number);
            case kEscBitmap: {
                const bool station = (Receipt() && m_.HasCap(kReceipt, kCapBitmap)) ||
                                     (rq_.station == 4 && m_.HasCap(kSlip, kCapBitmap));
                // A negative number (none given) fails, as does any bitmap other than 1 or 2.
                return (number == 1 || number == 2) && station ? true : Fail();
            }
            case kEscFeedLines:
                if (SlipWithoutFullslip()) return Fail();
                // A line count above 255 marks the data illegal but the walk goes on.
                if (number > kMaxByte) Illegal();
                return true;
            case kEscFeedUnits: {
                // The two-feed models feed one line for it whatever the number.
                if (tm_.twoFeedModel) return Stop();
                if (SlipWithoutFullslip()) return Fail();
                // Example: 2880 twips at 180 dpi make 360 dots, and 360*180/180 = 360 motion
                // units, above 255, so illegal.
                const LONG units = number < 0 ? 1 : static_cast<LONG>(number);
                if (FeedMotionUnits(table_, units, rq_.mapMode, rq_.sideways) > kMaxByte) Illegal();
                return true;
            }
            case kEscReverseFeed:
                return table_.reverseFeed ? true : Fail();
            case kEscTypeface:
                if (tm_.typefaces.empty()) return Fail();
                // Accepts 0 through the count of typefaces; a negative number (none given) or a
                // larger one ends the walk with OPOS_E_ILLEGAL.
                if (number < 0 || number > static_cast<long>(tm_.typefaces.size())) return Stop();
                return true;
            case kEscUnderline: {
                if (!Has(kCapUnderline)) return Fail();
                // A station that can underline but names no largest thickness has one of 1.
                const long widest = table_.wideUnderLine > 0 ? table_.wideUnderLine : 1;
                // With wideUnderLine 2, a thickness of 3 is illegal while 1 and 2 pass; no number
                // counts as 1.
                if ((number < 0 ? 1 : number) > widest) Illegal();
                return true;
            }
            case kEscShading:
                return table_.shading ? true : Fail();
            case kEscScaleH:
            case kEscScaleV:
                return Scale(seq.code == kEscScaleH, number);
            case kEscReverseVideo:
                return table_.reverseVideo ? true : Fail();
        }
        return true;
    }

    // ESC|#P, ESC|#fP: 100, 90 and 70 need their cutter, 0 cuts nothing, others have no cut.
    bool Cut(long number) {
        // Cuts are receipt-only, so any other station fails before the number is looked at.
        if (!Receipt() || !m_.HasCap(kReceipt, kCapPapercut)) return Fail();
        if (number < 0) number = 100;
        const uint8_t cutters = ByteOf(m_.kindOfCutter, 0);
        // Each cut maps to a cutter bit: 4 for 100, 2 for 90, 1 for 70. Any other nonzero number,
        // such as 50, gets bit 0 and is illegal, while 0 needs no cutter.
        const uint8_t bit = number == 100 ? 4 : number == 90 ? 2 : number == 70 ? 1 : 0;
        if (bit != 0 ? (cutters & bit) == 0 : number != 0) Illegal();
        return true;
    }

    // ESC|#hC, ESC|#vC: a factor within the station's scale limit, or one the double-wide
    // (double-high) font gives.
    bool Scale(bool horizontal, long number) {
        if (number < 0) return Fail();
        const long limit = horizontal ? table_.whTimesW : table_.whTimesH;
        const long font = Has(horizontal ? kCapDwide : kCapDhigh) ? 2 : 1;
        // Example: a limit of 1 with double-wide capability passes 2 through the font and makes 3
        // illegal. A limit of 4 passes anything up to 4.
        if (number == 0 || (number > limit && number > font)) Illegal();
        return true;
    }

    bool LoneCr() {
        // The order matters: the two-feed check comes first, so those models accept a lone 0D even
        // on a station that feeds backwards.
        if (tm_.twoFeedModel || table_.lfMinimum == 0) return true;
        if (table_.reverseFeed) {
            Illegal();
            return true;
        }
        return Fail();
    }

    const TranslateModel& tm_;
    const ModelData& m_;
    const ValidateRequest& rq_;
    const int station_;
    const StationTable& table_;
    // Only ever overwritten, so the outcome is the last Illegal or the Fail or Stop that ended the
    // walk.
    LONG result_ = OPOS_SUCCESS;
};

}  // namespace

LONG ValidatePrintData(const TranslateModel& tm, const ValidateRequest& rq, std::string_view data) {
    const int station = StationIndex(rq.station);
    // A negative index means an unknown station code, which is refused before any data is walked.
    if (station < 0) return OPOS_E_ILLEGAL;
    Walk walk(tm, rq, station);
    // Run's return value is not needed, since result_ holds the outcome whether the walk ended
    // early or not.
    walk.Run(data, false);
    return walk.Result();
}

}  // namespace printer
