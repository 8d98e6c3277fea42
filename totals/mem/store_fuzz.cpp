// Any window and any journal: opening (recovery and the window check) and every method
// must end without a crash, a hang or an access outside the window, and a compaction
// that succeeds must leave a sound window.
//
// Input: a byte of flags (bits 0-1: the journal planted, none, SYSTEM.TOT, FILE3.TOT or
// DEVICE.TOT; bit 2: the signature spoiled), a byte giving the journal's length, the
// journal, then patches of three bytes (a 16-bit offset in the window, a byte to put
// there) to a window that holds a few files.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "totals/common/power_loss_fs.h"
#include "totals/mem/check.h"
#include "totals/mem/store.h"

namespace {

using totals::window::Handle;
using totals::window::InWindow;

// The window and its port in memory.
class MemoryWindow final : public totals::window::WindowAccess {
  public:
    explicit MemoryWindow(std::string image) : image_(std::move(image)) {}
    int UioMapMemory(Handle* w, uint32_t address, uint32_t size) override {
        if (address != totals::window::kFirstAddress || size != totals::window::kWindowSize)
            return 2;
        *w = 1;
        return 0;
    }
    int UioUnMapMemory(Handle) override { return 0; }
    int UioPeekByte(Handle w, uint32_t off, uint8_t* v) override {
        if (w != 1 || !InWindow(off, 1)) abort();
        *v = static_cast<uint8_t>(image_[off]);
        return 0;
    }
    int UioPokeByte(Handle w, uint32_t off, uint8_t v) override {
        if (w != 1 || !InWindow(off, 1)) abort();
        image_[off] = static_cast<char>(v);
        return 0;
    }
    int UioPeekDword(Handle w, uint32_t index, uint32_t* v) override {
        if (w != 1 || !InWindow(uint64_t{index} * 4, 4)) abort();
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= uint32_t{static_cast<uint8_t>(image_[index * 4 + i])} << (8 * i);
        return 0;
    }
    int UioPokeDword(Handle w, uint32_t index, uint32_t v) override {
        if (w != 1 || !InWindow(uint64_t{index} * 4, 4)) abort();
        for (int i = 0; i < 4; ++i)
            image_[index * 4 + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return 0;
    }
    int UioInpByte(uint16_t, uint8_t* v) override {
        *v = port_;
        return 0;
    }
    int UioOutpByte(uint16_t, uint8_t v) override {
        port_ = v;
        return 0;
    }
    const std::string& image() const { return image_; }

  private:
    std::string image_;
    uint8_t port_ = 0x41;
};

// A window with four files, one of them freed, so chains and the free list have several
// blocks to spoil.
std::string BaseImage() {
    static const std::string image = [] {
        totals::PowerLossFs fs;
        MemoryWindow w(std::string(totals::mem::kWindowBytes, '\0'));
        totals::mem::Store s(&fs, &w, "/j/", 1);
        bool alone = false;
        std::vector<totals::mem::RecoveryEvent> events;
        if (!s.EnablePort().ok() || !s.Attach(&alone).ok() ||
            !s.Recover(std::nullopt, &events).ok())
            abort();
        uint32_t h = 0;
        for (int i = 0; i < 4; ++i) {
            if (!s.Create("F" + std::to_string(i), 40 + 30 * i, false, &h).ok()) abort();
            if (!s.SetAll(h, static_cast<uint8_t>('a' + i)).ok()) abort();
        }
        if (!s.Delete("F1", [](uint32_t) { return totals::Result{}; }).ok()) abort();
        if (!s.Create("BIG", 100, false, &h).ok()) abort();
        return w.image();
    }();
    return image;
}

void Put(totals::TotalsFs& fs, const std::string& path, std::string_view bytes) {
    const int fd = fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (!bytes.empty()) fs.Pwrite(fd, bytes.data(), bytes.size(), 0);
    fs.Close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const int flags = data[0];
    const std::string_view journal = in.substr(2, std::min<size_t>(data[1], size - 2));
    const std::string_view patches = in.substr(2 + journal.size());

    std::string image = BaseImage();
    for (size_t at = 0; at + 3 <= patches.size(); at += 3) {
        const size_t offset =
            (static_cast<uint8_t>(patches[at]) | static_cast<uint8_t>(patches[at + 1]) << 8) %
            totals::mem::kWindowBytes;
        image[offset] = patches[at + 2];
    }
    if (flags & 4) image[totals::mem::kSignatureAt] ^= 1;
    MemoryWindow w(image);
    totals::PowerLossFs fs;
    if (fs.Mkdir("/j", 0755) != 0) abort();
    static const char* const kJournals[] = {nullptr, "/j/SYSTEM.TOT", "/j/FILE3.TOT",
                                            "/j/DEVICE.TOT"};
    if (const char* name = kJournals[flags & 3]) Put(fs, name, journal);

    totals::mem::Store s(&fs, &w, "/j/", 2);
    bool alone = false;
    std::vector<totals::mem::RecoveryEvent> events;
    if (!s.EnablePort().ok() || !s.Attach(&alone).ok()) abort();
    if (!s.Recover(std::string("abc"), &events).ok()) return 0;

    totals::mem::Directory d;
    if (s.Snapshot(&d).ok()) {
        for (int i = 0; i < d.Count(); ++i) {
            const uint32_t h = d.files[i].handle;
            std::string out;
            s.Read(h, 0, d.files[i].size, &out);
            s.Write(h, 1, "xyz");
            s.SetAll(h, 0x33);
            s.Rename(h, "R" + std::to_string(i));
        }
    }
    uint32_t h = 0;
    s.Create("NEW", 77, false, &h);
    s.Delete("R0", [](uint32_t) { return totals::Result{}; });
    s.SetBackup(true);
    s.Create("J", 5, false, &h);
    std::string back;
    s.HealthWrite(
        "fuzz", [](const std::string&) { return true; }, &back);
    if (s.Compact().ok()) {
        const totals::mem::ImageCheck c = totals::mem::CheckImage(w.image());
        if (!c.ok() || !c.countExact()) abort();
    }
    return 0;
}
