// The sheet's pages: what each shows, the rules of its controls and what it writes.
#include "printer/setup/pages.h"

#include <algorithm>

#include "include/opos.h"
#include "platform/ui/ui.h"

namespace printer::setup {

namespace {

// How long the firmware page waits for its own claim, both when reading and when writing the paper
// width.
constexpr LONG kClaimTimeoutMs = 1000;
// One bit of the "Settings" word per box; Confirm ORs together the flags of the checked boxes.
constexpr DWORD kFlagAssumeComplete = 1, kFlagErrorIndependent = 2, kFlagCompatible = 4,
                kFlagReverseFeed = 8, kFlagLedBlink = 16;

const char kCommunicationError[] =
    "Communication Error.\nCheck printer status and port settings and try again.";

// Index i of each list matches stored pattern byte 0x30 + i: Show reads it that way and OnSelect
// writes it back, so "No Sound" is 0x34.
const std::vector<std::string> kPatterns = {"Ping-Pong", "Beep (800Hz)", "Beep (1200Hz)", "Buu-Buu",
                                            "No Sound"};
const std::vector<std::string> kLedPatterns = {"Blink (slow)", "Blink (fast)", "On", "Off"};
constexpr int kNoSound = 4;
constexpr int kLedOn = 2, kLedOff = 3;
// The only two colour bytes the page keeps; Show turns any other stored value into red.
constexpr uint8_t kColourRed = 0x31, kColourGreen = 0x30;

plat::Control Check(int id, const std::string& caption, bool enabled, bool checked) {
    plat::Control c;
    c.id = id;
    c.kind = plat::ControlKind::Check;
    c.caption = caption;
    c.enabled = enabled;
    c.checked = checked;
    return c;
}

plat::Control Radio(int id, const std::string& caption, bool enabled, bool checked) {
    plat::Control c = Check(id, caption, enabled, checked);
    c.kind = plat::ControlKind::Radio;
    return c;
}

plat::Control Label(int id, const std::string& caption) {
    plat::Control c;
    c.id = id;
    c.kind = plat::ControlKind::Label;
    c.caption = caption;
    return c;
}

plat::Control List(int id, const std::string& caption, std::vector<std::string> items,
                   int selection) {
    plat::Control c;
    c.id = id;
    c.kind = plat::ControlKind::List;
    c.caption = caption;
    c.items = std::move(items);
    c.selection = selection;
    return c;
}

// An edit field limited to digits, which is why the number rules only need to handle digits or
// nothing.
plat::Control Number(int id, const std::string& caption, const std::string& text, bool enabled) {
    plat::Control c;
    c.id = id;
    c.kind = plat::ControlKind::Edit;
    c.caption = caption;
    c.text = text;
    c.enabled = enabled;
    c.digitsOnly = true;
    return c;
}

}  // namespace

// ---- Settings ----

SettingsPage::SettingsPage(DeviceEntry& entry, PrinterOps& ops, const Inputs& in)
    : entry_(entry), ops_(ops), in_(in) {
    const DWORD s = in.settings;
    Box assume{kAssumeComplete, "Assume print complete when data sent", kFlagAssumeComplete};
    assume.enabled = true;
    assume.checked = (s & kFlagAssumeComplete) != 0;
    // With the process-ID completion the printer's errors never depend on the data.
    Box independent{kErrorIndependent, "Error condition independent of data transfer",
                    kFlagErrorIndependent};
    // With sync type 3 the box is forced on and disabled, so Confirm always writes this flag set.
    independent.enabled = !in.syncType3;
    independent.checked = in.syncType3 || (s & kFlagErrorIndependent) != 0;
    // The printer's own answer decides compatible mode when it gave one.
    Box compatible{kCompatible, "PX-A10 Compatible Mode", kFlagCompatible};
    // An answer of 0 (not asked) lets the user choose and starts from the stored bit; 1 forces the
    // box on and 2 forces it off, both disabled.
    if (in.compatible) {
        compatible.enabled = in.compatibleAnswer == 0;
        compatible.checked =
            in.compatibleAnswer == 1 || (in.compatibleAnswer == 0 && (s & kFlagCompatible) != 0);
    }
    Box reverse{kReverseFeed, "Reverse feed slip remove", kFlagReverseFeed};
    reverse.enabled = in.reverseFeed;
    // A printer without the feature gets the box unchecked, so Confirm clears a flag that may have
    // been stored earlier.
    reverse.checked = in.reverseFeed && (s & kFlagReverseFeed) != 0;
    Box blink{kLedBlink, "LED Blink with BeginInsertion", kFlagLedBlink};
    blink.enabled = in.ledBlink;
    blink.checked = in.ledBlink && (s & kFlagLedBlink) != 0;
    boxes_ = {assume, independent, compatible, reverse, blink};
}

std::vector<plat::Control> SettingsPage::Controls() const {
    std::vector<plat::Control> out;
    for (const Box& b : boxes_) out.push_back(Check(b.id, b.caption, b.enabled, b.checked));
    return out;
}

void SettingsPage::OnClick(int id) {
    // Disabled boxes ignore clicks and keep their forced state.
    for (Box& b : boxes_)
        if (b.id == id && b.enabled) b.checked = !b.checked;
}

void SettingsPage::Confirm() {
    // The word is rebuilt from the five boxes alone, so any other bit of the old word is dropped.
    // It is written to the entry first, then handed to the open service.
    DWORD settings = 0;
    for (const Box& b : boxes_)
        if (b.checked) settings |= b.flag;
    entry_.WriteDword("Settings", settings);
    ops_.SetSettingsWord(settings);
}

// ---- Firmware Settings ----

void FirmwarePage::Init() {
    LONG mm = 0;
    ClaimScope claim(ops_, kClaimTimeoutMs);
    // Claim failure and a failed read both leave the box unchecked. The claim, if taken here, is
    // released when Init returns.
    const bool known = claim.Result() == 0 && ops_.PaperWidth(&mm) == 0;
    enabled_ = true;
    checked_ = known && mm == 58;
    // Remembers what the printer holds, so that Confirm writes only a real change.
    written_ = checked_;
}

std::vector<plat::Control> FirmwarePage::Controls() const {
    return {Check(kWidth58, "58mm Width Receipt Paper", enabled_, checked_)};
}

void FirmwarePage::OnClick(int id) {
    if (id == kWidth58 && enabled_) checked_ = !checked_;
}

void FirmwarePage::Confirm() {
    if (!enabled_ || checked_ == written_) return;
    LONG rc = 0;
    {
        ClaimScope claim(ops_, kClaimTimeoutMs);
        rc = claim.Result();
        if (rc == 0) rc = ops_.WritePaperWidth(checked_ ? 58 : 80);
    }
    // On failure written_ is left unchanged, so a later Confirm tries the write again.
    if (rc != 0) {
        MessageBox(0, kCommunicationError, kBoxCaption, MB_OK);
        return;
    }
    written_ = checked_;
}

// ---- Announciator ----

LONG AnnounciatorPage::Load() {
    records_ = LoadAnnounciatorRecords(entry_);
    current_ = 0;
    // current_ is reset so that Show and the handlers never index past a shorter list.
    return records_.empty() ? OPOS_E_ILLEGAL : OPOS_SUCCESS;
}

void AnnounciatorPage::Init() {
    if (!records_.empty()) Show(0);
}

void AnnounciatorPage::Show(int index) {
    current_ = index;
    // index must be in range: OnSelect checks it, and Init passes 0 only when records exist.
    AnnounciatorRecord& r = records_[static_cast<size_t>(index)];
    // Out-of-range bytes are shown at the nearest end: 0x3A gives 10, shown as 4 "No Sound". The
    // record keeps its byte until the user picks a pattern.
    patternShown_ = std::clamp(r.buzzerPattern - 0x30, 0, static_cast<int>(kPatterns.size()) - 1);
    // The record itself is changed, so Confirm writes red for a colour that was neither value.
    if (r.ledColour != kColourGreen) r.ledColour = kColourRed;
    ledShown_ = std::clamp(r.ledPattern - 0x30, 0, static_cast<int>(kLedPatterns.size()) - 1);
    repetitions_ = RepetitionsText(r.buzzerRepeats);
    // Stored units are tenths of a second: 2 is shown as "200".
    repeatTime_ = std::to_string(r.buzzerTime * 100);
    ledRepetitions_ = std::to_string(r.ledRepeats);
    ledTime_ = std::to_string(r.ledTime * 100);
}

std::vector<plat::Control> AnnounciatorPage::Controls() const {
    std::vector<std::string> names;
    for (const AnnounciatorRecord& r : records_) names.push_back(r.name);
    const bool have = !records_.empty();
    // The buzzer fields are disabled for "No Sound" and the colour buttons for "Off". The LED
    // number fields are enabled only for the two blink patterns.
    const bool buzzer = have && patternShown_ != kNoSound;
    const bool colour = have && ledShown_ != kLedOff;
    const bool blink = have && ledShown_ != kLedOn && ledShown_ != kLedOff;
    const bool red = have && records_[static_cast<size_t>(current_)].ledColour == kColourRed;

    return {
        List(kErrorType, "Error Type", names, have ? current_ : -1),
        List(kPattern, "Pattern", kPatterns, have ? patternShown_ : -1),
        Number(kRepetitions, "Repetitions", repetitions_, buzzer),
        Number(kRepeatTime, "Repeat Time", repeatTime_, buzzer),
        Radio(kRed, "Red", colour, red),
        Radio(kGreen, "Green", colour, have && !red),
        List(kLed, "LED", kLedPatterns, have ? ledShown_ : -1),
        Number(kLedRepetitions, "LED Repetitions", ledRepetitions_, blink),
        Number(kLedTime, "LED Time", ledTime_, blink),
    };
}

void AnnounciatorPage::OnClick(int id) {
    if (records_.empty()) return;
    AnnounciatorRecord& r = records_[static_cast<size_t>(current_)];
    if (id == kRed) r.ledColour = kColourRed;
    if (id == kGreen) r.ledColour = kColourGreen;
}

void AnnounciatorPage::OnSelect(int id, int index) {
    if (records_.empty()) return;
    AnnounciatorRecord& r = records_[static_cast<size_t>(current_)];
    switch (id) {
        case kErrorType:
            // Edits to the record left behind stay in records_ and are written by Confirm.
            if (index >= 0 && static_cast<size_t>(index) < records_.size()) Show(index);
            break;
        case kPattern:
            if (index < 0 || index >= static_cast<int>(kPatterns.size())) return;
            patternShown_ = index;
            r.buzzerPattern = static_cast<uint8_t>(0x30 + index);
            break;
        case kLed:
            if (index < 0 || index >= static_cast<int>(kLedPatterns.size())) return;
            ledShown_ = index;
            r.ledPattern = static_cast<uint8_t>(0x30 + index);
            break;
    }
}

void AnnounciatorPage::OnEdit(int id, const std::string& text) {
    if (records_.empty()) return;
    AnnounciatorRecord& r = records_[static_cast<size_t>(current_)];
    switch (id) {
        case kRepetitions:
            // Each field is redrawn from the stored value, so the user sees the rule applied. "99"
            // is shown as "INFINITE", and a time of "150" as "100".
            r.buzzerRepeats = RepetitionsFromText(text);
            repetitions_ = RepetitionsText(r.buzzerRepeats);
            break;
        case kRepeatTime:
            r.buzzerTime = TimeUnitsFromText(text);
            repeatTime_ = std::to_string(r.buzzerTime * 100);
            break;
        case kLedRepetitions:
            r.ledRepeats = LedRepetitionsFromText(text);
            ledRepetitions_ = std::to_string(r.ledRepeats);
            break;
        case kLedTime:
            r.ledTime = TimeUnitsFromText(text);
            ledTime_ = std::to_string(r.ledTime * 100);
            break;
    }
}

void AnnounciatorPage::Confirm() {
    // Every record is written back, changed or not, as Announciator0 up to the count loaded.
    for (size_t n = 0; n < records_.size(); ++n)
        entry_.WriteString(AnnounciatorValueName(static_cast<int>(n)),
                           FormatAnnounciator(records_[n]));
}

// ---- Options ----

bool OptionsPage::Load() {
    options_ = entry_.Dword("Options").value_or(0);
    // A missing or zero "Options" value makes Load report false.
    return options_ != 0;
}

void OptionsPage::Init() {
    const int bit = Bit();
    // A negative Bit() means there is no bit to read, and the box starts unchecked.
    checked_ = bit >= 0 && ((entry_.Dword("CapReceipt").value_or(0) >> bit) & 1u) != 0;
}

std::vector<plat::Control> OptionsPage::Controls() const {
    const char* caption = options_ == 1   ? "&Receipt Near End Sensor"
                          : options_ == 2 ? "&Stamp"
                                          : "";
    return {Label(kText, "Please check the check box, if the option is installed."),
            Check(kInstalled, caption, true, checked_)};
}

void OptionsPage::OnClick(int id) {
    if (id == kInstalled) checked_ = !checked_;
}

void OptionsPage::Confirm() {
    const int bit = Bit();
    if (bit < 0) return;
    // The value as it is now: only this one bit changes.
    const DWORD cap = entry_.Dword("CapReceipt").value_or(0);
    const DWORD mask = 1u << bit;
    entry_.WriteDword("CapReceipt", checked_ ? (cap | mask) : (cap & ~mask));
}

// ---- Bitmap ----

std::vector<std::string> FlashLogoArguments(const DeviceEntry& entry, const std::string& program) {
    // The numbers as the service reads them: signed 32-bit.
    auto number = [&](const char* name) {
        // Read as signed, a stored 0xFFFFFFFF becomes "-1"; a missing value becomes "0".
        return std::to_string(static_cast<LONG>(entry.Dword(name).value_or(0)));
    };
    // Argument order: program, BmpFMemSize, DeviceID, DeviceName, Port. A missing string is passed
    // as an empty argument, not left out.
    return {program, number("BmpFMemSize"), number("DeviceID"),
            entry.String("DeviceName").value_or(""), entry.String("Port").value_or("")};
}

std::vector<plat::Control> BitmapPage::Controls() const {
    plat::Control yes;
    yes.id = kYes;
    yes.kind = plat::ControlKind::Button;
    yes.caption = "&Yes";
    return {Label(kText, "Would you like to save bitmap on the flash memory?"), yes};
}

void BitmapPage::OnClick(int id) {
    if (id != kYes) return;
    // A successful start returns 0, which has no text, so no box appears; the same holds for an
    // error with no message.
    const std::string text = SpawnErrorText(spawner_.Spawn(FlashLogoArguments(entry_, program_)));
    if (!text.empty()) MessageBox(0, text, kBoxCaption, MB_OK);
}

}  // namespace printer::setup
