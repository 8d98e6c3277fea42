#include "printer/barcode/barcode.h"

#include <algorithm>
#include <cstdint>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/translate/bytes.h"

namespace printer {

namespace {

constexpr int kGs = 0x1D, kEsc = 0x1B;
constexpr size_t kMaxData = 255;

// Symbol widths of the symbologies whose characters differ in width, at module widths
// 1..12: Code 39 per character (K), ITF per digit (P) plus the frame (Q), Codabar per
// narrow-group (R) and wide-group (S) character.
constexpr LONG kK[12] = {16, 29, 45, 58, 74, 90, 103, 119, 132, 148, 164, 177};
constexpr LONG kP[12] = {9, 16, 25, 32, 41, 50, 57, 66, 73, 82, 91, 98};
constexpr LONG kQ[12] = {9, 17, 26, 34, 43, 52, 60, 69, 77, 86, 95, 103};
constexpr LONG kR[12] = {12, 22, 34, 44, 56, 68, 78, 90, 100, 112, 124, 134};
constexpr LONG kS[12] = {14, 25, 39, 50, 64, 78, 89, 103, 114, 128, 142, 153};

bool IsDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}
bool AllDigits(std::string_view d) {
    for (char c : d)
        if (!IsDigit(static_cast<uint8_t>(c))) return false;
    return true;
}
// Digits, A..Z, space and $ % + - . / : the characters Code 39 has and Code 93 draws
// as one symbol character.
bool IsCode39Char(uint8_t b) {
    if (IsDigit(b) || (b >= 'A' && b <= 'Z') || b == ' ') return true;
    return b == '$' || b == '%' || b == '+' || b == '-' || b == '.' || b == '/';
}
bool IsCodabarNarrow(uint8_t b) {
    return IsDigit(b) || b == '$' || b == '-';
}
bool IsCodabarWide(uint8_t b) {
    return (b >= 'A' && b <= 'D') || b == '+' || b == '.' || b == '/' || b == ':';
}

bool InCode128Set(char set, uint8_t b) {
    switch (set) {
        case 'A':
            return b <= 0x5F;
        case 'B':
            return b >= 0x20 && b <= 0x7F;
        default:  // C: one byte per pair of digits
            return b <= 0x63;
    }
}
// What may follow "{" in a code set: function characters, a shift, a code-set change and,
// in code set B, a literal brace.
bool Code128BraceAllowed(char set, uint8_t f) {
    switch (set) {
        case 'A':
            return (f >= '1' && f <= '4') || f == 'S' || f == 'B' || f == 'C';
        case 'B':
            return (f >= '1' && f <= '4') || f == '{' || f == 'S' || f == 'A' || f == 'C';
        default:
            return f == '1' || f == 'A' || f == 'B';
    }
}

// Code 128: the start pair, then bytes of the current code set and brace pairs. The
// start, every byte and every brace pair is one symbol character.
bool CheckCode128(std::string_view d, int* count) {
    if (d.size() < 2 || d[0] != '{' || (d[1] != 'A' && d[1] != 'B' && d[1] != 'C')) return false;
    char set = d[1];
    bool shifted = false;  // the next character belongs to the other of code sets A and B
    int n = 1;
    for (size_t i = 2; i < d.size(); ++i) {
        const char current = shifted ? (set == 'A' ? 'B' : 'A') : set;
        const uint8_t b = static_cast<uint8_t>(d[i]);
        ++n;
        if (b != '{') {
            if (!InCode128Set(current, b)) return false;
            shifted = false;
            continue;
        }
        if (i + 1 == d.size()) return false;
        const uint8_t f = static_cast<uint8_t>(d[++i]);
        if (!Code128BraceAllowed(current, f)) return false;
        const bool setChange = f == 'A' || f == 'B' || f == 'C';
        if (shifted && (setChange || f == 'S')) return false;
        if (setChange) set = static_cast<char>(f);
        shifted = f == 'S';
    }
    if (shifted) return false;  // a shift with no character to shift
    *count = n;
    return true;
}

// The symbology's byte in the terminated form (m) and the counted form (M); m is -1 where
// only the counted form exists.
struct SymbologyBytes {
    int m, M;
};
bool SymbologyOf(LONG symbology, SymbologyBytes* out) {
    switch (symbology) {
        case PTR_BCS_UPCA:
            return *out = {0x00, 0x41}, true;
        case PTR_BCS_UPCE:
            return *out = {0x01, 0x42}, true;
        case PTR_BCS_EAN13:
            return *out = {0x02, 0x43}, true;
        case PTR_BCS_EAN8:
            return *out = {0x03, 0x44}, true;
        case PTR_BCS_Code39:
            return *out = {0x04, 0x45}, true;
        case PTR_BCS_ITF:
            return *out = {0x05, 0x46}, true;
        case PTR_BCS_Codabar:
            return *out = {0x06, 0x47}, true;
        case PTR_BCS_Code93:
            return *out = {-1, 0x48}, true;
        case PTR_BCS_Code128:
            return *out = {-1, 0x49}, true;
    }
    return false;
}

// Known symbologies the printer does not draw.
bool IsUndrawnSymbology(LONG s) {
    return s == PTR_BCS_TF || (s >= PTR_BCS_UPCA_S && s <= PTR_BCS_OCRB) || s == PTR_BCS_PDF417 ||
           s == PTR_BCS_MAXICODE || s == PTR_BCS_QRCODE || s == PTR_BCS_OTHER;
}

// The longest data in byte mode per QR version (1..40), per error correction level L, M, Q,
// H. The printer picks the smallest version that holds the data; counting every byte as
// byte mode never gives a version smaller than the one it picks.
constexpr int kQrCapacity[4][40] = {
    {17,   32,   53,   78,   106,  134,  154,  192,  230,  271,  321,  367,  425,  458,
     520,  586,  644,  718,  792,  858,  929,  1003, 1091, 1171, 1273, 1367, 1465, 1528,
     1628, 1732, 1840, 1952, 2068, 2188, 2303, 2431, 2563, 2699, 2809, 2953},
    {14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,  362,
     412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125, 1190,
     1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331},
    {11,  20,  32,   46,   60,   74,   86,   108,  130,  151,  177,  203, 241, 258,
     292, 322, 364,  394,  442,  482,  509,  565,  611,  661,  715,  751, 805, 868,
     908, 982, 1030, 1112, 1168, 1228, 1283, 1351, 1423, 1499, 1579, 1663},
    {7,   14,  24,  34,  44,  58,  64,  84,   98,   119,  137,  155, 177, 194,
     220, 250, 280, 310, 338, 382, 403, 439,  461,  511,  535,  593, 625, 658,
     698, 742, 790, 842, 898, 958, 983, 1051, 1093, 1139, 1219, 1273},
};
constexpr int kQrLargestModule = 16;

BarcodeResult Refuse(LONG rcx) {
    BarcodeResult r;
    r.rc = OPOS_E_ILLEGAL;
    r.rcx = rcx;
    return r;
}

// 1D 68 h; at 360 dpi the printer counts the height in 180-dpi dots.
bool HeightCommand(BarcodeClass c, LONG height, LONG dpiV, std::string* out) {
    if (height < 1) return false;
    long long h = height;
    if (c == BarcodeClass::k360) {
        h = h * 180 / dpiV;
        if (h == 0) h = 1;
    }
    if (h > 255) return false;
    *out += Bytes({kGs, 0x68, static_cast<int>(h)});
    return true;
}

// The alignment command and the reset that follows the symbol; 0 or the refusal's code.
LONG AlignmentCommand(const ModelData& model, const StationTable& t, const BarcodeRequest& rq,
                      std::string* out, std::string* reset) {
    const LONG a = rq.alignment;
    if (a == 0 || a == PTR_BC_LEFT) return 0;
    if (a == PTR_BC_CENTER || a == PTR_BC_RIGHT) {
        if (!model.Option(kElseAlignment)) return KAVRO_E_NOTSUPPORTED;
        *out += Bytes({kEsc, 0x61, a == PTR_BC_CENTER ? 0x01 : 0x02});
        *reset = Bytes({kEsc, 0x61, 0x00});
        return 0;
    }
    if (a < 0) return KAVRO_E_ARG6;
    if (!model.Option(kElseMarginReset)) return KAVRO_E_NOTSUPPORTED;
    // The margin is counted in horizontal motion units.
    const long long n = static_cast<long long>(a) * t.basePitchH / t.dpiH;
    if (n < 0 || n > 0xFFFF) return KAVRO_E_ARG6;
    *out += rq.settingsSelect;
    *out += Bytes({kGs, 0x4C});
    PutWordLE(out, n);
    *reset = Bytes({kGs, 0x4C, 0x00, 0x00});
    return 0;
}

bool TextPositionCommand(LONG position, std::string* out) {
    int n;
    switch (position) {
        case PTR_BC_TEXT_NONE:
            n = 0;
            break;
        case PTR_BC_TEXT_ABOVE:
            n = 1;
            break;
        case PTR_BC_TEXT_BELOW:
            n = 2;
            break;
        default:
            return false;
    }
    *out += Bytes({kGs, 0x48, n});
    return true;
}

// A symbol of `width` dots must fit the room, and a left margin with it the line.
LONG FitCheck(const BarcodeRequest& rq, LONG width) {
    if (width > rq.lineDots) return KAVRO_E_ARG2;
    if (!rq.sideways && rq.alignment > 0 &&
        static_cast<long long>(rq.alignment) + width > rq.lineDots)
        return KAVRO_E_ARG6;
    return 0;
}

// 1D 28 6B pL pH 31 fn ...: one function of the two-dimensional code commands.
std::string QrFunction(int fn, std::string_view parameters) {
    const size_t n = parameters.size() + 2;
    std::string out =
        Bytes({kGs, 0x28, 0x6B, static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), 0x31, fn});
    out += parameters;
    return out;
}

