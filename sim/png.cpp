/*
 * Holds pictures as packed RGB bytes, three per pixel row after row, and moves them to and from
 * PNG files through libpng's simplified API. The constructor clamps negative sizes to zero and
 * paints the whole area through Fill. WritePng checks that the buffer matches the size, writes to
 * `path` plus ".tmp" and renames that over `path`. ReadPng has libpng convert any PNG to 8-bit
 * RGB.
 */
#include "sim/png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

Picture::Picture(int w, int h, uint32_t color) : width(std::max(w, 0)), height(std::max(h, 0)) {
    rgb.resize(static_cast<size_t>(width) * height * 3);
    Fill(0, 0, width, height, color);
}

void Picture::Fill(int x, int y, int w, int h, uint32_t color) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Clipping example: x = -2, w = 5 on a width of 10 gives x0 = 0 and x1 = 3, so columns 0 to 2
    // are painted.
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = rgb.data() + (static_cast<size_t>(row) * width + x0) * 3;
        for (int col = x0; col < x1; ++col) {
            *p++ = static_cast<uint8_t>(color >> 16);
            *p++ = static_cast<uint8_t>(color >> 8);
            *p++ = static_cast<uint8_t>(color);
        }
    }
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
    // Also refuses a picture whose rgb size is out of step with its width and height, which would
    // otherwise make libpng read past the buffer.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        *error = "empty picture";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const std::string temporary = path + ".tmp";
    // A row stride of 0 tells libpng the rows are packed with no padding (width × 3 bytes).
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, picture.rgb.data(), 0, nullptr)) {
        *error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        // Removes the partly written temporary file so that a failed write leaves no ".tmp" file
        // behind.
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sim

namespace sim {

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which sizes the buffer by this format's three channels.
    image.format = PNG_FORMAT_RGB;
    Picture p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        *error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *picture = std::move(p);
    return true;
}

}  // namespace sim
