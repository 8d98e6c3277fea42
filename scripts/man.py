#!/usr/bin/env python3
"""Makes a tool's man page (roff) from its page in docs/, so the two never disagree.

usage: man.py PAGE VERSION SOURCE_DIR OUTPUT

Understands the Markdown the docs use: headings, paragraphs, bullet and numbered lists,
fenced code, pipe tables (set as aligned text), inline code, bold, italics and links."""
import re
import sys
from pathlib import Path

PAGES = {
    "posctl": ("docs/posctl.md", "open OPOS devices through their controls, call them and print every result and event"),
    "posreg": ("docs/registry.md", "read, write, import and export the registry store and register service libraries"),
    "possim": ("docs/simulator.md", "simulate a receipt, journal and slip printer on the network, USB or a loop port"),
}


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def inline(text):
    """Markdown inline markup to roff fonts, escaping everything else."""
    out = []
    pos = 0
    pattern = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|(?<![\w*])\*([^*\s][^*]*?)\*(?!\w)|\[([^\]]+)\]\(([^)]+)\)")
    for m in pattern.finditer(text):
        out.append(escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escape(m.group(2)) + "\\fR")
        elif m.group(3) is not None:
            out.append("\\fI" + escape(m.group(3)) + "\\fR")
        else:
            out.append(escape(m.group(4)))
        pos = m.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def line_start(text):
    # A line beginning with a dot or quote would be read as a request.
    return "\\&" + text if text[:1] in (".", "'") else text


def table(rows):
    cells = [[re.sub(r"`([^`]*)`", r"\1", c.strip()).replace("\\|", "|") for c in r.strip().strip("|").split(" | ")]
             for r in rows if not re.match(r"^\|?\s*:?-{3,}", r.strip())]
    width = max(len(r) for r in cells)
    widths = [max(len(r[i]) if i < len(r) else 0 for r in cells) for i in range(width)]
    lines = []
    for r in cells:
        lines.append("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
    return [".nf", ".RS 2"] + [line_start(escape(l)) for l in lines] + [".RE", ".fi"]


def convert(page, version, md):
    name, desc = page, PAGES[page][1]
    out = [f'.TH {page.upper()} 1 "" "kavro-opos {version}" "Kavro OPOS driver package"',
           ".SH NAME", f"{name} \\- {escape(desc)}"]
    lines = md.splitlines()
    i = 0
    para = []

    def flush():
        if para:
            out.append(".PP")
            out.append(line_start(inline(" ".join(para))))
            para.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            out += [".PP", ".nf", ".RS 4"]
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(line_start(escape(lines[i])))
                i += 1
            out += [".RE", ".fi"]
        elif line.startswith("# "):
            flush()  # the title: the NAME line says it
        elif line.startswith("## "):
            flush()
            out.append(".SH " + escape(line[3:].upper()))
        elif line.startswith("### "):
            flush()
            out.append(".SS " + escape(line[4:]))
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.append(".PP")
            out += table(rows)
            continue
        elif re.match(r"^\s*([-*]|\d+\.) ", line):
            flush()
            m = re.match(r"^(\s*)([-*]|\d+\.) (.*)", line)
            item = [m.group(3)]
            indent = len(m.group(1))
            i += 1
            while i < len(lines) and lines[i].strip() and not re.match(r"^\s*([-*]|\d+\.) ", lines[i]) \
                    and lines[i].startswith(" "):
                item.append(lines[i].strip())
                i += 1
            bullet = "\\(bu" if m.group(2) in "-*" else m.group(2)
            if indent:
                out.append(".RS 2")
            out += [f'.IP "{bullet}" 4', line_start(inline(" ".join(item)))]
            if indent:
                out.append(".RE")
            continue
        elif not line.strip():
            flush()
        else:
            para.append(line.strip())
        i += 1
    flush()
    return "\n".join(out) + "\n"


def main():
    page, version, source, output = sys.argv[1:5]
    md = (Path(source) / PAGES[page][0]).read_text(encoding="utf-8")
    Path(output).write_text(convert(page, version, md), encoding="utf-8")


if __name__ == "__main__":
    main()