BarcodeResult BuildQrCode(const ModelData& model, const StationTable& t, const BarcodeRequest& rq) {
    const int level = static_cast<int>(t.qrCode);
    const int version = QrVersion(level, rq.data.size());
    if (version == 0) return Refuse(KAVRO_E_ARG2);
    if (rq.width < 1) return Refuse(KAVRO_E_ARG5);
    if (rq.height < 1) return Refuse(KAVRO_E_ARG4);

    BarcodeResult r;
    std::string reset;
    if (const LONG rcx = AlignmentCommand(model, t, rq, &r.bytes, &reset)) return Refuse(rcx);
    // The symbol has no human-readable line; the position is checked all the same.
    std::string unused;
    if (!TextPositionCommand(rq.textPosition, &unused)) return Refuse(KAVRO_E_ARG7);

    // The symbol is square: it must fit the width and the height, the height taken in
    // horizontal dots.
    const long long tall = static_cast<long long>(rq.height) * t.dpiH / t.dpiV;
    const LONG room = static_cast<LONG>(std::min<long long>(rq.width, std::max(tall, 1LL)));
    const ModuleChoice choice = ChooseQrModule(version, room);
    r.bytes += QrFunction(0x41, Bytes({0x32, 0x00}));  // model 2
    r.bytes += QrFunction(0x43, Bytes({choice.module}));
    r.bytes += QrFunction(0x45, Bytes({0x30 + level - 1}));
    r.bytes += QrFunction(0x50, std::string(1, '\x30') + std::string(rq.data));
    r.bytes += QrFunction(0x51, Bytes({0x30}));
    r.bytes += reset;
    if (const LONG rcx = FitCheck(rq, choice.width)) return Refuse(rcx);
    r.module = choice.module;
    r.width = choice.width;
    return r;
}

}  // namespace

