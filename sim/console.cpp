/*
 * Shows the simulated printer on a text console. ConsoleSink turns sent bytes, power changes,
 * drawer pulses and traces into prefixed lines, and RunConsole passes trimmed input lines to
 * Printer::Control. Every line goes through Line under the sink's mutex, so lines from different
 * threads never interleave.
 */
#include "sim/console.h"

#include <string>

#include "platform/sync/mutex.h"
#include "sim/hex.h"

namespace sim {

void ConsoleSink::Send(const uint8_t* data, size_t length) {
    Line("< " + ToHex(std::string_view(reinterpret_cast<const char*>(data), length)));
}

void ConsoleSink::PowerChanged(bool on) {
    Line(on ? "< power on" : "< power off");
}

void ConsoleSink::Trace(const std::string& line) {
    if (trace_) Line("# " + line);
}

void ConsoleSink::Pulsed(const DrawerPulse& p) {
    Line("* drawer pulse: pin " + std::to_string(p.pin) + ", on " + std::to_string(p.onMs) +
         " ms, off " + std::to_string(p.offMs) + " ms");
}

void ConsoleSink::Line(const std::string& text) {
    plat::MutexLock g(lock_);
    out_ << text << '\n' << std::flush;
}

bool TrimConsoleLine(std::string* line) {
    const size_t start = line->find_first_not_of(" \t\r");
    // Example: "  status \r" becomes "status"; a blank line, or one whose first non-blank is '#',
    // is skipped.
    if (start == std::string::npos || (*line)[start] == '#') return false;
    *line = line->substr(start, line->find_last_not_of(" \t\r") + 1 - start);
    return true;
}

bool IsQuitLine(const std::string& line) {
    return line == "quit" || line == "exit";
}

int RunConsole(Printer& printer, std::istream& in, std::ostream& out,
               const ConsoleOptions& options) {
    ConsoleSink sink(out, options.trace);
    if (!printer.Attach(&sink)) {
        out << "error: the printer is connected elsewhere\n";
        return 1;
    }
    for (std::string line; std::getline(in, line);) {
        if (!TrimConsoleLine(&line)) continue;
        if (IsQuitLine(line)) break;
        // The answer goes through the sink's Line, sharing its lock with the printer's output.
        sink.Line(printer.Control(line));
    }
    printer.Detach(&sink);
    return 0;
}

}  // namespace sim
