// One-dimensional barcodes as the printer makes them: the call's data checked against its
// symbology, the module width whose symbol best fills the requested width, and the command
// bytes (height, alignment, human-readable text, module width, symbology and data). Pure
// functions of the model and the call: the service converts MapMode units to dots before,
// and puts the bytes on their way (rotation, transaction, queue) after.
//
// The printer's barcode commands differ with the station's horizontal dot density, so
// the rules come in four classes: 360 dpi, 80 dpi, 75 dpi and the default (180 and every
// other density). They differ in the module widths they offer, the symbol widths, the
// module-width byte and, at 360 dpi, the height's unit.
//
// Readings taken where a rule allows two:
// - A station whose "BarCodeMode" is neither 1 (terminated form) nor 2 (counted form)
//   gets the counted form for every symbology.
// - Code 128: the start ({A, {B or {C) is one symbol character; the character after a
//   shift ({S) is checked against the code set the shift selects. A shift must be
//   followed by one character of that set: the end of the data, a second shift or a
//   code-set change after it is refused. Code set B holds 20..7F only.
// - The height's 1..255 limit applies to the byte sent (at 360 dpi after its conversion):
//   a height beyond it is refused, never wrapped.
// - A left margin that does not fit the two bytes of 1D 4C is refused with 300006.
// - The 75-dpi class has the 80-dpi class's module widths (1..6) without its 17 extra dots.
//
// QR codes (PTR_BCS_QRCODE) print on a station whose "QRCode" value names an error
// correction level; elsewhere they are refused with 10006 like the other two-dimensional
// symbologies. Their commands are those of the 1D 28 6B family: model 2, the module size,
// the error correction level, the data stored, the symbol printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "include/opos_ptr.h"
#include "platform/wintypes.h"
#include "printer/model/model_data.h"

namespace printer {

enum class BarcodeClass { kDefault, k360, k80, k75 };

// The class of a station's horizontal dot density.
BarcodeClass ClassOfDensity(LONG dpiH);

// Data checked against its symbology, with the symbol characters the width tables count.
struct SymbolData {
    LONG symbology = 0;
    std::string data;
    int countA = 0;  // symbol characters (Codabar: those of the narrow group)
    int countB = 0;  // Codabar: characters of the wide group
};

// 0 when `data` is valid for `symbology` (and *out holds it), else the ResultCodeExtended
// of the refusal: 300002 data not valid, 300003 not a symbology, 10006 a symbology the
// printer does not draw.
LONG CheckSymbolData(LONG symbology, std::string_view data, SymbolData* out);

// The module widths a class offers, first to last.
struct ModuleRange {
    int first = 0, last = 0;
};
ModuleRange ModuleWidths(BarcodeClass c);

// The symbol's width in dots at each module width of the class, first to last.
std::vector<LONG> SymbolWidths(BarcodeClass c, const SymbolData& d);

// The largest module width whose symbol is no wider than `requested` dots, or the smallest
// when even that one is wider; with the symbol's width in dots.
struct ModuleChoice {
    int module = 0;
    LONG width = 0;
};
ModuleChoice ChooseModuleWidth(BarcodeClass c, const SymbolData& d, LONG requested);

// The smallest QR version (1..40) that holds `length` bytes at error correction level
// `level` (1 L, 2 M, 3 Q, 4 H); 0 when none does.
int QrVersion(int level, size_t length);

// The largest module size (1..16 dots) whose QR symbol of `version` is no wider than
// `room` dots, or 1 when even that one is wider; with the symbol's side in dots.
ModuleChoice ChooseQrModule(int version, LONG room);

// One PrintBarCode call, its lengths in dots.
struct BarcodeRequest {
    LONG station = PTR_S_RECEIPT;  // PTR_S_RECEIPT or PTR_S_SLIP
    LONG symbology = 0;
    std::string_view data;  // decoded (after BinaryConversion)
    LONG height = 0;        // vertical dots
    LONG width = 0;         // the width asked for, horizontal dots
    // PTR_BC_LEFT (or 0), PTR_BC_CENTER, PTR_BC_RIGHT, or a left margin in dots (> 0).
    LONG alignment = PTR_BC_LEFT;
    LONG textPosition = PTR_BC_TEXT_NONE;
    // The room the symbol must fit: the line width in dots (sideways: the page's length).
    LONG lineDots = 0;
    // The symbol goes onto a sideways page: a left margin is not fitted to the line.
    bool sideways = false;
    // The station's select-for-settings string (1B 63 31 n), sent before a left margin.
    std::string settingsSelect;
};

struct BarcodeResult {
    LONG rc = 0;   // OPOS_SUCCESS or OPOS_E_ILLEGAL
    LONG rcx = 0;  // the extended code of a refusal
    std::string bytes;
    int module = 0;  // the module width chosen
    LONG width = 0;  // the symbol's width in dots
    bool ok() const { return rc == 0; }
};

// The commands of one barcode: 1D 68 h, the alignment (1B 61 n, or the settings select
// and 1D 4C nL nH), 1D 48 n, 1D 77 n, the symbology and data (1D 6B m data 00, or
// 1D 6B M n data), then the alignment's reset. A refusal carries OPOS_E_ILLEGAL and the
// extended code of the first check that failed, in this order:
//   300001 station not receipt or slip; 100002 station not present; 10003 a dot density
//   of the station is 0; the data (CheckSymbolData); 300005 width below 1; 300004 height;
//   the alignment: 10006 centre or right without the alignment option ("CapPtrElse" bit
//   3) or a left margin without the margin option (bit 2), 300006 any other negative
//   value or a margin beyond 1D 4C; 300007 text position; 10006 Code 93 or Code 128 in
//   the terminated form; 300002 symbol wider than lineDots; 300006 left margin plus
//   symbol wider than lineDots (not sideways).
//
// A QR code on a station that has them: the alignment, then 1D 28 6B with function 41
// (model 2), 43 (module size), 45 (error correction), 50 (store the data), 51 (print),
// then the alignment's reset; its module size is the largest whose symbol fits both the
// width and the height (in horizontal dots). Data of 1 byte up to what version 40 holds at
// the station's level; height and width at least 1; the text position is checked but
// the symbol has no human-readable line.
BarcodeResult BuildBarcode(const ModelData& model, const BarcodeRequest& rq);

}  // namespace printer
