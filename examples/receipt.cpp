// Prints a receipt and opens the cash drawer:
//   receipt PRINTER [DRAWER]
// PRINTER and DRAWER are device entries of the registry (docs/configuration.md). The
// receipt has a centred, bold, double-size header, items in two columns as wide as the
// receipt station's line, a bold total and a cut; the drawer is kicked afterwards.
#include <include/opos_ptr.h>
#include <kavro/pos.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Ends the program when a step failed, saying which and why.
void Check(const kavro::Result& r, const char* step) {
    if (r) return;
    std::fprintf(stderr, "receipt: %s: %s\n", step, r.ToString().c_str());
    std::exit(1);
}

// `left` and `right` on one line of `width` columns; a long `left` is cut to fit.
std::string Columns(std::string left, const std::string& right, int32_t width) {
    const size_t room = width > 0 ? static_cast<size_t>(width) : 0;
    if (left.size() + right.size() + 1 > room)
        left.resize(room > right.size() + 1 ? room - right.size() - 1 : 0);
    return left + std::string(room - left.size() - right.size(), ' ') + right + "\n";
}

std::string Money(long cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
    return text;
}

struct Item {
    std::string name;
    long cents;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: receipt PRINTER [DRAWER]\n");
        return 2;
    }
    const std::string esc = "\x1b|";  // the escape sequences of the print data

    kavro::POSPrinter printer;
    Check(printer.Open(argv[1]), "Open");
    Check(printer.ClaimDevice(5000), "ClaimDevice");
    Check(printer.SetDeviceEnabled(true), "DeviceEnabled");
    if (!printer.CapRecPresent()) {
        std::fprintf(stderr, "receipt: %s has no receipt station\n", argv[1]);
        return 1;
    }
    const int32_t width = printer.RecLineChars();

    // Header: centred, bold, double width and height where the printer has it.
    const std::string size = printer.CapRecDwideDhigh() ? "4C" : "2C";
    Check(
        printer.PrintNormal(PTR_S_RECEIPT, esc + "cA" + esc + "bC" + esc + size + "KAVRO STORE\n"),
        "PrintNormal (header)");

    const std::vector<Item> items = {{"Coffee", 250}, {"Cake", 320}, {"Sparkling water", 180}};
    std::string body;
    long total = 0;
    for (const Item& item : items) {
        body += Columns(item.name, Money(item.cents), width);
        total += item.cents;
    }
    body += std::string(static_cast<size_t>(width), '-') + "\n";
    body += esc + "bC" + Columns("TOTAL", Money(total), width);
    Check(printer.PrintNormal(PTR_S_RECEIPT, body), "PrintNormal (items)");

    // Feed the last line past the cutter and cut (ESC|fP); CutPaper(100) would cut where
    // the paper stands.
    if (printer.CapRecPapercut())
        Check(printer.PrintNormal(PTR_S_RECEIPT, esc + "fP"), "PrintNormal (cut)");
    Check(printer.ReleaseDevice(), "ReleaseDevice");
    Check(printer.Close(), "Close");
    std::printf("receipt printed on %s: %d columns, total %s\n", argv[1], width,
                Money(total).c_str());

    if (argc == 3) {
        kavro::CashDrawer drawer;
        Check(drawer.Open(argv[2]), "Open (drawer)");
        Check(drawer.ClaimDevice(5000), "ClaimDevice (drawer)");
        Check(drawer.SetDeviceEnabled(true), "DeviceEnabled (drawer)");
        Check(drawer.OpenDrawer(), "OpenDrawer");
        std::printf("drawer %s opened\n", argv[2]);
        Check(drawer.ReleaseDevice(), "ReleaseDevice (drawer)");
        Check(drawer.Close(), "Close (drawer)");
    }
    return 0;
}
