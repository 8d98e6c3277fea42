/*
 * Names OPOS and package constants by scanning one constant table of CodeName entries, each
 * holding a device class, a context, a value, the constant's spelling and a meaning. The named
 * lookups all go through Find, a linear scan that matches value, context and class, where an entry
 * with an empty class fits any caller class. Find stops at the first hit, so table order decides
 * between two entries that both fit. ExtendedCodeName and OpenResultName try several contexts in a
 * fixed order, and PropertyValueName uses a property name as the context. AllNames and NamesOf
 * hand out the raw entries, and HRESULT texts come from a separate table.
 */
#include "names/names.h"

#include <cstdio>
#include <iterator>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_cash.h"
#include "include/opos_disp.h"
#include "include/opos_lock.h"
#include "include/opos_micr.h"
#include "include/opos_msr.h"
#include "include/opos_ptr.h"
#include "include/opos_tot.h"
#include "include/portdrv_codes.h"
#include "platform/ascii.h"

namespace kavro {

namespace {

// The empty class marks entries common to every class. Passed as the caller's class, as
// ResultCodeName does, it lets only those common entries match.
constexpr std::string_view kEvery = "";
constexpr std::string_view kPtr = "POSPrinter";
constexpr std::string_view kCash = "CashDrawer";
constexpr std::string_view kMicr = "MICR";
constexpr std::string_view kDisp = "LineDisplay";
constexpr std::string_view kMsr = "MSR";
constexpr std::string_view kTot = "HardTotals";
constexpr std::string_view kLock = "Keylock";
// The classes KnownDeviceClass accepts, and the spelling it returns for them; the same views fill
// the class field of kNames.
constexpr std::string_view kClasses[] = {kPtr, kCash, kMicr, kDisp, kMsr, kTot, kLock};

// kResult is both the context of method results and the name of the ResultCode property, so
// PropertyValueName reaches these entries too.
constexpr std::string_view kResult = "ResultCode";
// Class codes are read only beside OPOS_E_EXTENDED; ExtendedCodeName searches this context only
// when ResultCode is that value.
constexpr std::string_view kExtended = "ResultCodeExtended with OPOS_E_EXTENDED";
// Same text as the property ResultCodeExtended, which is why PropertyValueName refuses that
// property by name.
constexpr std::string_view kPackage = "ResultCodeExtended";
// Port driver results are the last step of ExtendedCodeName. Their power reports, kPortPower, are
// passed to Find by no public lookup, so only AllNames and NamesOf show them.
constexpr std::string_view kPort = "port driver result";
constexpr std::string_view kPortPower = "port driver power report";
// Reached only through OpenResultName, after the ResultCode entries.
constexpr std::string_view kOpen = "Open result";
constexpr std::string_view kStatus = "StatusUpdateEvent";
constexpr std::string_view kLocus = "ErrorLocus";
constexpr std::string_view kResponse = "ErrorResponse";

// The constant's own name is its spelling in the header, so a name cannot drift from its
// value.
#define NAMED(cls, context, constant, meaning)     \
    CodeName {                                     \
        cls, context, constant, #constant, meaning \
    }

// Statuses of the printer's second status stream: the header gives them as a range only.
#define STREAM2(value, meaning)                                                                \
    CodeName {                                                                                 \
        kPtr, kStatus, value, "",                                                              \
            "second status stream (KAVRO_SUE_STREAM2_FIRST..KAVRO_SUE_STREAM2_LAST): " meaning \
    }

// Find scans this table front to back. One value may sit in several contexts; LOCK_KP_LOCK, for
// instance, is both a status and a KeyPosition value. STREAM2 entries have an empty name, so Find
// passes over them, while AllNames and NamesOf still list them with their meaning.
constexpr CodeName kNames[] = {
    // ---- Results of every method ----
    NAMED(kEvery, kResult, OPOS_SUCCESS, "success"),
    NAMED(kEvery, kResult, OPOS_E_CLOSED, "the device is not open"),
    NAMED(kEvery, kResult, OPOS_E_CLAIMED, "another control holds the device claimed"),
    NAMED(kEvery, kResult, OPOS_E_NOTCLAIMED, "the device must be claimed first"),
    NAMED(kEvery, kResult, OPOS_E_NOSERVICE, "no service object, or it cannot serve the device"),
    NAMED(kEvery, kResult, OPOS_E_DISABLED, "the device is not enabled"),
    NAMED(kEvery, kResult, OPOS_E_ILLEGAL,
          "not allowed now, or a value is not valid (ResultCodeExtended tells which)"),
    NAMED(kEvery, kResult, OPOS_E_NOHARDWARE, "the device is not connected or not powered"),
    NAMED(kEvery, kResult, OPOS_E_OFFLINE, "the device is offline"),
    NAMED(kEvery, kResult, OPOS_E_NOEXIST, "no such device, file or record"),
    NAMED(kEvery, kResult, OPOS_E_EXISTS, "it exists already"),
    NAMED(kEvery, kResult, OPOS_E_FAILURE,
          "the device or its port failed (ResultCodeExtended tells which)"),
    NAMED(kEvery, kResult, OPOS_E_TIMEOUT, "the time-out passed"),
    NAMED(kEvery, kResult, OPOS_E_BUSY, "the device is busy (output still queued)"),
    NAMED(kEvery, kResult, OPOS_E_EXTENDED,
          "an error of the device class: ResultCodeExtended tells which"),

    // ---- ResultCodeExtended beside OPOS_E_EXTENDED, per class ----
    NAMED(kPtr, kExtended, OPOS_EPTR_COVER_OPEN, "the printer's cover is open"),
    NAMED(kPtr, kExtended, OPOS_EPTR_JRN_EMPTY, "the journal station is out of paper"),
    NAMED(kPtr, kExtended, OPOS_EPTR_REC_EMPTY, "the receipt station is out of paper"),
    NAMED(kPtr, kExtended, OPOS_EPTR_SLP_EMPTY, "no form in the slip station"),
    NAMED(kPtr, kExtended, OPOS_EPTR_SLP_FORM, "a form is in the slip station"),
    NAMED(kPtr, kExtended, OPOS_EPTR_TOOBIG, "the bitmap is too big"),
    NAMED(kPtr, kExtended, OPOS_EPTR_BADFORMAT, "the bitmap's format is not supported"),
    NAMED(kMicr, kExtended, OPOS_EMICR_NOCHECK, "no check in the path"),
    NAMED(kMicr, kExtended, OPOS_EMICR_CHECK, "a check is still in the path"),
    NAMED(kMsr, kExtended, OPOS_EMSR_START, "track data: start sentinel error"),
    NAMED(kMsr, kExtended, OPOS_EMSR_END, "track data: end sentinel error"),
    NAMED(kMsr, kExtended, OPOS_EMSR_PARITY, "track data: parity error"),
    NAMED(kMsr, kExtended, OPOS_EMSR_LRC, "track data: longitudinal check error"),
    NAMED(kTot, kExtended, OPOS_EHT_NOROOM, "not enough room on the device"),
    NAMED(kTot, kExtended, OPOS_EHT_VALIDATION, "validation data do not match"),

    // ---- ResultCodeExtended: the package's codes, common to every class ----
    NAMED(kEvery, kPackage, KAVRO_E_NOPORT, "no port or shared-port object"),
    NAMED(kEvery, kPackage, KAVRO_E_CONFIG, "printer mode check failed or registry entry unusable"),
    NAMED(kEvery, kPackage, KAVRO_E_NOTSETTABLE, "the property cannot be set"),
    NAMED(kEvery, kPackage, KAVRO_E_BADVALUE, "the value is not allowed"),
    NAMED(kEvery, kPackage, KAVRO_E_NOTSUPPORTED,
          "DirectIO command or CheckHealth level not supported"),
    NAMED(kEvery, kPackage, KAVRO_E_NOANSWER, "the printer did not answer in time"),
    NAMED(kEvery, kPackage, KAVRO_E_NOCAPABILITY, "the capability is missing"),
    NAMED(kEvery, kPackage, KAVRO_E_WRONGMODE, "slip or roll mode (check path state) does not fit"),
    NAMED(kEvery, kPackage, KAVRO_E_ALREADYOPEN, "OpenService on an open object"),
    NAMED(kEvery, kPackage, KAVRO_E_NOTCLAIMED, "Release without Claim"),
    NAMED(kEvery, kPackage, KAVRO_E_NOTCOMPLETED, "the output was not completed"),
    NAMED(kEvery, kPackage, KAVRO_E_INUSE, "the port is in use elsewhere"),
    NAMED(kEvery, kPackage, KAVRO_E_CLOSEBUSY, "port close refused while output is pending"),
    NAMED(kEvery, kPackage, KAVRO_E_MICRMODE, "the printer is in MICR mode"),
    NAMED(kEvery, kPackage, KAVRO_E_NOPOWER, "the device is off or its handshake is not ready"),
    NAMED(kEvery, kPackage, KAVRO_E_REGVALUE, "a registry value of the wrong type, size or range"),
    NAMED(kEvery, kPackage, KAVRO_E_OLDSERVICE, "the service object is older than the property"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG1, "argument 1 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG2, "argument 2 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG3, "argument 3 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG4, "argument 4 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG5, "argument 5 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG6, "argument 6 is not valid"),
    NAMED(kEvery, kPackage, KAVRO_E_ARG7, "argument 7 is not valid"),

    // ---- ResultCodeExtended: the package's codes of one class ----
    NAMED(kPtr, kPackage, KAVRO_E_NOSTATION, "the station is not present"),
    NAMED(kPtr, kPackage, KAVRO_E_UNRECOVERABLE, "unrecoverable printer error"),
    NAMED(kPtr, kPackage, KAVRO_E_CUTTER, "cutter error"),
    NAMED(kPtr, kPackage, KAVRO_E_MECHANICAL, "mechanical error"),
    NAMED(kPtr, kPackage, KAVRO_E_OVERHEAT, "the print head overheated"),
    NAMED(kPtr, kPackage, KAVRO_E_LQSIDEWAYS, "letter quality while printing sideways"),
    NAMED(kTot, kPackage, KAVRO_EHT_MAP, "the memory window cannot be mapped"),
    NAMED(kTot, kPackage, KAVRO_EHT_STORE, "drive space, index or signature unusable"),
    NAMED(kTot, kPackage, KAVRO_EHT_READ, "index, totals file or window cannot be read"),
    NAMED(kTot, kPackage, KAVRO_EHT_WRITE, "totals file or window cannot be written"),
    NAMED(kTot, kPackage, KAVRO_EHT_INPROGRESS, "another operation is in progress"),
    NAMED(kTot, kPackage, KAVRO_EHT_COMPACT, "compaction failed"),
    NAMED(kTot, kPackage, KAVRO_EHT_NODEVICE, "no drive or totals memory fitted"),
    NAMED(kTot, kPackage, KAVRO_EHT_DELETING, "the file is being deleted"),
    NAMED(kTot, kPackage, KAVRO_EHT_NOTREADY, "drive or control port not ready"),
    NAMED(kLock, kPackage, KAVRO_ELOCK_HOOK, "the keyboard hook could not be created or opened"),
    NAMED(kDisp, kPackage, KAVRO_EDISP_NOWINDOW, "CreateWindow: no free window slot"),
    NAMED(kDisp, kPackage, KAVRO_EDISP_BITMAPFILE, "bitmap registration: the file is not usable"),
    NAMED(kDisp, kPackage, KAVRO_EDISP_BITMAPSIZE, "bitmap registration: the raster is too large"),
    NAMED(kMicr, kPackage, KAVRO_EMICR_BADCHARS, "read with unreadable characters"),
    NAMED(kMicr, kPackage, KAVRO_EMICR_BATCHERRORS, "a batch of reads with errors was delivered"),
    NAMED(kMicr, kPackage, KAVRO_EMICR_INSERTION, "insertion error"),
    NAMED(kMicr, kPackage, KAVRO_EMICR_READFAILED, "read failed or the check left without data"),
    NAMED(kMicr, kPackage, KAVRO_EMICR_CHECKDIGIT, "the check digit test failed"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_HOOKOPEN, "the hook driver could not be opened"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_HOOKSTART, "the hook could not be started"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_HOOKSTOP, "the hook could not be stopped at Close"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_HOOKCLOSE, "the hook could not be closed"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_NOCAPABILITY, "no MSR capability, or no hook object"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_ACCOUNT, "account number unterminated or too long"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_NAMEDOTS, "a second \".\" in the track 1 name field"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_NAMELENGTH, "track 1 name field too long"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_EXPIRATION, "expiration dates of tracks 1 and 2 differ"),
    NAMED(kMsr, kPackage, KAVRO_EMSR_SERVICECODE, "service codes of tracks 1 and 2 differ"),

    // ---- StatusUpdateEvent ----
    NAMED(kEvery, kStatus, OPOS_SUE_POWER_ONLINE, "the device is on and ready"),
    NAMED(kEvery, kStatus, OPOS_SUE_POWER_OFF, "the device is off or disconnected"),
    NAMED(kEvery, kStatus, OPOS_SUE_POWER_OFFLINE, "the device is on but not ready"),
    NAMED(kEvery, kStatus, OPOS_SUE_POWER_OFF_OFFLINE, "the device is off or not ready"),
    NAMED(kPtr, kStatus, PTR_SUE_COVER_OPEN, "the cover was opened"),
    NAMED(kPtr, kStatus, PTR_SUE_COVER_OK, "the cover was closed"),
    NAMED(kPtr, kStatus, PTR_SUE_JRN_EMPTY, "the journal paper is out"),
    NAMED(kPtr, kStatus, PTR_SUE_JRN_NEAREMPTY, "the journal paper is nearly out"),
    NAMED(kPtr, kStatus, PTR_SUE_JRN_PAPEROK, "the journal has paper"),
    NAMED(kPtr, kStatus, PTR_SUE_REC_EMPTY, "the receipt paper is out"),
    NAMED(kPtr, kStatus, PTR_SUE_REC_NEAREMPTY, "the receipt paper is nearly out"),
    NAMED(kPtr, kStatus, PTR_SUE_REC_PAPEROK, "the receipt has paper"),
    NAMED(kPtr, kStatus, PTR_SUE_SLP_EMPTY, "no form in the slip station"),
    NAMED(kPtr, kStatus, PTR_SUE_SLP_NEAREMPTY, "the slip form is nearly at its end"),
    NAMED(kPtr, kStatus, PTR_SUE_SLP_PAPEROK, "a form is in the slip station"),
    NAMED(kPtr, kStatus, PTR_SUE_IDLE, "the output is done (FlagWhenIdle)"),
    STREAM2(2007, "byte 2 bit 1 set"),
    STREAM2(2008, "byte 2 bit 0 set, bit 1 clear"),
    STREAM2(2009, "byte 2 bits 0 and 1 clear"),
    STREAM2(2010, "byte 2 bit 2 set"),
    STREAM2(2011, "byte 2 bit 2 clear"),
    STREAM2(2012, "byte 2 bit 5 set"),
    STREAM2(2013, "byte 2 bit 5 clear"),
    NAMED(kCash, kStatus, CASH_SUE_DRAWERCLOSED, "the drawer is closed"),
    NAMED(kCash, kStatus, CASH_SUE_DRAWEROPEN, "the drawer is open"),
    NAMED(kLock, kStatus, LOCK_KP_LOCK, "the key is at the lock position"),
    NAMED(kLock, kStatus, LOCK_KP_NORM, "the key is at the normal position"),
    NAMED(kLock, kStatus, LOCK_KP_SUPR, "the key is at the supervisor position"),

    // ---- ErrorEvent ----
    NAMED(kEvery, kLocus, OPOS_EL_OUTPUT, "the error happened while output was processed"),
    NAMED(kEvery, kLocus, OPOS_EL_INPUT, "the error happened while input was gathered"),
    NAMED(kEvery, kLocus, OPOS_EL_INPUT_DATA,
          "the error happened while input was gathered; data are still queued"),
    NAMED(kEvery, kResponse, OPOS_ER_RETRY, "retry what failed"),
    NAMED(kEvery, kResponse, OPOS_ER_CLEAR, "clear what is queued"),
    NAMED(kEvery, kResponse, OPOS_ER_CONTINUEINPUT, "deliver the input still queued"),

    // ---- Values of number properties ----
    NAMED(kEvery, "State", OPOS_S_CLOSED, "closed"),
    NAMED(kEvery, "State", OPOS_S_IDLE, "open, nothing in progress"),
    NAMED(kEvery, "State", OPOS_S_BUSY, "open, output or an operation in progress"),
    NAMED(kEvery, "State", OPOS_S_ERROR, "open, an error waits for its ErrorEvent's answer"),
    NAMED(kEvery, "PowerState", OPOS_PS_UNKNOWN, "unknown: power reporting is off"),
    NAMED(kEvery, "PowerState", OPOS_PS_ONLINE, "on and ready"),
    NAMED(kEvery, "PowerState", OPOS_PS_OFF, "off or disconnected"),
    NAMED(kEvery, "PowerState", OPOS_PS_OFFLINE, "on but not ready"),
    NAMED(kEvery, "PowerState", OPOS_PS_OFF_OFFLINE, "off or not ready"),
    NAMED(kEvery, "CapPowerReporting", OPOS_PR_NONE, "no power reporting"),
    NAMED(kEvery, "CapPowerReporting", OPOS_PR_STANDARD, "online and off/offline"),
    NAMED(kEvery, "CapPowerReporting", OPOS_PR_ADVANCED, "online, offline and off"),
    NAMED(kEvery, "PowerNotify", OPOS_PN_DISABLED, "no power events"),
    NAMED(kEvery, "PowerNotify", OPOS_PN_ENABLED, "power events on"),
    NAMED(kEvery, "BinaryConversion", OPOS_BC_NONE, "string data are bytes as they are"),
    NAMED(kEvery, "BinaryConversion", OPOS_BC_NIBBLE, "each byte as two nibble characters"),
    NAMED(kEvery, "BinaryConversion", OPOS_BC_DECIMAL, "each byte as three decimal digits"),
    NAMED(kPtr, "ErrorLevel", PTR_EL_NONE, "no error"),
    NAMED(kPtr, "ErrorLevel", PTR_EL_RECOVERABLE, "a recoverable error"),
    NAMED(kPtr, "ErrorLevel", PTR_EL_FATAL, "an unrecoverable error"),
    NAMED(kPtr, "ErrorStation", PTR_S_JOURNAL, "the journal"),
    NAMED(kPtr, "ErrorStation", PTR_S_RECEIPT, "the receipt"),
    NAMED(kPtr, "ErrorStation", PTR_S_SLIP, "the slip"),
    NAMED(kPtr, "ErrorStation", PTR_S_JOURNAL_RECEIPT, "journal and receipt"),
    NAMED(kPtr, "ErrorStation", PTR_S_JOURNAL_SLIP, "journal and slip"),
    NAMED(kPtr, "ErrorStation", PTR_S_RECEIPT_SLIP, "receipt and slip"),
    NAMED(kPtr, "MapMode", PTR_MM_DOTS, "dots"),
    NAMED(kPtr, "MapMode", PTR_MM_TWIPS, "twips (1/1440 inch)"),
    NAMED(kPtr, "MapMode", PTR_MM_ENGLISH, "1/1000 inch"),
    NAMED(kPtr, "MapMode", PTR_MM_METRIC, "1/100 mm"),
    NAMED(kPtr, "CharacterSet", PTR_CS_ASCII, "ASCII"),
    NAMED(kPtr, "CharacterSet", PTR_CS_WINDOWS, "the Windows code page"),
    NAMED(kPtr, "CapCharacterSet", PTR_CCS_ALPHA, "letters and digits"),
    NAMED(kPtr, "CapCharacterSet", PTR_CCS_KANA, "with katakana"),
    NAMED(kPtr, "CapCharacterSet", PTR_CCS_KANJI, "with kanji"),
    NAMED(kPtr, "RotateSpecial", PTR_RP_NORMAL, "not rotated"),
    NAMED(kPtr, "RotateSpecial", PTR_RP_RIGHT90, "rotated 90 degrees to the right"),
    NAMED(kPtr, "RotateSpecial", PTR_RP_LEFT90, "rotated 90 degrees to the left"),
    NAMED(kPtr, "RotateSpecial", PTR_RP_ROTATE180, "upside down"),
    NAMED(kDisp, "CharacterSet", DISP_CS_ASCII, "ASCII"),
    NAMED(kDisp, "CharacterSet", DISP_CS_WINDOWS, "the Windows code page"),
    NAMED(kDisp, "CapCharacterSet", DISP_CCS_NUMERIC, "digits only"),
    NAMED(kDisp, "CapCharacterSet", DISP_CCS_ALPHA, "letters and digits"),
    NAMED(kDisp, "CapCharacterSet", DISP_CCS_KANA, "with katakana"),
    NAMED(kDisp, "CapCharacterSet", DISP_CCS_KANJI, "with kanji"),
    NAMED(kDisp, "MarqueeType", DISP_MT_NONE, "no marquee"),
    NAMED(kDisp, "MarqueeType", DISP_MT_UP, "scrolls up"),
    NAMED(kDisp, "MarqueeType", DISP_MT_DOWN, "scrolls down"),
    NAMED(kDisp, "MarqueeType", DISP_MT_LEFT, "scrolls left"),
    NAMED(kDisp, "MarqueeType", DISP_MT_RIGHT, "scrolls right"),
    NAMED(kDisp, "MarqueeType", DISP_MT_INIT, "being set up, not scrolling"),
    NAMED(kDisp, "MarqueeFormat", DISP_MF_WALK, "text walks in"),
    NAMED(kDisp, "MarqueeFormat", DISP_MF_PLACE, "text is placed whole"),
    NAMED(kMicr, "CheckType", MICR_CT_PERSONAL, "personal check"),
    NAMED(kMicr, "CheckType", MICR_CT_BUSINESS, "business check"),
    NAMED(kMicr, "CheckType", MICR_CT_UNKNOWN, "unknown check type"),
    NAMED(kMicr, "CountryCode", MICR_CC_USA, "United States"),
    NAMED(kMicr, "CountryCode", MICR_CC_CANADA, "Canada"),
    NAMED(kMicr, "CountryCode", MICR_CC_MEXICO, "Mexico"),
    NAMED(kMicr, "CountryCode", MICR_CC_UNKNOWN, "unknown country"),
    NAMED(kMsr, "TracksToRead", MSR_TR_1, "track 1"),
    NAMED(kMsr, "TracksToRead", MSR_TR_2, "track 2"),
    NAMED(kMsr, "TracksToRead", MSR_TR_3, "track 3"),
    NAMED(kMsr, "TracksToRead", MSR_TR_1_2, "tracks 1 and 2"),
    NAMED(kMsr, "TracksToRead", MSR_TR_1_3, "tracks 1 and 3"),
    NAMED(kMsr, "TracksToRead", MSR_TR_2_3, "tracks 2 and 3"),
    NAMED(kMsr, "TracksToRead", MSR_TR_1_2_3, "tracks 1, 2 and 3"),
    NAMED(kMsr, "ErrorReportingType", MSR_ERT_CARD, "errors per card"),
    NAMED(kMsr, "ErrorReportingType", MSR_ERT_TRACK, "errors per track"),
    NAMED(kLock, "KeyPosition", LOCK_KP_LOCK, "locked"),
    NAMED(kLock, "KeyPosition", LOCK_KP_NORM, "normal"),
    NAMED(kLock, "KeyPosition", LOCK_KP_SUPR, "supervisor"),

    // ---- Results of a failed Open ----
    NAMED(kEvery, kOpen, OPOS_OR_ALREADYOPEN, "the control is open already"),
    NAMED(kEvery, kOpen, OPOS_OR_REGBADNAME, "no device entry of that name"),
    NAMED(kEvery, kOpen, OPOS_OR_REGPROGID, "the device entry names no usable service ProgID"),
    NAMED(kEvery, kOpen, OPOS_OR_CREATE, "the service object cannot be created"),
    NAMED(kEvery, kOpen, OPOS_OR_BADIF, "the service object lacks a method the control needs"),
    NAMED(kEvery, kOpen, OPOS_OR_FAILEDOPEN, "the service object's OpenService failed"),
    NAMED(kEvery, kOpen, OPOS_OR_BADVERSION, "the service object's version does not fit"),
    NAMED(kEvery, kOpen, OPOS_ORS_NOPORT, "the service object found no port"),
    NAMED(kEvery, kOpen, OPOS_ORS_NOTSUPPORTED, "the service object does not support the device"),
    NAMED(kEvery, kOpen, OPOS_ORS_CONFIG, "the device's configuration is not usable"),
    NAMED(kEvery, kOpen, OPOS_ORS_SPECIFIC, "first open result of the service object's own"),

    // ---- Port driver results; the services pass them on in ResultCodeExtended ----
    NAMED(kEvery, kPort, PD_OK, "done"),
    NAMED(kEvery, kPort, PD_E_OPEN, "the port could not be opened or configured"),
    NAMED(kEvery, kPort, PD_E_NOTOPEN, "the port is not open, or the service is not registered"),
    NAMED(kEvery, kPort, PD_E_PARAM, "a required argument is missing"),
    NAMED(kEvery, kPort, PD_E_NOPORT, "the port does not exist or its settings are out of range"),
    NAMED(kEvery, kPort, PD_E_INUSE, "the port is held elsewhere"),
    NAMED(kEvery, kPort, PD_E_BUSY, "close refused: output still queued or being written"),
    NAMED(kEvery, kPort, PD_E_NOPOWER, "output refused: the device is off or not ready"),
    NAMED(kEvery, kPortPower, PD_PS_ONLINE, "connected and ready"),
    NAMED(kEvery, kPortPower, PD_PS_OFFLINE, "connected, not ready"),
    NAMED(kEvery, kPortPower, PD_PS_OFF, "port or device gone"),
    NAMED(kEvery, kPortPower, PD_PS_OFFOFFLINE, "off or offline, not told apart"),
};

#undef NAMED
#undef STREAM2

// A class given by the caller matches an entry of every class, and an entry of its own.
bool ClassMatches(const CodeName& n, std::string_view deviceClass) {
    // Example: an entry of "POSPrinter" matches "posprinter" but not "MICR". An entry of ""
    // matches any class, including "" and names not in kClasses.
    return n.deviceClass.empty() || plat::EqualsNoCase(n.deviceClass, deviceClass);
}

// The first name of `value` in `context` for deviceClass; "" when none.
std::string_view Find(std::string_view context, std::string_view deviceClass, long value) {
    // An entry with an empty name is passed over and the scan continues, so a later named entry of
    // the same value can still answer.
    for (const CodeName& n : kNames) {
        if (n.value == value && plat::EqualsNoCase(n.context, context) &&
            ClassMatches(n, deviceClass) && !n.name.empty())
            return n.name;
    }
    // Empty view when no entry fits; callers test it with empty().
    return {};
}

}  // namespace

// Passes the empty class, so only the common ResultCode entries can answer.
std::string_view ResultCodeName(long resultCode) {
    return Find(kResult, kEvery, resultCode);
}

// Example on "MICR": with ResultCode OPOS_E_EXTENDED, a value equal to OPOS_EMICR_NOCHECK gets
// that name. Under OPOS_E_FAILURE the class step is skipped, so the same number is named only if a
// package code or port driver result shares it. The class also filters the package step, so a
// package code of one class is named only on that class.
std::string_view ExtendedCodeName(std::string_view deviceClass, long resultCode, long extended) {
    // Zero gives "" before any step, so no context can name it, whichever constant has that value;
    // a success ResultCode gives "" whatever extended holds.
    if (resultCode == OPOS_SUCCESS || extended == 0) return {};
    std::string_view name;
    if (resultCode == OPOS_E_EXTENDED) name = Find(kExtended, deviceClass, extended);
    // Reached under OPOS_E_EXTENDED as well when the class codes had no name. The port step comes
    // last, so a package code wins over a port result of the same number.
    if (name.empty()) name = Find(kPackage, deviceClass, extended);
    if (name.empty()) name = Find(kPort, deviceClass, extended);
    return name;
}

// Power statuses are common entries and match any class; class statuses such as the printer's need
// their class. The second-stream entries are nameless, so Find passes over them.
std::string_view StatusUpdateName(std::string_view deviceClass, long status) {
    return Find(kStatus, deviceClass, status);
}

// A number named as a ResultCode keeps that name even if an open result shares it; only unnamed
// numbers fall through to the open results.
std::string_view OpenResultName(long resultCode) {
    std::string_view name = ResultCodeName(resultCode);
    return name.empty() ? Find(kOpen, kEvery, resultCode) : name;
}

// This context holds only common entries, and the empty class lets only those match;
// ErrorResponseName works the same way.
std::string_view ErrorLocusName(long locus) {
    return Find(kLocus, kEvery, locus);
}

std::string_view ErrorResponseName(long response) {
    return Find(kResponse, kEvery, response);
}

// Example: ("POSPrinter", "mapmode", PTR_MM_TWIPS) finds the MapMode entry, since contexts ignore
// case. ("POSPrinter", "StatusUpdateEvent", x) gives "" even though entries exist under that
// context. ("Keylock", "KeyPosition", LOCK_KP_NORM) gives its name.
std::string_view PropertyValueName(std::string_view deviceClass, std::string_view property,
                                   long value) {
    // Contexts that are no number properties: event arguments, and ResultCodeExtended,
    // whose names depend on ResultCode. The others that are no property have spaces.
    for (std::string_view notProperty : {kStatus, kLocus, kResponse, kPackage})
        if (plat::EqualsNoCase(property, notProperty)) return {};
    // An empty property is turned away before the scan; no context in the table is empty, so it
    // could not match anyway.
    if (property.empty() || property.find(' ') != std::string_view::npos) return {};
    // The property name becomes the context and the class narrows it as in StatusUpdateName. A
    // printer property asked of "LineDisplay" gives "" unless a display entry shares that context
    // and value.
    return Find(property, deviceClass, value);
}

// Built once, on the first call, as a copy of the table in its order. Initialization of a
// function-local static is thread-safe in C++11, and the returned reference stays valid for the
// rest of the program. Nameless entries are included.
const std::vector<CodeName>& AllNames() {
    static const std::vector<CodeName> all(std::begin(kNames), std::end(kNames));
    return all;
}

// Unlike Find, this ignores the context and keeps nameless entries, so one number can yield
// entries of several contexts. An empty class skips the class test and returns entries of every
// class.
std::vector<CodeName> NamesOf(long number, std::string_view deviceClass) {
    std::vector<CodeName> out;
    for (const CodeName& n : kNames) {
        // A non-empty class found in no entry, such as a misspelling, leaves only the common
        // entries.
        if (n.value == number && (deviceClass.empty() || ClassMatches(n, deviceClass)))
            out.push_back(n);
    }
    return out;
}

// Example: "msr" returns "MSR", the table's spelling; "" and unknown classes return an empty view.
std::string_view KnownDeviceClass(std::string_view deviceClass) {
    for (std::string_view c : kClasses)
        if (plat::EqualsNoCase(c, deviceClass)) return c;
    return {};
}

namespace {

// One HRESULT constant and the short text DescribeHresult prints beside it.
struct HresultText {
    HRESULT hr;
    const char* text;
};
// Scanned front to back by DescribeHresult; a value not listed here gets a generic text instead.
constexpr HresultText kHresults[] = {
    {S_OK, "success"},
    {S_FALSE, "false"},
    {E_NOTIMPL, "not implemented"},
    {E_NOINTERFACE, "no such interface"},
    {E_POINTER, "invalid pointer"},
    {E_FAIL, "unspecified failure"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "invalid argument"},
    {E_ACCESSDENIED, "access denied"},
    {DISP_E_MEMBERNOTFOUND, "member not found"},
    {DISP_E_PARAMNOTFOUND, "parameter not found"},
    {DISP_E_TYPEMISMATCH, "type mismatch"},
    {DISP_E_UNKNOWNNAME, "unknown name"},
    {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
    {CTL_E_SETNOTSUPPORTED, "property is read-only"},
    {CTL_E_GETNOTSUPPORTED, "property is write-only"},
    {CLASS_E_CLASSNOTAVAILABLE, "the library does not serve this class"},
    {REGDB_E_READREGDB, "the class store cannot be read or names no library"},
    {REGDB_E_WRITEREGDB, "the class store cannot be written"},
    {REGDB_E_CLASSNOTREG, "class not registered"},
    {CO_E_CLASSSTRING, "the registered class id is not valid"},
    {CO_E_DLLNOTFOUND, "the library cannot be loaded"},
    {CO_E_ERRORINDLL, "the library has no class factory"},
    {RPC_E_WRONG_THREAD, "called on another thread than the one that owns the object"},
};

}  // namespace

// Formats the 32-bit pattern as 0x plus eight upper-case hex digits, then appends the table text
// or "(unknown error)". The cast to uint32_t keeps a negative failure code from printing
// sign-extended where long is wider than 32 bits, so -2147221164 prints as 0x80040154. The buffer
// holds those ten characters and the terminator.
std::string DescribeHresult(long hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(hr));
    for (const HresultText& t : kHresults) {
        if (t.hr == hr) return std::string(hex) + " (" + t.text + ")";
    }
    return std::string(hex) + " (unknown error)";
}

}  // namespace kavro
