// The service's own fixed commands and the rules around sending them: the printer's
// initialisation, the completion request of each synchronisation type with its job
// numbers, the recovery command, the time a block may take on the line, and the commands
// the PX-B30/PX-B31 models do not take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "printer/model/model_data.h"

namespace printer {

// 1B 64 01: print and feed one line (ends a station's open line).
inline const std::string kFeedOneLine("\x1b\x64\x01", 3);

// 10 14 08 01 03 14 01 06 02 08: the printer drops what it holds and takes data again.
const std::string& RecoveryCommand();

// The initialisation: 00 00 1B 3D 01 10 05 03, 1B 40 (not while recovering from a power
// loss), 1B 63 34 FC (the parallel build adds 1B 63 33 0C), then the model's parts
// (custom status, automatic status, second stream, alignment, margin, slip, font, eject
// direction, the announciator settings).
std::string InitCommand(const ModelData& model, DWORD settings, bool recovering,
                        bool parallelBuild);
// The buzzer and LED settings of each announciator record, for the initialisation.
std::string AnnounciatorCommands(const std::vector<AnnounciatorRecord>& records);

// Job numbers of synchronisation type 3: four upper-case hex digits, 1..65535 (0000 is
// never used, so a number always follows the one before it).
constexpr unsigned kMaxJobNumber = 0xFFFF;
unsigned NextJobNumber(unsigned n);
std::string JobNumberText(unsigned n);
// Exactly four hex digits of a number 1..65535; false for anything else ("SYNC" included).
bool ParseJobNumber(std::string_view text, unsigned* n);
constexpr const char* kSyncJobId = "SYNC";

// The completion request of a synchronisation type: 1D 72 01 (1), 1B 76 (2),
// 1D 28 48 06 00 30 30 + the four characters of `id` (3); none for 0.
std::string CompletionRequest(DWORD syncType, std::string_view id);

// The longest a block of `length` bytes may take on the line, in ms: with "OutputBuf"
// above 64, length x 24000 / min(line speed, 38400) + 15000, else length x 50 + 5000.
uint64_t TransmissionBudgetMs(uint64_t length, DWORD outputBuf, DWORD lineSpeed);

// Generated command bytes without the commands the PX-B30/PX-B31 models do not take:
// 1C 21 n, 1C 2D n, 1B 63 31 n, 1B 33 n, 1B 55 n, 1D 62 n, 1D 50 x y, 1B 4A n. Only for
// bytes the service made itself: print data and images keep every byte.
std::string StripForTwoFeedModel(std::string_view generated);

}  // namespace printer
