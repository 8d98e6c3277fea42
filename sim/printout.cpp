/*
 * Models what a journal, receipt and slip printer would put on paper, from print bytes and parsed
 * commands. Text bytes collect as characters with the current modes in a pending line. Print moves
 * that line into each selected station's bounded list, followed by any feed. Cuts, form moves,
 * barcodes, images and drawer pulses become their own entries, and while page mode is on, entries
 * go into a single page entry for one station instead. The selection mask selected_ and the
 * per-station unfed_ flags (a printed line still waiting for the feed that ends it) are shared by
 * every path that appends, so each appending method must keep unfed_ current.
 */
#include "sim/printout.h"

#include <algorithm>

#include "platform/ascii.h"

namespace sim {

namespace {

// Gives a station its own bit in a selection mask such as selected_, so several stations can be
// selected at once.
constexpr unsigned Bit(Station s) {
    return 1u << static_cast<unsigned>(s);
}
// Position of a station in the per-station arrays stations_ and unfed_.
size_t Index(Station s) {
    return static_cast<size_t>(s);
}

// Shift-JIS style double-byte characters.
bool IsLead(uint8_t b) {
    // Checked only while kanjiMode_ is on; a lead byte waits in lead_ until the next byte shows
    // whether the two make one character.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsTrail(uint8_t b) {
    // The range skips 0x7F, so 0x81 0x40 joins into one character while 0x81 0x7F prints the lead
    // on its own and then 0x7F.
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Builds a non-text entry; count holds the feed lines, slip form number or reverse-feed amount,
// and cut matters only for a kCut entry.
PrintedLine EventLine(PrintedLine::Kind kind, size_t count = 0, CutKind cut = CutKind::kFull) {
    PrintedLine line;
    line.kind = kind;
    line.count = count;
    line.cut = cut;
    return line;
}

// Parameters 0..2 may also be sent as the digits '0'..'2'; -1 for any other value.
int SmallValue(int n) {
    // Example: 1 and 0x31 both give 1, while 3 gives -1, and the caller then leaves its setting as
    // it was.
    if (n >= 0 && n <= 2) return n;
    if (n >= 0x30 && n <= 0x32) return n - 0x30;
    return -1;
}

}  // namespace

// Names used in error messages, in Summary and for matching in StationFromName; "?" covers a value
// outside the three stations.
const char* StationName(Station station) {
    switch (station) {
        case Station::kJournal:
            return "journal";
        case Station::kReceipt:
            return "receipt";
        case Station::kSlip:
            return "slip";
    }
    return "?";
}

// Matching ignores case, so "Receipt" finds kReceipt; on false the output station is left
// untouched.
bool StationFromName(std::string_view name, Station* station) {
    for (Station s : kStations) {
        if (plat::EqualsNoCase(name, StationName(s))) {
            *station = s;
            return true;
        }
    }
    return false;
}

// Every station's column count is checked, present or not; the first bad one returns at once with
// its message, and error may be null to skip messages.
bool Layout::Valid(std::string* error) const {
    bool any = false;
    for (Station s : kStations) {
        const StationLayout& l = (*this)[s];
        if (l.columns < 1 || l.columns > kMaxColumns) {
            if (error) {
                *error = std::string("the ") + StationName(s) + " columns must be 1.." +
                         std::to_string(kMaxColumns);
            }
            return false;
        }
        any = any || l.present;
    }
    // Reached only when all column counts pass, so this message never replaces a columns message.
    if (!any && error) *error = "the model needs at least one station";
    return any;
}

// Joins the raw bytes of each character, so a two-byte character comes back as both bytes; code
// table and attributes are not part of the result.
std::string PrintedLine::Text() const {
    std::string text;
    for (const PrintedChar& c : chars) text.append(reinterpret_cast<const char*>(c.bytes), c.size);
    return text;
}

Printout::Printout() {
    // Sets the starting modes, and the starting selection comes from the layout_ the object
    // already holds.
    Initialize();
}

bool Printout::SetLayout(const Layout& layout, std::string* error) {
    // An invalid layout changes nothing, neither layout nor selection.
    if (!layout.Valid(error)) return false;
    layout_ = layout;
    unsigned present = 0;
    for (Station s : kStations) present |= layout_[s].present ? Bit(s) : 0;
    // Keeps selected stations that are still present; if none survive, the default applies.
    // Example: journal plus receipt selected, new layout without a journal, so only the receipt
    // stays selected.
    selected_ &= present;
    if (selected_ == 0) selected_ = DefaultSelection();
    return true;
}

unsigned Printout::DefaultSelection() const {
    // Receipt is preferred; otherwise the first present station in kStations order.
    if (layout_[Station::kReceipt].present) return Bit(Station::kReceipt);
    for (Station s : kStations) {
        if (layout_[s].present) return Bit(s);
    }
    return Bit(Station::kReceipt);  // not reached: a layout has a station
}

void Printout::Select(unsigned stations) {
    unsigned present = 0;
    // Builds the mask of stations this layout has.
    for (Station s : kStations) present |= layout_[s].present ? Bit(s) : 0;
    // A selection of stations the model lacks is ignored, as the printer ignores it.
    if (stations & present) selected_ = stations & present;
}

// Resets print modes, the pending line and selection, and drops an open page without printing it;
// the layout, printed output, downloaded image, stored graphics and slip form state are kept.
void Printout::Initialize() {
    pageMode_ = false;
    page_ = PrintedLine{};
    line_.clear();
    lead_ = -1;
    align_ = Align::kLeft;
    single_ = kanji_ = Size{};
    bold_ = reverse_ = colour2_ = fontB_ = false;
    kanjiMode_ = parallel_ = false;
    table_ = 0;
    lineSpacing_ = kDefaultLineSpacing;
    barcode_ = PrintedBarcode{};
    qrModule_ = 3;
    qrData_.clear();
    selected_ = DefaultSelection();
}

void Printout::PowerCycle() {
    // On top of Initialize, forgets the downloaded image and stored graphics, so later print
    // requests for them do nothing.
    Initialize();
    download_ = PrintedImage{};
    graphics_ = PrintedImage{};
}

void Printout::DropPending() {
    // Discards text not yet printed and any open page; entries already appended to stations stay.
    line_.clear();
    lead_ = -1;
    if (pageMode_) EndPage(false);
}

void Printout::NoteCheckRead(CheckRead read) {
    // Only the newest kMaxChecks reads are kept; each one pushed out is counted in checksDropped_.
    checks_.push_back(std::move(read));
    if (checks_.size() > kMaxChecks) {
        checks_.pop_front();
        ++checksDropped_;
    }
}

void Printout::Clear() {
    // Empties every station's entries and drop counts as well as the check reads.
    for (StationPrintout& s : stations_) s = StationPrintout{};
    checks_.clear();
    checksDropped_ = 0;
    unfed_ = {};
    // Read before slipForm_ is zeroed, because SlipFormIn returns at once while a form is in; a
    // form that was in is then recorded again as form 1 at the start of the cleared slip output.
    const bool formIn = slipForm_ != 0;
    slipForms_ = slipForm_ = 0;
    if (formIn) SlipFormIn();
}

void Printout::SlipFormIn() {
    // A second insert while a form is in is ignored, as is any insert on a model with no slip;
    // forms are numbered 1, 2, 3 in order.
    if (slipForm_ != 0 || !layout_[Station::kSlip].present) return;
    slipForm_ = ++slipForms_;
    Event(Station::kSlip, EventLine(PrintedLine::Kind::kFormIn, slipForm_));
}

void Printout::SlipFormOut() {
    // Without a form in, nothing is recorded.
    if (slipForm_ == 0) return;
    Event(Station::kSlip, EventLine(PrintedLine::Kind::kFormOut, slipForm_));
    slipForm_ = 0;
}

std::vector<std::vector<std::string>> Printout::SlipForms() const {
    std::vector<std::vector<std::string>> forms;
    bool in = false;
    // Groups slip text by the FormIn and FormOut markers; text outside any form is skipped, and a
    // form with no FormOut collects text to the end of the list.
    for (const PrintedLine& line : Lines(Station::kSlip).lines) {
        if (line.kind == PrintedLine::Kind::kFormIn) {
            forms.emplace_back();
            in = true;
        } else if (line.kind == PrintedLine::Kind::kFormOut) {
            in = false;
        } else if (in && line.kind == PrintedLine::Kind::kText) {
            // Safe against an empty forms list because in only turns true after a FormIn has added
            // a form.
            forms.back().push_back(line.Text());
        }
    }
    return forms;
}

// --- print data ---

void Printout::Text(std::string_view bytes) {
    // lead_ carries over between calls, so a pair split across two Text calls still joins.
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (lead_ >= 0) {
            const auto lead = static_cast<uint8_t>(lead_);
            if (IsTrail(b)) {
                lead_ = -1;
                AddChar(lead, b);
                continue;
            }
            // A lead followed by a non-trail byte prints alone, and the new byte is then handled
            // from scratch, so it can itself start a pair.
            EndLead();
        }
        if (kanjiMode_ && IsLead(b)) {
            lead_ = b;
        } else {
            AddChar(b, -1);
        }
    }
}

void Printout::Control(uint8_t b) {
    // A held lead byte prints on its own before any control takes effect.
    EndLead();
    switch (b) {
        case 0x0A:  // print and feed a line
            Print(1);
            break;
        case 0x0D:  // print without feeding (0D 0A and 0A 0D end one line)
            // When 0A follows, Print(1) uses that one feed to end the line already printed, so
            // "AB" 0D 0A leaves one text entry and no feed entry.
            Print(0);
            break;
        case 0x0C:  // page mode: print the page and go back to standard mode
            Print(0);
            if (pageMode_) EndPage(true);
            break;
        case 0x09:  // tab stops are not simulated: the byte shows where the tab was
            AddChar(b, -1);
            break;
        default:  // other control bytes print nothing
            break;
    }
}

void Printout::Execute(const Command& c) {
    if (c.info && c.info->realTime) return;  // taken apart from the print data
    EndLead();
    // Gives byte i of the command as 0..255, or -1 when the command is shorter.
    const auto param = [&c](size_t i) {
        return i < c.bytes.size() ? static_cast<int>(static_cast<uint8_t>(c.bytes[i])) : -1;
    };
    const int n = param(2);
    if (n < 0 && c.length > 2) return;  // parameters not kept (cannot happen for these)
    switch (c.id()) {
        case Cmd::kInitialize:
            Initialize();
            break;
        case Cmd::kSelectStation:  // 1B 63 30 n for printing; 1B 63 31 n is settings only
            // Mask bits: 0x01 journal, 0x02 receipt, 0x04 or 0x08 slip; for example m = 0x03
            // selects journal and receipt.
            if (n == 0x30 && param(3) >= 0) {
                const auto m = static_cast<unsigned>(param(3));
                Select((m & 0x01 ? Bit(Station::kJournal) : 0) |
                       (m & 0x02 ? Bit(Station::kReceipt) : 0) |
                       (m & 0x0C ? Bit(Station::kSlip) : 0));
            }
            break;
        case Cmd::kPrintMode:
            // Bits of n: 0x01 font B, 0x08 bold, 0x10 double height, 0x20 double width, 0x80
            // one-dot underline; only single-byte sizes change here.
            fontB_ = n & 0x01;
            bold_ = n & 0x08;
            single_.height = n & 0x10 ? 2 : 1;
            single_.width = n & 0x20 ? 2 : 1;
            single_.underline = n & 0x80 ? 1 : 0;
            break;
        case Cmd::kKanjiPrintMode:
            // Bits of n: 0x04 double width, 0x08 double height, 0x80 underline, for two-byte
            // characters only.
            kanji_.width = n & 0x04 ? 2 : 1;
            kanji_.height = n & 0x08 ? 2 : 1;
            kanji_.underline = n & 0x80 ? 1 : 0;
            break;
        case Cmd::kCharacterSize:
            if ((n >> 4) <= 7 && (n & 0x0F) <= 7) {  // larger sizes are refused
                // High nibble is width minus one and low nibble height minus one: n = 0x12 gives
                // width 2 and height 3 for both character kinds.
                single_.width = kanji_.width = static_cast<uint8_t>((n >> 4) + 1);
                single_.height = kanji_.height = static_cast<uint8_t>((n & 0x0F) + 1);
            }
            break;
        case Cmd::kUnderline:
        case Cmd::kKanjiUnderline:
            // Accepts 0..2 or '0'..'2' as the underline thickness; other values leave it
            // unchanged.
            if (SmallValue(n) >= 0) {
                (c.id() == Cmd::kUnderline ? single_ : kanji_).underline =
                    static_cast<uint8_t>(SmallValue(n));
            }
            break;
        case Cmd::kEmphasis:
            bold_ = n & 0x01;
            break;
        case Cmd::kReversePrinting:
            reverse_ = n & 0x01;
            break;
        case Cmd::kColour:
            // Only 0, 1, '0' and '1' are taken, and bit 0 picks the colour; anything else is
            // ignored.
            if (n == 0x00 || n == 0x30 || n == 0x01 || n == 0x31) colour2_ = n & 0x01;
            break;
        case Cmd::kFont:
            if (n == 0x00 || n == 0x30 || n == 0x01 || n == 0x31) fontB_ = n & 0x01;
            break;
        case Cmd::kJustify:
            // The value 0..2 is cast straight to Align.
            if (SmallValue(n) >= 0) align_ = static_cast<Align>(SmallValue(n));
            break;
        case Cmd::kCodePage:
            // Stored in each later single-byte character's table, so a change affects only
            // characters added after it.
            table_ = static_cast<uint8_t>(n);
            break;
        case Cmd::kKanjiOn:
            kanjiMode_ = true;
            break;
        case Cmd::kKanjiOff:
            kanjiMode_ = false;
            break;
        case Cmd::kKanjiCodeSystem:
            if (n == 0x00 || n == 0x30 || n == 0x01 || n == 0x31) kanjiMode_ = n & 0x01;
            break;
        case Cmd::kParallel:
            parallel_ = n & 0x01;
            break;
        case Cmd::kLineSpacing:
            // Dots per line, used by the dot feed to turn dots into whole lines; 0 is stored as is
            // and treated as 1 there.
            lineSpacing_ = n;
            break;
        case Cmd::kDefaultLineSpacing:
            lineSpacing_ = kDefaultLineSpacing;
            break;
        case Cmd::kFeedLines:
            // Feeds n lines, the first of which only ends a printed line still waiting for its
            // feed.
            Print(static_cast<size_t>(n));
            break;
        case Cmd::kFeedDots: {  // whole lines only; a spacing of 0 dots counts as 1
            // In a page it only places what follows (a barcode's height): not drawn. After
            // an image band the feed first moves past the band, which the band's own
            // height already shows.
            const int dots = std::max(0, n - imageCredit_);
            // Cleared so that only the first dot feed after an image is reduced by it.
            imageCredit_ = 0;
            // Example: after a 24-dot image, a 30-dot feed leaves 6 dots and 6 / 30 gives no line;
            // without the image, 60 dots at spacing 30 feed 2 lines.
            if (!pageMode_)
                Print(static_cast<size_t>(dots / (lineSpacing_ > 0 ? lineSpacing_ : 1)));
            break;
        }
        case Cmd::kBitImage:
            BitImage(c.bytes);
            break;
        case Cmd::kDefineDownload:
            DefineDownload(c.bytes);
            break;
        case Cmd::kPrintDownload:
            PrintDownload(n);
            break;
        case Cmd::kRasterImage:
            RasterImage(c.bytes);
            break;
        case Cmd::kVariableImage:
            VariableImage(c.bytes);
            break;
        case Cmd::kExtendedGs8:
            // Only stores the graphics; printing them is a separate kExtendedGs command.
            if (n == 0x4C) Graphics(c.bytes);
            break;
        case Cmd::kPageMode:
            // Entering page mode again while in it is ignored; otherwise the pending line prints
            // first, and the page belongs to the first selected station in kStations order, or the
            // receipt when none is selected.
            if (!pageMode_) {
                Print(0);
                pageMode_ = true;
                page_ = PrintedLine{};
                page_.kind = PrintedLine::Kind::kPage;
                pageStation_ = Station::kReceipt;
                for (Station s : kStations) {
                    if (selected_ & Bit(s)) {
                        pageStation_ = s;
                        break;
                    }
                }
                unfed_[Index(pageStation_)] = false;
            }
            break;
        case Cmd::kStandardMode:  // leaves page mode; what the page held is dropped
            if (pageMode_) EndPage(false);
            break;
        case Cmd::kPageDirection:
            // Only the low two bits are kept, so the direction is 0..3.
            if (pageMode_) page_.direction = static_cast<uint8_t>(n & 0x03);
            break;
        case Cmd::kPageArea:
            if (pageMode_ && c.bytes.size() >= 10) {
                // Width and length are little-endian words at bytes 6..9; the position words
                // before them are not used.
                page_.areaWidth = param(6) | (param(7) << 8);
                page_.areaLength = param(8) | (param(9) << 8);
            }
            break;
        case Cmd::kReverseFeedLines:
            Print(0);
            // Each selected station gets its own reverse-feed entry; n of 0 records only the flush
            // above.
            if (n > 0) {
                for (Station s : kStations) {
                    if (selected_ & Bit(s)) {
                        Event(s,
                              EventLine(PrintedLine::Kind::kReverseFeed, static_cast<size_t>(n)));
                    }
                }
            }
            break;
        case Cmd::kBarcodeHeight:
            // A height of 0 is ignored, keeping the previous one.
            if (n >= 1) barcode_.height = n;
            break;
        case Cmd::kBarcodeWidth:
            // 2..6 dots, or 44..4C for 4..12 at 360 dpi.
            if (n >= 1 && n <= 6) barcode_.module = static_cast<uint8_t>(n);
            // Example: 0x48 gives a module of 8; values between the two ranges are ignored.
            if (n >= 0x44 && n <= 0x4C) barcode_.module = static_cast<uint8_t>(n - 0x40);
            break;
        case Cmd::kBarcodeTextPosition:
            // Only the low two bits of the text position are kept.
            barcode_.text = static_cast<uint8_t>(n & 0x03);
            break;
        case Cmd::kBarcode:
            Barcode(c.bytes);
            break;
        case Cmd::kCut:
        case Cmd::kFullCut:
        case Cmd::kPartialCut: {
            CutKind kind = CutKind::kFull;
            // Full: 0x00, 0x30, 0x41; partial: 0x01, 0x31, 0x42 or the partial-cut command; 0x02
            // is the third kind. Any other n leaves before the flush, so nothing at all happens.
            if (c.id() == Cmd::kPartialCut ||
                (c.id() == Cmd::kCut && (n == 0x01 || n == 0x31 || n == 0x42))) {
                kind = CutKind::kPartial;
            } else if (c.id() == Cmd::kCut && n == 0x02) {
                kind = CutKind::kThird;
            } else if (c.id() == Cmd::kCut && n != 0x00 && n != 0x30 && n != 0x41) {
                break;  // not a cut this printer knows
            }
            // The cut is recorded on the receipt only, whatever stations are selected.
            Print(0);
            if (layout_[Station::kReceipt].present) {
                Event(Station::kReceipt, EventLine(PrintedLine::Kind::kCut, 0, kind));
            }
            break;
        }
        case Cmd::kStamp:
            Print(0);
            // Like a cut, the stamp goes to the receipt only, after the pending line.
            if (layout_[Station::kReceipt].present) {
                Event(Station::kReceipt, EventLine(PrintedLine::Kind::kStamp));
            }
            break;
        case Cmd::kExtendedGs:
            // Example: a magnification byte of 3 becomes 2 and 0 becomes 1 below; a copy is
            // printed so the stored graphics stay for later prints.
            if (n == 0x6B) QrCode(c.bytes);
            // 1D 28 4C .. 30 55: print the graphics kept, magnified as asked.
            if (n == 0x4C && c.bytes.size() >= 11 && param(5) == 0x30 && param(6) == 0x55 &&
                graphics_.width > 0) {
                PrintedImage g = graphics_;
                g.scaleX = static_cast<uint8_t>(std::clamp(param(9), 1, 2));
                g.scaleY = static_cast<uint8_t>(std::clamp(param(10), 1, 2));
                PrintImage(std::move(g));
            }
            break;
        default:
            break;
    }
}

void Printout::QrCode(std::string_view b) {
    // 1D 28 6B pL pH 31 fn ...: 43 n module size, 50 30 data stores, 51 30 prints.
    if (b.size() < 7 || static_cast<uint8_t>(b[5]) != 0x31) return;
    // fn 0x43 sets the module size 1..16, 0x50 replaces the stored data, 0x51 prints what is
    // stored, even if it is empty; other fn values do nothing.
    const auto fn = static_cast<uint8_t>(b[6]);
    if (fn == 0x43 && b.size() >= 8) {
        const auto size = static_cast<uint8_t>(b[7]);
        if (size >= 1 && size <= 16) qrModule_ = size;
    } else if (fn == 0x50 && b.size() >= 8) {
        // The data starts after the two bytes 50 30, at byte 8, and keeps the whole rest of the
        // command.
        qrData_ = std::string(b.substr(8));
    } else if (fn == 0x51) {
        PrintedBarcode q;
        q.symbology = kQrCode;
        q.data = qrData_;
        q.module = qrModule_;
        q.text = 0;
        Print(0);
        PrintedLine line;
        line.kind = PrintedLine::Kind::kBarcode;
        line.align = align_;
        line.barcode = q;
        // Only receipt and slip get the symbol; a selected journal is skipped.
        for (Station s : {Station::kReceipt, Station::kSlip}) {
            if (!(selected_ & Bit(s))) continue;
            Append(s, line);
            unfed_[Index(s)] = false;
        }
    }
}

void Printout::AddChar(uint8_t first, int second) {
    // A full pending line prints with one feed before this character, so a long run wraps into
    // several entries.
    if (line_.size() >= kMaxLineChars) Print(1);
    PrintedChar ch;
    ch.bytes[0] = first;
    // Two-byte characters take the kanji size; single-byte ones take the single size plus the code
    // table and font B.
    const Size& size = second >= 0 ? kanji_ : single_;
    if (second >= 0) {
        ch.bytes[1] = static_cast<uint8_t>(second);
        ch.size = 2;
    } else {
        ch.table = table_;
    }
    ch.attr = Attributes{bold_,    size.underline, size.width,          size.height,
                         reverse_, colour2_,       second < 0 && fontB_};
    line_.push_back(ch);
}

void Printout::EndLead() {
    // A lead with no trail byte after it prints as a single-byte character.
    if (lead_ < 0) return;
    const auto lead = static_cast<uint8_t>(lead_);
    lead_ = -1;
    AddChar(lead, -1);
}

void Printout::Print(size_t lines) {
    EndLead();
    const bool hasText = !line_.empty();
    PrintedLine text;
    if (hasText) {
        // swap both fills the entry and empties line_ for the next characters.
        text.chars.swap(line_);
        text.align = align_;
    }
    for (Station s : kStations) {
        if (!(selected_ & Bit(s))) continue;
        const size_t i = Index(s);
        if (hasText) {
            Append(s, text);
            unfed_[i] = true;
        }
        size_t feed = lines;
        // Example: "AB" then Print(3) records the text and a feed of 2; Print(0) with text records
        // it and leaves it unfed, and a later Print(1) with nothing pending then adds nothing.
        if (feed > 0 && unfed_[i]) {  // the first line fed ends the printed line
            unfed_[i] = false;
            --feed;
        }
        // Appending a feed right after another feed merges into one entry.
        if (feed > 0) Append(s, EventLine(PrintedLine::Kind::kFeed, feed));
    }
}

void Printout::Barcode(std::string_view bytes) {
    // 1D 6B m data 00 (m 0..6) or 1D 6B M n data (M 41..49); the terminated codes are
    // kept as the counted ones.
    if (bytes.size() < 4) return;
    // m of 0..6 is the 00-terminated form: for 1D 6B 02 '1' '2' 00 the symbology becomes 0x43 and
    // the data "12", the size - 4 dropping the final 00.
    const auto m = static_cast<uint8_t>(bytes[2]);
    // Starts from the stored height, module and text position, so those settings apply to every
    // later symbol.
    PrintedBarcode b = barcode_;
    if (m <= 6) {
        b.symbology = static_cast<uint8_t>(0x41 + m);
        b.data = std::string(bytes.substr(3, bytes.size() - 4));
    } else if (m >= 0x41 && m <= 0x49) {
        b.symbology = m;
        // The counted form takes everything from byte 4 as data; the count byte at 3 is not
        // checked against it.
        b.data = std::string(bytes.substr(4));
    } else {
        return;
    }
    Print(0);
    PrintedLine line;
    line.kind = PrintedLine::Kind::kBarcode;
    line.align = align_;
    line.barcode = b;
    for (Station s : {Station::kReceipt, Station::kSlip}) {
        if (!(selected_ & Bit(s))) continue;
        Append(s, line);
        unfed_[Index(s)] = false;  // the paper moved past the symbol
    }
}

void Printout::DrawerPulse(int pin, int onMs, int offMs) {
    // Recorded once, on the first present station in the order receipt, journal, slip; selection
    // plays no part.
    for (Station s : {Station::kReceipt, Station::kJournal, Station::kSlip}) {
        if (!layout_[s].present) continue;
        PrintedLine note;
        note.kind = PrintedLine::Kind::kDrawerPulse;
        note.pin = pin;
        note.onMs = onMs;
        note.offMs = offMs;
        // unfed_ is left alone, so a line waiting for its feed still takes the next fed line.
        Append(s, std::move(note));  // no paper moves: a line printed unfed stays so
        return;
    }
}

namespace {

// Column data: `perColumn` bytes a column, the top dot in the high bit.
PrintedImage ColumnImage(std::string_view data, int width, int perColumn) {
    // Dots are row-major, width by 8 * perColumn; with perColumn 3, byte 1 of column x fills rows
    // 8..15 of that column.
    PrintedImage im;
    im.width = width;
    im.height = 8 * perColumn;
    im.dots.assign(static_cast<size_t>(im.width) * im.height, 0);
    for (int x = 0; x < width; ++x) {
        for (int b = 0; b < perColumn; ++b) {
            const size_t at = static_cast<size_t>(x) * perColumn + b;
            // Short data leaves the remaining dots blank instead of failing.
            if (at >= data.size()) return im;
            const auto v = static_cast<uint8_t>(data[at]);
            for (int bit = 0; bit < 8; ++bit)
                if (v & (0x80 >> bit)) im.dots[static_cast<size_t>(b * 8 + bit) * width + x] = 1;
        }
    }
    return im;
}

// Raster data: `rowBytes` bytes a row, the left dot in the high bit.
std::vector<uint8_t> RasterDots(std::string_view data, int rowBytes, int rows) {
    // Width is rowBytes * 8; with rowBytes 2, the high bit of a row's second byte is column 8.
    std::vector<uint8_t> dots(static_cast<size_t>(rowBytes) * 8 * rows, 0);
    for (int y = 0; y < rows; ++y) {
        for (int b = 0; b < rowBytes; ++b) {
            const size_t at = static_cast<size_t>(y) * rowBytes + b;
            if (at >= data.size()) return dots;
            const auto v = static_cast<uint8_t>(data[at]);
            for (int bit = 0; bit < 8; ++bit)
                if (v & (0x80 >> bit))
                    dots[static_cast<size_t>(y) * rowBytes * 8 + b * 8 + bit] = 1;
        }
    }
    return dots;
}

int Word16(std::string_view b, size_t at) {
    // Little-endian: bytes 0x80 0x01 give 384. The caller checks that both bytes exist.
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}

// An image no larger than a printer would take (the commands' own limits are larger).
constexpr int kMaxImageSide = 4096;

}  // namespace

void Printout::PrintImage(PrintedImage image) {
    // An empty image prints nothing and leaves the pending line and imageCredit_ as they were.
    if (image.width <= 0 || image.height <= 0) return;
    Print(0);
    // The dot height as printed, which the next dot feed subtracts because the band has already
    // moved the paper that far.
    imageCredit_ = image.height * image.scaleY;
    PrintedLine line;
    line.kind = PrintedLine::Kind::kImage;
    line.align = align_;
    line.image = std::move(image);
    for (Station s : {Station::kReceipt, Station::kSlip}) {
        if (!(selected_ & Bit(s))) continue;
        Append(s, line);
        unfed_[Index(s)] = false;
    }
}

void Printout::BitImage(std::string_view b) {
    // 1B 2A m nL nH: every mode drawn dot for dot.
    if (b.size() < 5) return;
    const auto m = static_cast<uint8_t>(b[2]);
    // Modes 32 and 33 take 3 bytes (24 dots) a column, 0x51 takes 6, every other mode 1 (8 dots).
    const int per = m == 32 || m == 33 ? 3 : m == 0x51 ? 6 : 1;
    // Column count from bytes 3..4, limited to kMaxImageSide.
    const int n = std::min(Word16(b, 3), kMaxImageSide);
    PrintImage(ColumnImage(b.substr(5), n, per));
}

void Printout::DefineDownload(std::string_view b) {
    // 1D 2A x y: x * 8 columns of y bytes.
    if (b.size() < 4) return;
    // x of 0 gives width 0, which PrintDownload treats as nothing defined; the height is 8 * y
    // dots.
    download_ =
        ColumnImage(b.substr(4), static_cast<uint8_t>(b[2]) * 8, static_cast<uint8_t>(b[3]));
}

void Printout::PrintDownload(int m) {
    if (download_.width == 0) return;  // nothing defined
    PrintedImage im = download_;
    // Bit 0 of m doubles the width and bit 1 the height, so m = 3 doubles both.
    im.scaleX = (m & 1) ? 2 : 1;
    im.scaleY = (m & 2) ? 2 : 1;
    PrintImage(std::move(im));
}

void Printout::RasterImage(std::string_view b) {
    // 1D 76 30 m xL xH yL yH: m 1 double width, 2 double height, 3 both.
    if (b.size() < 8) return;
    // Only the low two bits of m count, so 0x31 reads as 1.
    const int m = static_cast<uint8_t>(b[3]) & 3;
    // Bytes per row are limited to kMaxImageSide / 8, keeping the width at most kMaxImageSide
    // dots.
    const int x = std::min(Word16(b, 4), kMaxImageSide / 8),
              y = std::min(Word16(b, 6), kMaxImageSide);
    PrintedImage im;
    im.width = x * 8;
    im.height = y;
    im.dots = RasterDots(b.substr(8), x, y);
    im.scaleX = (m & 1) ? 2 : 1;
    im.scaleY = (m & 2) ? 2 : 1;
    PrintImage(std::move(im));
}

void Printout::VariableImage(std::string_view b) {
    // 1D 51 30 v xL xH y 00: x columns of y bytes.
    if (b.size() < 8) return;
    const int x = std::min(Word16(b, 4), kMaxImageSide);
    // Byte 6 gives the bytes per column, so the height is 8 times it.
    PrintImage(ColumnImage(b.substr(8), x, static_cast<uint8_t>(b[6])));
}

void Printout::Graphics(std::string_view b) {
    // 1D 38 4C p1 p2 p3 p4 30 54 30 42 4D 02 xL xH yL yH, then 32 and the second colour's
    // rows, 31 and the first colour's.
    if (b.size() < 17 || static_cast<uint8_t>(b[7]) != 0x30) return;
    // Width and height from bytes 13..16; width is rounded up to whole bytes, so w = 10 gives
    // rowBytes 2 and a 16-dot width.
    const int w = std::min(Word16(b, 13), kMaxImageSide),
              h = std::min(Word16(b, 15), kMaxImageSide);
    const int rowBytes = (w + 7) / 8;
    const size_t plane = static_cast<size_t>(rowBytes) * h;
    PrintedImage g;
    g.width = rowBytes * 8;
    g.height = h;
    size_t at = 17;
    // Up to two planes, each after its colour byte; 0x32 fills the second colour and any other
    // byte the first.
    for (int k = 0; k < 2 && at < b.size(); ++k) {
        const auto colour = static_cast<uint8_t>(b[at++]);
        std::vector<uint8_t> dots = RasterDots(b.substr(at, plane), rowBytes, h);
        (colour == 0x32 ? g.second : g.dots) = std::move(dots);
        at += plane;
    }
    // A command with only a second-colour plane still gets a blank first plane of full size.
    if (g.dots.empty()) g.dots.assign(static_cast<size_t>(g.width) * g.height, 0);
    // Replaces any graphics stored before; nothing prints until the print request in Execute.
    graphics_ = std::move(g);
}

void Printout::EndPage(bool print) {
    // Leaves page mode first so the page entry is appended straight to the station list rather
    // than into itself.
    pageMode_ = false;
    const size_t i = Index(pageStation_);
    // An empty page, or one for a station the layout lacks, is dropped; otherwise it is one entry
    // counted against kMaxLines like any other.
    if (print && (!page_.page.empty()) && layout_[pageStation_].present) {
        StationPrintout& st = stations_[i];
        st.lines.push_back(std::move(page_));
        if (st.lines.size() > kMaxLines) {
            st.lines.pop_front();
            ++st.dropped;
        }
    }
    page_ = PrintedLine{};
    // The station's line counts as fed, so the next feed is recorded in full.
    unfed_[i] = false;
}

void Printout::Event(Station station, PrintedLine event) {
    // Non-text entries mean the paper moved or a marker lies between, so the next feed is not used
    // up ending a line.
    Append(station, std::move(event));
    unfed_[Index(station)] = false;
}

void Printout::Append(Station station, PrintedLine line) {
    if (pageMode_) {
        // One page, whichever stations are selected; a page holds a bounded number of
        // lines like a station does.
        if (station != pageStation_ || page_.page.size() >= kMaxLines) return;
        if (line.kind == PrintedLine::Kind::kFeed && !page_.page.empty() &&
            page_.page.back().kind == PrintedLine::Kind::kFeed) {
            page_.page.back().count += line.count;
            return;
        }
        page_.page.push_back(std::move(line));
        return;
    }
    StationPrintout& st = stations_[Index(station)];
    // Example: feeds of 1 and then 2 in a row become one feed entry with count 3.
    if (line.kind == PrintedLine::Kind::kFeed && !st.lines.empty() &&
        st.lines.back().kind == PrintedLine::Kind::kFeed) {
        st.lines.back().count += line.count;  // one entry for a run of feeds
        return;
    }
    st.lines.push_back(std::move(line));
    // The list keeps the newest kMaxLines entries; each one pushed out is counted in dropped.
    if (st.lines.size() > kMaxLines) {
        st.lines.pop_front();
        ++st.dropped;
    }
}

std::string Printout::Summary() const {
    std::string s, selected;
    size_t dropped = 0;
    for (Station st : kStations) {
        size_t text = 0;
        // Counts text entries only, giving for example "journal=0 receipt=3 slip=0 dropped=0
        // selected=receipt buffer=" followed by Pending().
        for (const PrintedLine& l : Lines(st).lines) text += l.kind == PrintedLine::Kind::kText;
        dropped += Lines(st).dropped;
        s += std::string(StationName(st)) + "=" + std::to_string(text) + " ";
        if (selected_ & Bit(st)) {
            selected += std::string(selected.empty() ? "" : "+") + StationName(st);
        }
    }
    return s + "dropped=" + std::to_string(dropped) + " selected=" + selected +
           " buffer=" + std::to_string(Pending());
}

}  // namespace sim
