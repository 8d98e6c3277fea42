// Small helpers of the control-line parsers (the printer's and the fronts').
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sim::control {

// The words of a line, split at white space.
inline std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// What follows the first `n` words of a line, without the white space around it.
inline std::string_view AfterWords(std::string_view line, size_t n) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    size_t pos = line.find_first_not_of(kSpace);
    for (size_t i = 0; i < n && pos != std::string_view::npos; ++i) {
        pos = line.find_first_of(kSpace, pos);
        if (pos != std::string_view::npos) pos = line.find_first_not_of(kSpace, pos);
    }
    if (pos == std::string_view::npos) return {};
    return line.substr(pos, line.find_last_not_of(kSpace) + 1 - pos);
}

inline std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Word i is the last word and names one of a pair ("on"/"off", ...): its value in *value.
inline bool Switch(const std::vector<std::string>& w, size_t i, const char* on, const char* off,
                   bool* value) {
    if (w.size() != i + 1) return false;
    const std::string v = Lower(w[i]);
    if (v == on) {
        *value = true;
    } else if (v == off) {
        *value = false;
    } else {
        return false;
    }
    return true;
}

inline std::string Usage(const char* text) {
    return std::string("error: usage: ") + text;
}

inline const char* OnOff(bool v) {
    return v ? "on" : "off";
}

// A decimal number of at most `digits` digits within min..max.
inline bool Number(const std::string& word, int min, int max, int* value, size_t digits = 6) {
    if (word.empty() || word.size() > digits ||
        word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int v = std::stoi(word);
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

}  // namespace sim::control
