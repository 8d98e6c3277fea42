// The model profiles of config/models/ as device entries of a test's own.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testenv {

// The text of config/models/`file` with its entry renamed to `name` and `lines` (value
// lines such as "\"Port\"=\"LOOP:x\"\n") added to it.
inline std::string ModelProfile(const std::string& file, const std::string& name,
                                const std::string& lines = "") {
    std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/config/models/" + file);
    if (!in) throw std::runtime_error("no model profile " + file);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // The key line "[...\ServiceOPOS\POSPrinter\<entry>]": its last name is replaced.
    const size_t line = s.find("\n[");
    const size_t end = s.find(']', line);
    const size_t last = s.rfind('\\', end);
    if (line == std::string::npos || end == std::string::npos || last < line)
        throw std::runtime_error("no device entry in " + file);
    s.replace(last + 1, end - last - 1, name);
    if (!s.empty() && s.back() != '\n') s += '\n';
    return s + lines;
}

}  // namespace testenv
