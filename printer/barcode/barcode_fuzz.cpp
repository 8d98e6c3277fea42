// Any barcode call (QR codes included) on any station geometry: the builder must not crash or read
// past the data, and its answer must hold together: a refusal has no bytes and a known code; a
// success is a symbol that fits the line, its data sent whole (terminated or counted, its
// length in the count byte), and its module width within the class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/barcode/barcode.h"

namespace {

using namespace printer;

int32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

// Input: 24 bytes of call and model (symbology, height, width, alignment, line width as
// small or full numbers; densities, mode, options, text position), then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 24;
    if (size < kHead) return 0;
    static const LONG kDensities[] = {180, 360, 80, 75, 203, 0, 1, 0x7FFFFFFF};
    static const LONG kSymbologies[] = {PTR_BCS_UPCA,   PTR_BCS_UPCE,   PTR_BCS_EAN8,
                                        PTR_BCS_EAN13,  PTR_BCS_ITF,    PTR_BCS_Codabar,
                                        PTR_BCS_Code39, PTR_BCS_Code93, PTR_BCS_Code128,
                                        PTR_BCS_QRCODE, PTR_BCS_PDF417, 0};
    const uint8_t flags = data[0];

    ModelData model;
    model.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
    model.caps[PIDXPtr_CapSlpPresent - PIDXPtr_FirstCap] = flags & 1;
    model.capPtrElse = (flags & 2 ? kElseAlignment : 0) | (flags & 4 ? kElseMarginReset : 0);
    for (int s : {kReceipt, kSlip}) {
        StationTable& t = model.table[s];
        t.dpiH = kDensities[data[1] & 7];
        t.dpiV = kDensities[(data[1] >> 3) & 7];
        t.basePitchH = static_cast<LONG>(data[2]) * 4;
        t.barCodeMode = data[3] & 3;
        t.qrCode = (data[1] >> 6) | ((data[0] >> 7) << 2);  // 5..7 are no level
    }

    BarcodeRequest rq;
    rq.station = flags & 8 ? PTR_S_SLIP : flags & 16 ? PTR_S_JOURNAL : PTR_S_RECEIPT;
    rq.sideways = flags & 32;
    rq.symbology = (data[4] & 0x80) ? Read32(data + 4) : kSymbologies[data[4] % 12];
    // The numbers: negative PTR_BC_* values, small dot counts, or any 32-bit value.
    rq.height = Read32(data + 8) % 1024;
    rq.width = Read32(data + 12) % 4096;
    rq.alignment = data[3] & 4 ? Read32(data + 16) : -(Read32(data + 16) & 7);
    rq.textPosition = data[3] & 8 ? Read32(data + 20) : -11 - (data[20] & 3);
    rq.lineDots = (data[3] & 0x30) == 0x30 ? Read32(data + 16) : 200 + data[21] * 8;
    rq.settingsSelect = flags & 64 ? std::string("\x1b\x63\x31\x02") : std::string();
    // The data straight from the fuzzer's buffer, so that a read past it is caught.
    rq.data = std::string_view(reinterpret_cast<const char*>(data + kHead), size - kHead);

    const BarcodeResult r = BuildBarcode(model, rq);
    if (!r.ok()) {
        Check(r.rc == OPOS_E_ILLEGAL && r.bytes.empty());
        Check(r.rcx == KAVRO_E_ARG1 || r.rcx == KAVRO_E_ARG2 || r.rcx == KAVRO_E_ARG3 ||
              r.rcx == KAVRO_E_ARG4 || r.rcx == KAVRO_E_ARG5 || r.rcx == KAVRO_E_ARG6 ||
              r.rcx == KAVRO_E_ARG7 || r.rcx == KAVRO_E_NOTSUPPORTED ||
              r.rcx == KAVRO_E_NOSTATION || r.rcx == KAVRO_E_CONFIG);
        return 0;
    }
    Check(r.width > 0 && r.width <= rq.lineDots);
    // The data goes out whole at the end of the symbol command, the alignment's reset after.
    const std::string reset = rq.alignment > 0 ? std::string("\x1d\x4c\x00\x00", 4)
                              : rq.alignment == PTR_BC_CENTER || rq.alignment == PTR_BC_RIGHT
                                  ? std::string("\x1b\x61\x00", 3)
                                  : std::string();
    const std::string d(rq.data);
    const std::string& b = r.bytes;
    if (rq.symbology == PTR_BCS_QRCODE) {
        // The data stored (its length in two bytes), then printed.
        Check(r.module >= 1 && r.module <= 16);
        const size_t n = d.size() + 3;
        const std::string tail = std::string("\x1d\x28\x6b", 3) + static_cast<char>(n & 0xFF) +
                                 static_cast<char>(n >> 8) + "\x31\x50\x30" + d +
                                 std::string("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8) + reset;
        Check(b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0);
        return 0;
    }
    const ModuleRange range = ModuleWidths(ClassOfDensity(model.table[kReceipt].dpiH));
    Check(r.module >= range.first && r.module <= range.last);
    const bool terminated = model.table[kReceipt].barCodeMode == 1;
    const std::string tail = d + (terminated ? std::string(1, '\0') : std::string()) + reset;
    Check(b.size() >= tail.size() + 4 && b.compare(b.size() - tail.size(), tail.size(), tail) == 0);
    const size_t at = b.size() - tail.size() - (terminated ? 3 : 4);
    Check(b[at] == 0x1D && b[at + 1] == 0x6B);
    if (!terminated) Check(static_cast<uint8_t>(b[at + 3]) == d.size());
    return 0;
}
