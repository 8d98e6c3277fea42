// OPOS constants of the POSPrinter device class.
#pragma once

#include "include/opos.h"

// ---- Stations ----
constexpr LONG PTR_S_JOURNAL = 1;
// Each station is its own bit (journal 1, receipt 2, slip 4), so a station set can be tested with
// &. For example, PTR_S_JOURNAL_RECEIPT & PTR_S_RECEIPT is 3 & 2, which is nonzero.
constexpr LONG PTR_S_RECEIPT = 2;
constexpr LONG PTR_S_SLIP = 4;
// The pair values are ORs of the single bits, so they never equal a single station: 3, 5 and 6
// each have two bits set.
constexpr LONG PTR_S_JOURNAL_RECEIPT = PTR_S_JOURNAL | PTR_S_RECEIPT;  // 3
constexpr LONG PTR_S_JOURNAL_SLIP = PTR_S_JOURNAL | PTR_S_SLIP;        // 5
constexpr LONG PTR_S_RECEIPT_SLIP = PTR_S_RECEIPT | PTR_S_SLIP;        // 6

// PrintTwoNormal stations with the second station printing its own data.
constexpr LONG PTR_TWO_RECEIPT_JOURNAL = 0x8000 + PTR_S_JOURNAL_RECEIPT;  // 0x8003
// Adding 0x8000 sets a bit above every station bit, so these values cannot be mistaken for a plain
// station set. Masking with 0x7FFF gives the pair back: 0x8005 & 0x7FFF is 5, PTR_S_JOURNAL_SLIP.
constexpr LONG PTR_TWO_SLIP_JOURNAL = 0x8000 + PTR_S_JOURNAL_SLIP;        // 0x8005
constexpr LONG PTR_TWO_SLIP_RECEIPT = 0x8000 + PTR_S_RECEIPT_SLIP;        // 0x8006

// ---- CapCharacterSet ----
constexpr LONG PTR_CCS_ALPHA = 1;
// Kana and kanji capabilities are 10 and 11, well apart from the alphanumeric value 1.
constexpr LONG PTR_CCS_KANA = 10;
constexpr LONG PTR_CCS_KANJI = 11;

// ---- CharacterSet ----
constexpr LONG PTR_CS_ASCII = 998;
// The CharacterSet values 998 and 999 lie outside the CapCharacterSet range 1..11, so the two
// properties' values do not overlap.
constexpr LONG PTR_CS_WINDOWS = 999;

// ---- ErrorLevel ----
constexpr LONG PTR_EL_NONE = 1;
// The error levels run 1 to 3, from none to fatal.
constexpr LONG PTR_EL_RECOVERABLE = 2;
constexpr LONG PTR_EL_FATAL = 3;

// ---- MapMode ----
constexpr LONG PTR_MM_DOTS = 1;
// The map modes run 1 to 4, with dots first.
constexpr LONG PTR_MM_TWIPS = 2;
constexpr LONG PTR_MM_ENGLISH = 3;
constexpr LONG PTR_MM_METRIC = 4;

// ---- CutPaper ----
constexpr LONG PTR_CP_FULLCUT = 100;

// ---- PrintBarCode: symbologies ----
constexpr LONG PTR_BCS_UPCA = 101;
constexpr LONG PTR_BCS_UPCE = 102;
constexpr LONG PTR_BCS_JAN8 = 103;
// JAN8 and EAN8 share 103, and JAN13 and EAN13 share 104. A switch on the symbology can therefore
// list only one name of each pair, since a case label for both would repeat a value.
constexpr LONG PTR_BCS_EAN8 = 103;
constexpr LONG PTR_BCS_JAN13 = 104;
constexpr LONG PTR_BCS_EAN13 = 104;
constexpr LONG PTR_BCS_TF = 105;
constexpr LONG PTR_BCS_ITF = 106;
constexpr LONG PTR_BCS_Codabar = 107;
constexpr LONG PTR_BCS_Code39 = 108;
constexpr LONG PTR_BCS_Code93 = 109;
constexpr LONG PTR_BCS_Code128 = 110;
// The _S variants and the UPCD1..UPCD5 codes continue the same run, so the codes 101 to 122 have
// no gaps.
constexpr LONG PTR_BCS_UPCA_S = 111;
constexpr LONG PTR_BCS_UPCE_S = 112;
constexpr LONG PTR_BCS_UPCD1 = 113;
constexpr LONG PTR_BCS_UPCD2 = 114;
constexpr LONG PTR_BCS_UPCD3 = 115;
constexpr LONG PTR_BCS_UPCD4 = 116;
constexpr LONG PTR_BCS_UPCD5 = 117;
constexpr LONG PTR_BCS_EAN8_S = 118;
constexpr LONG PTR_BCS_EAN13_S = 119;
constexpr LONG PTR_BCS_EAN128 = 120;
constexpr LONG PTR_BCS_OCRA = 121;
constexpr LONG PTR_BCS_OCRB = 122;
// After 122 the numbering jumps to 201. No symbology in this header has the value 203.
constexpr LONG PTR_BCS_PDF417 = 201;
constexpr LONG PTR_BCS_MAXICODE = 202;
constexpr LONG PTR_BCS_QRCODE = 204;
constexpr LONG PTR_BCS_OTHER = 501;  // first number of vendor symbologies

