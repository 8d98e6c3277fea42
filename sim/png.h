// Pictures of the simulator (the display's face, later the paper) written as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// An RGB picture, row after row, three bytes a pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Picture() = default;
    Picture(int w, int h, uint32_t color);
    void Fill(int x, int y, int w, int h, uint32_t color);  // clipped to the picture
};

// Writes the picture to `path` (through a temporary file and a rename, so that a reader
// never sees half a picture); false with *error when it cannot.
bool WritePng(const std::string& path, const Picture& picture, std::string* error);
// Reads a PNG file as an RGB picture; false with *error when it cannot.
bool ReadPng(const std::string& path, Picture* picture, std::string* error);

}  // namespace sim
