// PrintBitmap and SetBitmap: a BMP file converted for a station (printer/bitimage) and
// printed at once, or kept under a number for ESC|#B in print data.
//
// A bitmap takes the ways of a barcode: onto the station's sideways page, into an open
// transaction, queued, or sent now; upside down the jobs' prefix turns the printer and the
// bands come in reverse order.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/commands.h"
#include "printer/translate/units.h"

namespace {

bool BitmapStation(LONG station) {
    return station == PTR_S_RECEIPT || station == PTR_S_SLIP;
}

}  // namespace

CSoptrCtrl::Outcome CSoptrCtrl::BitmapArguments(int s, LONG width, LONG alignment,
                                                LONG widthExtended, LONG alignmentExtended,
                                                BitmapPlacement* out) const {
    const printer::StationTable& t = model_.table[s];
    const LONG mapMode = Number(PIDXPtr_MapMode);
    const LONG lineWidth =
        Number(s == printer::kSlip ? PIDXPtr_SlpLineWidth : PIDXPtr_RecLineWidth);
    if (width != PTR_BM_ASIS) {
        if (width < 1 || width > lineWidth) return {OPOS_E_ILLEGAL, widthExtended};
        out->width = std::min<LONG>(std::max<LONG>(printer::UnitsToDots(width, mapMode, t.dpiH), 1),
                                    lineWidthDots_[s]);
    }
    if (alignment == 0) alignment = PTR_BM_LEFT;
    if (alignment < 0 && alignment != PTR_BM_LEFT && alignment != PTR_BM_CENTER &&
        alignment != PTR_BM_RIGHT)
        return {OPOS_E_ILLEGAL, alignmentExtended};
    if ((alignment == PTR_BM_CENTER || alignment == PTR_BM_RIGHT) &&
        !model_.Option(printer::kElseAlignment))
        return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    if (alignment > 0 && !model_.Option(printer::kElseMarginReset))
        return {OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED};
    out->alignment = alignment > 0 ? printer::UnitsToDots(alignment, mapMode, t.dpiH) : alignment;
    return {};
}

// Loads and converts `fileName` for station `s` (SetBitmap's `number`, 0 for PrintBitmap):
// 109 / 0 for a missing file, 114 with 206 or 207 for a file that cannot be printed.
CSoptrCtrl::Outcome CSoptrCtrl::ConvertBitmapFile(int s, int number, const std::string& fileName,
                                                  const BitmapPlacement& at,
                                                  printer::PrinterBitmap* out) {
    bitmap::Image image;
    LONG rc = printer::LoadBitmap(fileName, &image);
    if (rc == 0) {
        printer::BitmapRequest rq;
        rq.station = s;
        rq.method = printer::ChooseBitmapMethod(model_, s, number, downloadSwitch_, rasterSwitch_);
        rq.width = at.width;
        rq.alignment = at.alignment;
        {
            plat::MutexLock g(printLock_);
            rq.letterQuality = print_.station[s].letterQuality;
        }
        rq.lineDots = lineWidthDots_[s];
        rq.twoColour = s == printer::kReceipt && model_.recBmpTwoColor != 0;
        // The definition selects its station for settings: 02 receipt, 04 slip (08 for a
        // validation slip), whatever the model's own select strings are.
        rq.downloadSelect =
            std::string("\x1b\x63\x31", 3) + static_cast<char>(s == printer::kReceipt  ? 0x02
                                                               : model_.SlipFullslip() ? 0x04
                                                                                       : 0x08);
        rc = printer::ConvertBitmap(image, model_.table[s], rq, out);
    }
    if (rc == printer::kBitmapNoFile) return {OPOS_E_NOEXIST, 0};
    if (rc != 0) return {OPOS_E_EXTENDED, rc};
    return {};
}

