// Announciator records as the device settings sheet and the printer service use them:
// loading them from a device entry, the initialisation commands they give, the direct
// buzzer and LED commands, and the rules of the sheet's number fields.
//
// The record and its stored form ("name,cccc,bbbbbb,llllllll", two hex digits a byte;
// printer/model/announciator.h) are the model's: ParseAnnounciator reads one value strictly
// (exactly two hex digits for each of the nine bytes, nothing after them),
// FormatAnnounciator writes it back in lower-case hex with its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "printer/model/announciator.h"

namespace printer::setup {

class DeviceEntry;

using printer::AnnounciatorRecord;
using printer::FormatAnnounciator;
using printer::ParseAnnounciator;

// The name of the value of record n: "Announciator0".."Announciator3".
std::string AnnounciatorValueName(int n);

// "Announciator0".."3" of the entry, up to the first missing value; a value that does not
// parse discards every record (the result is then empty).
std::vector<AnnounciatorRecord> LoadAnnounciatorRecords(const DeviceEntry& entry);

// Appends each record's buzzer and LED commands to *out, in order. 0, or OPOS_E_ILLEGAL
// with nothing appended when there is no record.
LONG AppendAnnounciatorCommands(const std::vector<AnnounciatorRecord>& records, std::string* out);

// DirectIO 400 (buzzer), 401 (LED, first) and 402 (LED, second): the command for record
// `index` (0..3) with the repetitions and time in `text` ("count;ms"; empty for an LED
// command with index 2 or 3). 0 with *extended 0, or OPOS_E_ILLEGAL with *out empty and
// *extended 300001 (command), 300002 (index) or 300003 (text).
LONG BuildAnnounciatorCommand(LONG command, LONG index, const std::string& text, std::string* out,
                              LONG* extended);

// The sheet's number fields. Numbers are decimal digits only; longer ones saturate.
constexpr uint8_t kRepeatsInfinite = 255;
constexpr int kMaxRepeats = 63;
constexpr int kMinTimeMs = 100, kMaxTimeMs = 25500;

// Buzzer repetitions: above 63 (or no number at all) endless, below 1 one.
uint8_t RepetitionsFromText(std::string_view text);
std::string RepetitionsText(uint8_t repeats);  // "INFINITE" for 255, else the number
// A time in ms to 100 ms units: truncated to a multiple of 100, then 100..25500.
uint8_t TimeUnitsFromText(std::string_view text);
// LED repetitions: 1..63.
uint8_t LedRepetitionsFromText(std::string_view text);

}  // namespace printer::setup
