"""Devices of the Kavro OPOS package from Python, through posctl's line protocol.

A Session runs one `posctl` reading commands from a pipe (docs/posctl.md): each method
writes one command line and reads its result line; event lines that arrive meanwhile are
kept in Session.events. Values are passed as posctl writes them: numbers, bytes or str
(sent as bytes, Latin-1), and Ref(value) for a by-reference argument.

    from kavro_pos import Session, PTR_S_RECEIPT
    with Session() as pos:
        printer = pos.open("POSPrinter", "NetPrinter")
        printer.claim(5000).check("claim")
        printer.set("DeviceEnabled", True).check("enable")
        printer.call("PrintNormal", PTR_S_RECEIPT, "Hello\\n").check("print")
        printer.close()
"""
import os
import re
import subprocess
import tempfile

__all__ = ["Session", "Device", "Result", "Ref", "PosError", "PTR_S_RECEIPT",
           "RESULT_CODE_NAMES"]

PTR_S_JOURNAL, PTR_S_RECEIPT, PTR_S_SLIP = 1, 2, 4

RESULT_CODE_NAMES = {
    0: "OPOS_SUCCESS", 101: "OPOS_E_CLOSED", 102: "OPOS_E_CLAIMED", 103: "OPOS_E_NOTCLAIMED",
    104: "OPOS_E_NOSERVICE", 105: "OPOS_E_DISABLED", 106: "OPOS_E_ILLEGAL",
    107: "OPOS_E_NOHARDWARE", 108: "OPOS_E_OFFLINE", 109: "OPOS_E_NOEXIST",
    110: "OPOS_E_EXISTS", 111: "OPOS_E_FAILURE", 112: "OPOS_E_TIMEOUT", 113: "OPOS_E_BUSY",
    114: "OPOS_E_EXTENDED",
}


class PosError(Exception):
    """posctl refused a line (a script error) or ended."""


class Ref:
    """A by-reference argument; after the call, .value holds what the device wrote."""

    def __init__(self, value):
        self.value = value


class Result:
    """ResultCode and ResultCodeExtended of a call."""

    def __init__(self, code, extended=0):
        self.code, self.extended = code, extended

    @property
    def ok(self):
        return self.code == 0

    @property
    def name(self):
        return RESULT_CODE_NAMES.get(self.code, "?")

    def check(self, what):
        """Returns self when it succeeded, else raises PosError naming `what`."""
        if not self.ok:
            raise PosError("%s: %s" % (what, self))
        return self

    def __bool__(self):
        return self.ok

    def __repr__(self):
        text = "%s (%d)" % (self.name, self.code)
        return text + (", extended %d" % self.extended if self.extended else "")


def _to_bytes(value):
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


def _quote(data):
    out = ['"']
    for b in data:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\x%02x" % b)
    out.append('"')
    return "".join(out)


def _format(value):
    if isinstance(value, Ref):
        return "&" + _format(value.value)
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    return _quote(_to_bytes(value))


_ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "0": b"\0", "a": b"\a", "b": b"\b",
            "f": b"\f", "v": b"\v", "\\": b"\\", '"': b'"', "'": b"'", "?": b"?"}


def _parse(text):
    """A value as posctl prints it: a number, or a quoted byte string."""
    text = text.strip()
    if not text.startswith('"'):
        return int(text)
    out, i = bytearray(), 1
    while i < len(text) - 1:
        c = text[i]
        if c == "\\":
            n = text[i + 1]
            if n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += _ESCAPES[n]
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


_CODES = re.compile(r": (-?\d+)(?: (-?\d+))?$")