int QrVersion(int level, size_t length) {
    if (level < 1 || level > 4 || length == 0) return 0;
    for (int v = 1; v <= 40; ++v)
        if (length <= static_cast<size_t>(kQrCapacity[level - 1][v - 1])) return v;
    return 0;
}

ModuleChoice ChooseQrModule(int version, LONG room) {
    const LONG side = 17 + 4 * version;
    const LONG n = std::clamp<LONG>(room / side, 1, kQrLargestModule);
    return {static_cast<int>(n), side * n};
}

BarcodeClass ClassOfDensity(LONG dpiH) {
    switch (dpiH) {
        case 360:
            return BarcodeClass::k360;
        case 80:
            return BarcodeClass::k80;
        case 75:
            return BarcodeClass::k75;
        default:
            return BarcodeClass::kDefault;
    }
}

LONG CheckSymbolData(LONG symbology, std::string_view d, SymbolData* out) {
    SymbologyBytes unused;
    if (!SymbologyOf(symbology, &unused))
        return IsUndrawnSymbology(symbology) ? KAVRO_E_NOTSUPPORTED : KAVRO_E_ARG3;
    const size_t len = d.size();
    int a = 0, b = 0;
    bool ok = len >= 1 && len <= kMaxData;
    switch (symbology) {
        case PTR_BCS_UPCA:
            ok = (len == 11 || len == 12) && AllDigits(d);
            a = 12;
            break;
        case PTR_BCS_UPCE:
            ok = (len == 11 || len == 12) && AllDigits(d) && d[0] == '0';
            a = 6;
            break;
        case PTR_BCS_EAN8:
            ok = (len == 7 || len == 8) && AllDigits(d);
            a = 8;
            break;
        case PTR_BCS_EAN13:
            ok = (len == 12 || len == 13) && AllDigits(d);
            a = 12;
            break;
        case PTR_BCS_ITF:
            ok = ok && len % 2 == 0 && AllDigits(d);
            a = static_cast<int>(len);
            break;
        case PTR_BCS_Codabar:
            for (size_t i = 0; ok && i < len; ++i) {
                const uint8_t c = static_cast<uint8_t>(d[i]);
                if (IsCodabarNarrow(c))
                    ++a;
                else if (IsCodabarWide(c))
                    ++b;
                else
                    ok = false;
            }
            break;
        case PTR_BCS_Code39:
            for (size_t i = 0; ok && i < len; ++i) ok = IsCode39Char(static_cast<uint8_t>(d[i]));
            a = static_cast<int>(len);
            break;
        case PTR_BCS_Code93:
            // Characters outside Code 93's own set are drawn as two symbol characters.
            for (size_t i = 0; ok && i < len; ++i) {
                const uint8_t c = static_cast<uint8_t>(d[i]);
                ok = c <= 0x7F;
                a += IsCode39Char(c) ? 1 : 2;
            }
            break;
        case PTR_BCS_Code128:
            ok = ok && CheckCode128(d, &a);
            break;
    }
    if (!ok) return KAVRO_E_ARG2;
    out->symbology = symbology;
    out->data.assign(d);
    out->countA = a;
    out->countB = b;
    return 0;
}

