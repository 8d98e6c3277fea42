// Ranges of one mapped window through the eight access calls: a range goes byte by byte
// up to the next offset divisible by 4, then by whole dwords, then byte by byte, and the
// first failed call ends it. Answers 0 or the extended code of the failure (40003 for a
// read, 40004 for a write); a range outside the window is refused before any access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "totals/mem/layout.h"
#include "totals/window/window.h"

namespace totals::mem {

class WindowIo {
  public:
    WindowIo(totals::window::WindowAccess* access, totals::window::Handle handle)
        : access_(access), handle_(handle) {}

    int Read(uint32_t offset, uint32_t count, std::string* out) const;
    int Write(uint32_t offset, std::string_view bytes) const;
    // A fill writes dwords whose four bytes all hold the value.
    int Fill(uint32_t offset, uint32_t count, uint8_t value) const;
    int ReadHeader(uint32_t offset, Header* out) const;
    int Store(const Pair& p) const;
    // A reader of block headers for the plans.
    HeaderReader Headers() const {
        return [this](uint32_t offset, Header* h) { return ReadHeader(offset, h); };
    }

  private:
    totals::window::WindowAccess* access_;
    totals::window::Handle handle_;
};

}  // namespace totals::mem
