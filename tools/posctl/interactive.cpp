// Standard input, line by line: a reader of its own (so it knows whether a whole line
// is already buffered) and event dispatch while waiting for input, so that a session fed
// from a terminal or a pipe keeps serving its devices between lines.
#include "tools/posctl/interactive.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/window/window.h"
#include "tools/posctl/script.h"
#include "tools/posctl/session.h"

namespace posctl {

namespace {

// How often events are dispatched while waiting for input.
constexpr int kPromptPumpMs = 50;

class LineReader {
  public:
    enum class Got { Line, End, TooLong };
    // The next line without its "\n" (a last line without "\n" is still returned). A line
    // longer than kMaxLineBytes is dropped up to its end and reported as TooLong, so the
    // input never makes the buffer grow without limit.
    Got Next(std::string* line) {
        for (;;) {
            size_t eol = buf_.find('\n');
            if (eol != std::string::npos) {
                bool dropped = skipping_;
                skipping_ = false;
                if (!dropped && eol > kMaxLineBytes) dropped = true;
                if (!dropped) *line = buf_.substr(0, eol);
                buf_.erase(0, eol + 1);
                if (dropped) return Got::TooLong;
                return Got::Line;
            }
            if (buf_.size() > kMaxLineBytes) {
                buf_.clear();
                skipping_ = true;
            }
            if (eof_) {
                if (skipping_) {
                    skipping_ = false;
                    return Got::TooLong;
                }
                if (buf_.empty()) return Got::End;
                *line = std::move(buf_);
                buf_.clear();
                return Got::Line;
            }
            Fill();
        }
    }

  private:
    void Fill() {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, kPromptPumpMs);
        PumpMessages();
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        char chunk[4096];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            eof_ = true;
        }
    }

    bool eof_ = false;
    bool skipping_ = false;  // inside a line too long to keep
    std::string buf_;
};

}  // namespace

int RunStandardInput(bool names) {
    bool tty = isatty(STDIN_FILENO) != 0;
    Output out(stdout);
    Session session(out, names);
    LineReader reader;
    bool hadError = false;
    std::string line;
    for (int n = 1;; ++n) {
        if (tty) {
            std::fputs("posctl> ", stdout);
            std::fflush(stdout);
        }
        LineReader::Got got = reader.Next(&line);
        if (got == LineReader::Got::End) break;
        std::optional<Command> c;
        std::string err = kLineTooLong;
        if (got == LineReader::Got::Line && ParseLine(line, &c, &err) &&
            (!c || session.Run(*c, &err)))
            continue;
        std::fprintf(stderr, "posctl: line %d: %s\n", n, err.c_str());
        if (!tty) return 2;
        hadError = true;
    }
    if (tty) std::fputs("\n", stdout);
    return hadError ? 2 : session.Failed() ? 1 : 0;
}

}  // namespace posctl