ModuleRange ModuleWidths(BarcodeClass c) {
    switch (c) {
        case BarcodeClass::k360:
            return {4, 12};
        case BarcodeClass::k80:
        case BarcodeClass::k75:
            return {1, 6};
        default:
            return {2, 6};
    }
}

std::vector<LONG> SymbolWidths(BarcodeClass c, const SymbolData& d) {
    const ModuleRange range = ModuleWidths(c);
    const LONG a = d.countA, b = d.countB;
    std::vector<LONG> widths;
    for (int w = range.first; w <= range.last; ++w) {
        const int i = w - 1;
        LONG x = 0;
        switch (d.symbology) {
            case PTR_BCS_UPCA:
            case PTR_BCS_EAN13:
                x = 95 * w;
                break;
            case PTR_BCS_UPCE:
                x = (c == BarcodeClass::k360 ? 50 : 51) * w;
                break;
            case PTR_BCS_EAN8:
                x = 67 * w;
                break;
            case PTR_BCS_Code93:
                x = w * (9 * a + 37);
                break;
            case PTR_BCS_Code128:
                x = w * (11 * a + 24);
                break;
            case PTR_BCS_Code39:
                x = kK[i] * (a + 2);
                break;
            case PTR_BCS_ITF:
                x = kP[i] * a + kQ[i];
                break;
            case PTR_BCS_Codabar:
                x = kR[i] * a + kS[i] * b;
                break;
        }
        if (c == BarcodeClass::k80) x += 17;
        widths.push_back(x);
    }
    return widths;
}