class Session:
    """One posctl process. `posctl` is its path (default: $KAVRO_POSCTL, else posctl on
    PATH); `env` its environment (KAVRO_REGISTRY names the registry)."""

    def __init__(self, posctl=None, env=None):
        program = posctl or os.environ.get("KAVRO_POSCTL", "posctl")
        # Standard error goes to a file: a trace (KAVRO_TRACE) never fills a pipe nobody reads.
        self._stderr = tempfile.TemporaryFile()
        # --numbers: codes as numbers alone, without the names posctl prints beside them.
        self._proc = subprocess.Popen([program, "--numbers"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=self._stderr, env=env)
        self.events = []  # event lines, "event StatusUpdateEvent 2001", in arrival order
        self._count = 0
        self._error = None  # what posctl said when it ended

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends posctl: devices still open are released and closed."""
        if not self._proc.stdin.closed:
            try:
                self._proc.stdin.close()
            except BrokenPipeError:
                pass
        self._proc.wait()
        self._proc.stdout.close()
        self._stderr.close()

    def _ended(self):
        """Raises PosError with what posctl said when it ended."""
        if self._error is None:
            self._proc.wait()
            self._stderr.seek(0)
            lines = self._stderr.read().decode("latin-1").strip().splitlines()
            error = lines[-1] if lines else ""  # posctl's own message comes last
            self._error = error or "posctl ended (status %s)" % self._proc.returncode
            self.close()
        raise PosError(self._error)

    def _write(self, line):
        try:
            self._proc.stdin.write(line.encode("latin-1") + b"\n")
            self._proc.stdin.flush()
        except (BrokenPipeError, ValueError):  # posctl ended; ValueError: already closed
            self._ended()

    def _read_line(self):
        """The next line that is not an event line (those go to self.events)."""
        while True:
            raw = self._proc.stdout.readline()
            if not raw:
                self._ended()
            text = raw.decode("latin-1").rstrip("\n")
            if not text.startswith("event "):
                return text
            self.events.append(text)

    def command(self, line, extra_lines=0):
        """Runs one line; returns its result line and the `extra_lines` after it."""
        self._write(line)
        return [self._read_line() for _ in range(1 + extra_lines)]

    def _quiet(self, line):
        """Runs a line that prints nothing when it holds; the lines it printed instead."""
        self._count += 1
        marker = "kavro_pos marker %d" % self._count
        self._write(line)
        self._write("echo " + marker)
        printed = []
        while (text := self._read_line()) != marker:
            printed.append(text)
        return printed

    def open(self, device_class, name):
        """Opens a device: its control is created and Open(name) called. A failed Open
        raises PosError with the result."""
        self._count += 1
        alias = "d%d" % self._count
        line = self.command("open %s %s as %s" % (device_class, _quote(_to_bytes(name)),
                                                  alias))[0]
        device = Device(self, alias)
        code = int(line.rsplit(" ", 1)[1])
        if code != 0:
            result = Result(code, device.get("ResultCodeExtended"))
            device.close()
            raise PosError("open %s: %s" % (name, result))
        return device

    def pump(self, ms):
        """Dispatches events for `ms` milliseconds; they land in self.events."""
        self._quiet("pump %d" % ms)

    def wait(self, event_name, ms=5000):
        """Waits for an event of that name (an earlier one not yet waited for counts);
        False when none came within `ms`."""
        return not self._quiet("wait %s %d" % (event_name, ms))

    def sim(self, control, line):
        """Sends a control line to a simulator's control socket; its answer."""
        return self.command("sim %s %s" % (_quote(_to_bytes(control)), line))[0].split(": ", 1)[1]


class Device:
    """One open device of a Session; later lines act on it."""

    def __init__(self, session, alias):
        self._session, self._alias = session, alias

    def _use(self):
        self._session._write("use " + self._alias)  # prints nothing

    def _codes(self, line):
        m = _CODES.search(line)
        return Result(int(m.group(1)), int(m.group(2) or 0))

    def claim(self, ms):
        self._use()
        return self._codes(self._session.command("claim %d" % ms)[0])

    def release(self):
        self._use()
        return self._codes(self._session.command("release")[0])

    def close(self):
        self._use()
        return self._codes(self._session.command("close")[0])

    def get(self, prop):
        self._use()
        return _parse(self._session.command("get " + prop)[0].split(" = ", 1)[1])

    def set(self, prop, value):
        self._use()
        return self._codes(self._session.command("set %s %s" % (prop, _format(value)))[0])

    def call(self, method, *args):
        """Calls a method; by-reference arguments (Ref) get the values written back."""
        self._use()
        refs = [a for a in args if isinstance(a, Ref)]
        line = " ".join(["call", method] + [_format(a) for a in args])
        lines = self._session.command(line, len(refs))
        for ref, written in zip(refs, lines[1:]):
            ref.value = _parse(written.split(" = ", 1)[1])
        return self._codes(lines[0])
