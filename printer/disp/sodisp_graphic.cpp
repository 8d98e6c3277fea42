// The display's bitmap window (the models with graphics): its creation after DirectIO 2,
// bitmap registration (DirectIO 3), bitmaps placed by the text "ESC | n B", refresh,
// clear and destruction.
#include "bitmap/bmp.h"
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "platform/ui/ui.h"
#include "printer/disp/sodisp.h"

// Makes the graphic window on first use, copies the viewport's column, row, width and height into
// it and sends its definition; the size argument is ignored. The window is snapshotted first so
// that a refused send puts every field back and the stored window keeps matching what the display
// last accepted.
CSodispCtrl::Outcome CSodispCtrl::CreateGraphicWindow(const disp::Viewport& view, disp::Size) {
    if (!graphic_) graphic_ = std::make_unique<disp::GraphicWindow>();
    const disp::GraphicWindow before = *graphic_;
    graphic_->left = view.column;
    graphic_->top = view.row;
    graphic_->width = view.width;
    graphic_->height = view.height;
    const Outcome o = Command(graphic_->Define(), false);
    if (!o.ok()) *graphic_ = before;
    return o;
}

CSodispCtrl::Outcome CSodispCtrl::GraphicText(const std::string& data, LONG attribute,
                                              LONG attributeError, bool at, LONG row, LONG column) {
    // With `at` the text is the third argument of the call (after row and column), so a bad escape
    // sequence is reported as argument 3; plain text has it as argument 1.
    const LONG itemError = at ? KAVRO_E_ARG3 : KAVRO_E_ARG1;
    // Both bounds are inclusive of the window size, so column == width is accepted; the column is
    // checked before the row, so when both are out of range the column's code is the one returned.
    if (at && (column < 0 || column > graphic_->width)) return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
    if (at && (row < 0 || row > graphic_->height)) return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    std::string bytes;
    if (ConvertToBinary(data, &bytes, KAVRO_E_ARG3) != OPOS_SUCCESS)
        return {OPOS_E_ILLEGAL, KAVRO_E_ARG3};
    if (attribute != DISP_DT_NORMAL && attribute != DISP_DT_BLINK)
        return {OPOS_E_ILLEGAL, attributeError};
    std::vector<disp::Placement> placed;
    // Plain text starts its placements at column 0, row 0.
    if (!graphic_->Parse(bytes, at ? static_cast<int>(column) : 0, at ? static_cast<int>(row) : 0,
                         &placed))
        return {OPOS_E_ILLEGAL, itemError};
    // The blink state follows the attribute before any bitmap is drawn.
    if (Outcome o = Blink(attribute, 0); !o.ok()) return o;
    // Each placement is sent behind the graphic layer select and recorded only once the display
    // has taken it. If one fails, the placements before it stay recorded, so a later refresh
    // redraws them.
    for (const disp::Placement& p : placed) {
        if (Outcome o = Command(disp::GraphicLayer() + graphic_->Place(p), false); !o.ok())
            return o;
        graphic_->placed.push_back(p);
    }
    return {};
}

// An empty file name removes the bitmap. Otherwise the number must lie between 1 and one past the
// registered count, and no higher than the maximum, so numbers are filled without gaps: with one
// bitmap registered, number 3 is refused as argument 2.
CSodispCtrl::Outcome CSodispCtrl::RegisterBitmap(LONG number, const std::string& file) {
    disp::GraphicWindow& g =
        graphic_ ? *graphic_ : *(graphic_ = std::make_unique<disp::GraphicWindow>());
    const disp::GraphicWindow before = g;
    if (file.empty()) {
        if (int rcx = g.Remove(static_cast<int>(number))) return {OPOS_E_ILLEGAL, rcx};
    } else {
        if (number < 1 || number > static_cast<LONG>(g.bitmaps.size()) + 1 ||
            number > disp::GraphicWindow::kMaxNumber)
            return {OPOS_E_ILLEGAL, KAVRO_E_ARG2};
        bitmap::ColumnRaster raster;
        switch (raster.LoadFile(file)) {
            case bitmap::ColumnRaster::kOk:
                break;
            case bitmap::ColumnRaster::kCannotRead:
                return {OPOS_E_ILLEGAL, KAVRO_E_ARG3};
            case bitmap::ColumnRaster::kNotSupported:
                return {OPOS_E_ILLEGAL, KAVRO_EDISP_BITMAPFILE};
            case bitmap::ColumnRaster::kTooLarge:
                return {OPOS_E_ILLEGAL, KAVRO_EDISP_BITMAPSIZE};
            default:
                // A converter answer not listed above is shown to the operator and returned with
                // extended code 0.
                MessageBox(0, "Error!", m_strDeviceName, MB_OK | MB_ICONSTOP);
                return {OPOS_E_ILLEGAL, 0};
        }
        // The converter pads the width to whole bytes of columns; the padding is cut.
        disp::Bitmap b;
        b.width = raster.Width();
        b.height = raster.Height();
        // Only width × bytes-per-column bytes are kept. A 10 × 9 bitmap has 2 bytes per column, so
        // 20 bytes.
        const size_t bytes = static_cast<size_t>(b.width) * raster.BytesPerColumn();
        b.raster.assign(raster.Raster().begin(), raster.Raster().begin() + bytes);
        if (int rcx = g.Register(static_cast<int>(number), std::move(b)))
            return {OPOS_E_ILLEGAL, rcx};
    }
    // The whole bitmap set is downloaded after every change, including a removal. If that fails,
    // the registration is rolled back to the snapshot.
    const Outcome o = Command(g.Download(), false);
    if (!o.ok()) g = before;
    return o;
}

// Resends every recorded placement in one block and brings the graphic window to the front of the
// order list; graphic_ must exist.
CSodispCtrl::Outcome CSodispCtrl::RefreshGraphic() {
    std::string body = disp::GraphicLayer();
    for (const disp::Placement& p : graphic_->placed) body += graphic_->Place(p);
    MoveToFront(graphicIndex_);
    return Command(body, false);
}

CSodispCtrl::Outcome CSodispCtrl::ClearGraphic() {
    // Placements are forgotten only after the display has cleared its window.
    if (Outcome o = Command(disp::ClearGraphicWindow(), false); !o.ok()) return o;
    graphic_->placed.clear();
    MoveToFront(graphicIndex_);
    return {};
}

CSodispCtrl::Outcome CSodispCtrl::DestroyGraphic() {
    // The bitmaps stay registered, and only the placements go. Setting graphicIndex_ to 0 drops
    // the graphic window's index.
    if (Outcome o = Command(disp::CancelGraphicWindow(), false); !o.ok()) return o;
    graphic_->placed.clear();
    graphicIndex_ = 0;
    return {};
}
