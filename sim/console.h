// The console front of possim: control lines from a stream, answers and the printer's
// output written to another.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "platform/sync/mutex.h"
#include "sim/printer.h"

namespace sim {

struct ConsoleOptions {
    bool trace = false;  // also write what the engine does ("# ..." lines)
};

// Writes bytes the printer sends as "< HEX" lines, power changes as "< power on|off",
// drawer pulses as "* drawer pulse: pin P, on N ms, off M ms" and, with trace, what the engine does
// as "# ..." lines. Line() writes one whole line; every method may be called from any thread.
class ConsoleSink : public Sink {
  public:
    ConsoleSink(std::ostream& out, bool trace) : out_(out), trace_(trace) {}
    void Send(const uint8_t* data, size_t length) override;
    void PowerChanged(bool on) override;
    void Trace(const std::string& line) override;
    void Pulsed(const DrawerPulse& pulse) override;
    void Line(const std::string& text);

  private:
    plat::Mutex lock_;
    std::ostream& out_;
    bool trace_;
};

// A console line with the white space around it removed; false for a line to skip
// (blank, or a '#' comment).
bool TrimConsoleLine(std::string* line);
// "quit" or "exit".
bool IsQuitLine(const std::string& line);

// Reads control lines until end of input or "quit"; blank lines and lines starting with
// '#' are skipped. Writes each answer on its own line, bytes the printer sends as
// "< HEX" lines and power changes as "< power on|off". Returns 0, or 1 when the printer
// is connected to another front already.
int RunConsole(Printer& printer, std::istream& in, std::ostream& out,
               const ConsoleOptions& options);

}  // namespace sim
