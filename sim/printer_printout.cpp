// The engine's printout: layout, what was printed, and the control lines that reach it
// ("layout", "printed"; "render" is taken in Printer::Control, outside the lock).
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/paper_picture.h"
#include "sim/printer.h"
#include "sim/render.h"

namespace sim {

namespace {

using control::Lower;

// Builds one "NAME=COLUMNS" or "NAME=off" item for each station, in kStations order, with single
// spaces between them. For example, an absent first station followed by a 42-column one starts
// "...=off ...=42".
std::string LayoutLine(const Layout& layout) {
    std::string s;
    for (Station st : kStations) {
        if (!s.empty()) s += ' ';
        s += std::string(StationName(st)) + "=" +
             (layout[st].present ? std::to_string(layout[st].columns) : "off");
    }
    return s;
}

}  // namespace

// Takes lock_ and hands the whole layout to the printout. The printout decides whether the layout
// is acceptable, and its message comes back through error.
bool Printer::SetLayout(const Layout& layout, std::string* error) {
    plat::MutexLock g(lock_);
    return printout_.SetLayout(layout, error);
}

Layout Printer::GetLayout() const {
    plat::MutexLock g(lock_);
    return printout_.layout();
}

Printout Printer::Printed() const {
    plat::MutexLock g(lock_);
    return printout_;
}

// Takes lock_ itself, so it must be called without lock_ held. WriteRendering calls it that way,
// before any file work starts.
std::string Printer::RenderPrinted() const {
    plat::MutexLock g(lock_);
    return RenderPrintout(printout_, identity_.codePage);
}

void Printer::ClearPrinted() {
    plat::MutexLock g(lock_);
    printout_.Clear();
}

// The text is rendered under the lock, but the file is opened and written after the lock is
// released.
bool Printer::WriteRendering(const std::string& path, std::string* error) const {
    const std::string text = RenderPrinted();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out << text;
        out.close();
    }
    // The stream tests false if opening, writing or closing failed. All three cases are reported
    // here with the errno text, and error is filled only when it is non-null.
    if (!out) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Fonts are loaded before the lock is taken. If loading fails, the function returns false and *out
// is left untouched.
bool Printer::PaperPicture(Station station, Picture* out, std::string* error) const {
    PaperFonts fonts;
    if (!LoadPaperFonts(&fonts, error)) return false;
    plat::MutexLock g(lock_);
    *out = DrawPaper(printout_.Lines(station), printout_.layout()[station].columns, fonts);
    return true;
}

// All pictures are drawn under the lock and written only after it is released. Writing stops at
// the first PNG that fails, and files already written stay on disk.
bool Printer::WritePictures(const std::string& dir, std::string* error) const {
    PaperFonts fonts;
    if (!LoadPaperFonts(&fonts, error)) return false;
    std::vector<std::pair<std::string, Picture>> pictures;
    {
        plat::MutexLock g(lock_);
        const Layout& layout = printout_.layout();
        for (Station s : kStations) {
            const StationPrintout& all = printout_.Lines(s);
            if (!layout[s].present || all.lines.empty()) continue;
            const int columns = layout[s].columns;
            pictures.emplace_back(StationName(s), DrawPaper(all, columns, fonts));
            // Once the paper was cut, each piece also on its own: what each customer got.
            std::vector<StationPrintout> pieces(1);
            for (const PrintedLine& l : all.lines) {
                pieces.back().lines.push_back(l);
                if (l.kind == PrintedLine::Kind::kCut) pieces.emplace_back();
            }
            if (pieces.back().lines.empty()) pieces.pop_back();
            // With fewer than two pieces, the whole picture already shows everything. Otherwise
            // each piece is named after its station with a suffix "-1", "-2", and so on.
            if (pieces.size() < 2) continue;
            for (size_t i = 0; i < pieces.size(); ++i) {
                pictures.emplace_back(std::string(StationName(s)) + "-" + std::to_string(i + 1),
                                      DrawPaper(pieces[i], columns, fonts));
            }
        }
    }
    for (const auto& [name, picture] : pictures) {
        if (!WritePng(dir + "/" + name + ".png", picture, error)) return false;
    }
    return true;
}

// layout | layout STATION COLUMNS|on|off
std::string Printer::LayoutControl(const std::vector<std::string>& w) {
    if (w.size() == 1) return LayoutLine(printout_.layout());
    Station station;
    if (w.size() != 3 || !StationFromName(w[1], &station)) {
        return "error: usage: layout [journal|receipt|slip COLUMNS|on|off]";
    }
    // Starts from a copy of the current layout, so only the named station changes before the whole
    // layout is checked again.
    Layout layout = printout_.layout();
    const std::string v = Lower(w[2]);
    if (v == "on" || v == "off") {
        layout[station].present = v == "on";
    } else if (!v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789") == v.npos) {
        layout[station] = StationLayout{true, std::stoi(v)};
    } else {
        return "error: give the columns, on or off";
    }
    std::string error;
    return printout_.SetLayout(layout, &error) ? "ok" : "error: " + error;
}

// printed | printed clear
std::string Printer::PrintedControl(const std::vector<std::string>& w) {
    if (w.size() == 1) return printout_.Summary();
    if (w.size() == 2 && Lower(w[1]) == "clear") {
        printout_.Clear();
        return "ok";
    }
    return "error: usage: printed [clear]";
}

}  // namespace sim