// PrintBarCode: alignment and human-readable text position.
constexpr LONG PTR_BC_LEFT = -1;
// Alignments are negative and run -1 to -3, so they stay apart from positive values passed in the
// same argument.
constexpr LONG PTR_BC_CENTER = -2;
constexpr LONG PTR_BC_RIGHT = -3;
// Text positions start at -11, so they share no value with the alignments -1..-3.
constexpr LONG PTR_BC_TEXT_NONE = -11;
constexpr LONG PTR_BC_TEXT_ABOVE = -12;
constexpr LONG PTR_BC_TEXT_BELOW = -13;

// ---- PrintBitmap: width and alignment ----
constexpr LONG PTR_BM_ASIS = -11;
// The bitmap alignments repeat the bar code values -1..-3. PTR_BM_ASIS has the same value, -11, as
// PTR_BC_TEXT_NONE; the two belong to different calls.
constexpr LONG PTR_BM_LEFT = -1;
constexpr LONG PTR_BM_CENTER = -2;
constexpr LONG PTR_BM_RIGHT = -3;

// ---- RotatePrint and RotateSpecial ----
constexpr LONG PTR_RP_NORMAL = 0x0001;
// PTR_RP_NORMAL is 0x0001. The three rotations all have 0x01 in the high byte and differ only in
// the low byte, 0x01 to 0x03.
constexpr LONG PTR_RP_RIGHT90 = 0x0101;    // 257
constexpr LONG PTR_RP_LEFT90 = 0x0102;     // 258
constexpr LONG PTR_RP_ROTATE180 = 0x0103;  // 259

// ---- SetLogo ----
constexpr LONG PTR_L_TOP = 1;
// SetLogo takes one of these two positions, top or bottom.
constexpr LONG PTR_L_BOTTOM = 2;

// ---- TransactionPrint ----
constexpr LONG PTR_TP_TRANSACTION = 11;
// The two TransactionPrint controls are 11 and 12.
constexpr LONG PTR_TP_NORMAL = 12;

// ---- StatusUpdateEvent ----
constexpr LONG PTR_SUE_COVER_OPEN = 11;
// Cover events are 11 (open) and 12 (ok).
constexpr LONG PTR_SUE_COVER_OK = 12;
// Paper events come in groups of three per station, journal 21..23, receipt 24..26 and slip
// 27..29. Within a group the order is always empty, near empty, paper ok, so the offset inside a
// group gives the condition: 25 is receipt plus 1, near empty.
constexpr LONG PTR_SUE_JRN_EMPTY = 21;
constexpr LONG PTR_SUE_JRN_NEAREMPTY = 22;
constexpr LONG PTR_SUE_JRN_PAPEROK = 23;
constexpr LONG PTR_SUE_REC_EMPTY = 24;
constexpr LONG PTR_SUE_REC_NEAREMPTY = 25;
constexpr LONG PTR_SUE_REC_PAPEROK = 26;
constexpr LONG PTR_SUE_SLP_EMPTY = 27;
constexpr LONG PTR_SUE_SLP_NEAREMPTY = 28;
constexpr LONG PTR_SUE_SLP_PAPEROK = 29;
// PTR_SUE_IDLE, 1001, lies far above the cover and paper events.
constexpr LONG PTR_SUE_IDLE = 1001;

// ---- ResultCodeExtended with OPOS_E_EXTENDED ----
constexpr LONG OPOS_EPTR_COVER_OPEN = 1 + OPOSERREXT;  // 201
// The extended codes follow one another, 1 to 7 above OPOSERREXT, and are read when the plain
// result is OPOS_E_EXTENDED.
constexpr LONG OPOS_EPTR_JRN_EMPTY = 2 + OPOSERREXT;   // 202
constexpr LONG OPOS_EPTR_REC_EMPTY = 3 + OPOSERREXT;   // 203
constexpr LONG OPOS_EPTR_SLP_EMPTY = 4 + OPOSERREXT;   // 204
constexpr LONG OPOS_EPTR_SLP_FORM = 5 + OPOSERREXT;    // 205
constexpr LONG OPOS_EPTR_TOOBIG = 6 + OPOSERREXT;      // 206
constexpr LONG OPOS_EPTR_BADFORMAT = 7 + OPOSERREXT;   // 207

