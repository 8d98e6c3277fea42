// Announciator records from device entry text: never a crash, and a record that parses
// writes back to text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printer/model/announciator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto record = printer::ParseAnnounciator(text);
    if (!record) return 0;
    const auto again = printer::ParseAnnounciator(printer::FormatAnnounciator(*record));
    if (!again || printer::FormatAnnounciator(*again) != printer::FormatAnnounciator(*record))
        std::abort();
    return 0;
}