LONG CSoptrCtrl::PrintBitmap(LONG station, const std::string& fileName, LONG width,
                             LONG alignment) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (!BitmapStation(station)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    const int s = printer::StationIndex(station);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (!Cap(station == PTR_S_RECEIPT ? PIDXPtr_CapRecBitmap : PIDXPtr_CapSlpBitmap))
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    BitmapPlacement at;
    if (Outcome o = BitmapArguments(s, width, alignment, KAVRO_E_ARG3, KAVRO_E_ARG4, &at); !o.ok())
        return SetResult(o.rc, o.rcx);
    printer::PrinterBitmap bmp;
    if (Outcome o = ConvertBitmapFile(s, 0, fileName, at, &bmp); !o.ok())
        return SetResult(o.rc, o.rcx);

    // Between print calls the alignment is left (each call ends with it).
    const printer::RotationBuffer& rb = rotation_[s];
    const std::string bytes = printer::BitmapPrintCommands(
        bmp, model_.table[s], rb.rotation, 0, stationSelect_[s][1], tm_.halfSidewaysFeed);
    // Upside down a raster or variable-size image cannot be printed: refused, not dropped.
    if (bytes.empty()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    if (printer::IsSideways(rb.rotation)) {
        printer::AppendSidewaysCommand(&rotation_[s], bytes, bmp.width);
        return SetResult(OPOS_SUCCESS);
    }
    return PrintCommand(station, s, bytes);
}

LONG CSoptrCtrl::SetBitmap(LONG number, LONG station, const std::string& fileName, LONG width,
                           LONG alignment) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (number != 1 && number != 2) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (!BitmapStation(station)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    const int s = printer::StationIndex(station);
    if (!model_.Present(s)) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOSTATION);
    if (!Cap(station == PTR_S_RECEIPT ? PIDXPtr_CapRecBitmap : PIDXPtr_CapSlpBitmap))
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
    if (s == printer::kSlip && !SlipStationSelected())
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    BitmapPlacement at;
    if (Outcome o = BitmapArguments(s, width, alignment, KAVRO_E_ARG4, KAVRO_E_ARG5, &at); !o.ok())
        return SetResult(o.rc, o.rcx);
    printer::PrinterBitmap& slot = tm_.bitmaps[number - 1][s];
    const auto keepDownloaded = [&](const std::string& command) {
        plat::MutexLock g(printLock_);
        downloaded_[number - 1][s] = command;
    };
    if (fileName.empty()) {
        slot = printer::PrinterBitmap{};
        keepDownloaded({});
        return SetResult(OPOS_SUCCESS);
    }
    // Converted aside: a file that fails leaves the slot as it was.
    printer::PrinterBitmap converted;
    if (Outcome o = ConvertBitmapFile(s, static_cast<int>(number), fileName, at, &converted);
        !o.ok())
        return SetResult(o.rc, o.rcx);
    if (converted.method == printer::BitmapMethod::kDownload && !converted.twoColour) {
        // The image goes into the printer's memory now; a failed download leaves nothing
        // in the slot that would print an old image.
        slot = printer::PrinterBitmap{};
        keepDownloaded({});
        if (Outcome o = SetUpWhenDue(); !o.ok()) return SetResult(o.rc, o.rcx);
        if (Outcome o = PrintChecks(station); !o.ok()) return SetResult(o.rc, o.rcx);
        Job job;
        job.data = converted.downloadCommand;
        {
            plat::MutexLock g(printLock_);
            job.station = lastStation_;
            job.rotation = rotationSent_ == 0 ? printer::kRotationNormal : rotationSent_;
        }
        job.awaitPrint = true;
        if (Outcome o = Submit(job); !o.ok()) return SetResult(o.rc, o.rcx);
        keepDownloaded(converted.downloadCommand);
    } else {
        keepDownloaded({});
    }
    slot = std::move(converted);
    return SetResult(OPOS_SUCCESS);
}

// After the printer lost its memory (the set-up after a power loss): every downloaded
// image again, each after the printer's checks, waited for.
CSoptrCtrl::Outcome CSoptrCtrl::ResendDownloads() {
    std::vector<std::pair<LONG, std::string>> sends;
    {
        plat::MutexLock g(printLock_);
        for (const auto& number : downloaded_) {
            for (int s : {printer::kReceipt, printer::kSlip}) {
                if (!number[s].empty()) sends.emplace_back(printer::StationCode(s), number[s]);
            }
        }
    }
    for (const auto& [station, command] : sends) {
        if (Outcome o = PrintChecks(station); !o.ok()) return o;
        Job job;
        job.data = command;
        job.kind = JobKind::kInternal;
        job.checkPrinter = job.checkStation = job.stopForRecovery = false;
        job.awaitPrint = true;
        if (Outcome o = Submit(job); !o.ok()) return o;
    }
    return {};
}