// ---- Number properties (8001..8036) ----
constexpr LONG PIDXPtr_AsyncMode = 1 + PIDX_PTR + PIDX_NUMBER;
// Each number index is its offset plus PIDX_PTR plus PIDX_NUMBER. Since AsyncMode, offset 1, comes
// out at 8001, the two bases add up to 8000.
constexpr LONG PIDXPtr_CharacterSet = 2 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CoverOpen = 3 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_ErrorStation = 4 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_FlagWhenIdle = 5 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnEmpty = 6 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnLetterQuality = 7 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnLineChars = 8 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnLineHeight = 9 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnLineSpacing = 10 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnLineWidth = 11 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_JrnNearEnd = 12 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_MapMode = 13 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecEmpty = 14 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLetterQuality = 15 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLineChars = 16 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLineHeight = 17 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLineSpacing = 18 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLinesToPaperCut = 19 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecLineWidth = 20 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecNearEnd = 21 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecSidewaysMaxChars = 22 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RecSidewaysMaxLines = 23 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpEmpty = 24 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLetterQuality = 25 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLineChars = 26 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLineHeight = 27 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLinesNearEndToEnd = 28 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLineSpacing = 29 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpLineWidth = 30 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpMaxLines = 31 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpNearEnd = 32 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpSidewaysMaxChars = 33 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_SlpSidewaysMaxLines = 34 + PIDX_PTR + PIDX_NUMBER;
// ErrorLevel and RotateSpecial take 35 and 36, after the slip block, so RotateSpecial is the
// highest number offset.
constexpr LONG PIDXPtr_ErrorLevel = 35 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_RotateSpecial = 36 + PIDX_PTR + PIDX_NUMBER;

// ---- Capabilities (8501..8549) ----
constexpr LONG PIDXPtr_CapConcurrentJrnRec = 501 + PIDX_PTR + PIDX_NUMBER;
// Capabilities use the same bases but start at offset 501, so PIDXPtr_CapConcurrentJrnRec is 8501.
// The gap above 8036 keeps them apart from the number block.
constexpr LONG PIDXPtr_CapConcurrentJrnSlp = 502 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapConcurrentRecSlp = 503 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapCoverSensor = 504 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrn2Color = 505 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnBold = 506 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnDhigh = 507 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnDwide = 508 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnDwideDhigh = 509 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnEmptySensor = 510 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnItalic = 511 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnNearEndSensor = 512 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnPresent = 513 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapJrnUnderline = 514 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRec2Color = 515 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecBarCode = 516 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecBitmap = 517 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecBold = 518 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecDhigh = 519 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecDwide = 520 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecDwideDhigh = 521 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecEmptySensor = 522 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecItalic = 523 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecLeft90 = 524 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecNearEndSensor = 525 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecPapercut = 526 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecPresent = 527 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecRight90 = 528 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecRotate180 = 529 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecStamp = 530 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapRecUnderline = 531 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlp2Color = 532 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpBarCode = 533 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpBitmap = 534 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpBold = 535 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpDhigh = 536 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpDwide = 537 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpDwideDhigh = 538 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpEmptySensor = 539 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpFullslip = 540 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpItalic = 541 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpLeft90 = 542 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpNearEndSensor = 543 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpPresent = 544 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpRight90 = 545 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpRotate180 = 546 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapSlpUnderline = 547 + PIDX_PTR + PIDX_NUMBER;
// CapCharacterSet and CapTransaction are placed after the slip capabilities, at 548 and 549, which
// makes CapTransaction the last capability.
constexpr LONG PIDXPtr_CapCharacterSet = 548 + PIDX_PTR + PIDX_NUMBER;
constexpr LONG PIDXPtr_CapTransaction = 549 + PIDX_PTR + PIDX_NUMBER;

// First and last index of each block, for the property stores.
constexpr LONG PIDXPtr_FirstNumber = PIDXPtr_AsyncMode;
// The blocks span Last - First + 1 entries: 36 numbers, 49 capabilities and 8 strings. A property
// added after the last index falls outside its span unless the Last constant is moved to it.
constexpr LONG PIDXPtr_LastNumber = PIDXPtr_RotateSpecial;
constexpr LONG PIDXPtr_FirstCap = PIDXPtr_CapConcurrentJrnRec;
constexpr LONG PIDXPtr_LastCap = PIDXPtr_CapTransaction;

// ---- String properties (1008001..1008008) ----
constexpr LONG PIDXPtr_CharacterSetList = 1 + PIDX_PTR + PIDX_STRING;
// String indices use PIDX_STRING in place of PIDX_NUMBER. That puts them above PIDX_STRING, where
// PidxIsString accepts them, while PIDX_STRING - 1 still counts as a number.
constexpr LONG PIDXPtr_JrnLineCharsList = 2 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_RecLineCharsList = 3 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_SlpLineCharsList = 4 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_ErrorString = 5 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_FontTypefaceList = 6 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_RecBarCodeRotationList = 7 + PIDX_PTR + PIDX_STRING;
constexpr LONG PIDXPtr_SlpBarCodeRotationList = 8 + PIDX_PTR + PIDX_STRING;

// The string block runs from offset 1 to 8 without gaps, so its bounds are the first and last list
// properties.
constexpr LONG PIDXPtr_FirstString = PIDXPtr_CharacterSetList;
constexpr LONG PIDXPtr_LastString = PIDXPtr_SlpBarCodeRotationList;