ModuleChoice ChooseModuleWidth(BarcodeClass c, const SymbolData& d, LONG requested) {
    const ModuleRange range = ModuleWidths(c);
    const std::vector<LONG> widths = SymbolWidths(c, d);
    ModuleChoice choice{range.first, widths.front()};
    for (size_t i = 1; i < widths.size(); ++i)
        if (widths[i] <= requested) choice = {range.first + static_cast<int>(i), widths[i]};
    return choice;
}

BarcodeResult BuildBarcode(const ModelData& model, const BarcodeRequest& rq) {
    const int station = StationIndex(rq.station);
    if (station != kReceipt && station != kSlip) return Refuse(KAVRO_E_ARG1);
    if (!model.Present(station)) return Refuse(KAVRO_E_NOSTATION);
    const StationTable& t = model.table[station];
    if (t.dpiH < 1 || t.dpiV < 1) return Refuse(KAVRO_E_CONFIG);
    if (rq.symbology == PTR_BCS_QRCODE && t.qrCode >= 1 && t.qrCode <= 4)
        return BuildQrCode(model, t, rq);
    const BarcodeClass c = ClassOfDensity(t.dpiH);

    SymbolData data;
    if (const LONG rcx = CheckSymbolData(rq.symbology, rq.data, &data)) return Refuse(rcx);
    if (rq.width < 1) return Refuse(KAVRO_E_ARG5);

    BarcodeResult r;
    std::string reset;
    if (!HeightCommand(c, rq.height, t.dpiV, &r.bytes)) return Refuse(KAVRO_E_ARG4);
    if (const LONG rcx = AlignmentCommand(model, t, rq, &r.bytes, &reset)) return Refuse(rcx);
    if (!TextPositionCommand(rq.textPosition, &r.bytes)) return Refuse(KAVRO_E_ARG7);

    SymbologyBytes sb;
    SymbologyOf(data.symbology, &sb);
    // Code 93 and Code 128 exist only in the counted form; any mode but 1 counts.
    const bool terminated = t.barCodeMode == 1;
    if (terminated && sb.m < 0) return Refuse(KAVRO_E_NOTSUPPORTED);

    const ModuleChoice choice = ChooseModuleWidth(c, data, rq.width);
    const int moduleByte = c == BarcodeClass::k360 ? 0x40 + choice.module : choice.module;
    r.bytes += Bytes({kGs, 0x77, moduleByte});
    if (terminated) {
        r.bytes += Bytes({kGs, 0x6B, sb.m});
        r.bytes += data.data;
        r.bytes.push_back('\0');
    } else {
        r.bytes += Bytes({kGs, 0x6B, sb.M, static_cast<int>(data.data.size())});
        r.bytes += data.data;
    }
    r.bytes += reset;

    if (const LONG rcx = FitCheck(rq, choice.width)) return Refuse(rcx);
    r.module = choice.module;
    r.width = choice.width;
    return r;
}

}  // namespace printer
