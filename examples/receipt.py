#!/usr/bin/env python3
"""The receipt of receipt.cpp from Python, through posctl (python/kavro_pos.py):
    receipt.py PRINTER [DRAWER]
posctl is taken from $KAVRO_POSCTL, else from PATH."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
from kavro_pos import PosError, PTR_S_RECEIPT, Session  # noqa: E402

ESC = "\x1b|"  # the escape sequences of the print data


def columns(left, right, width):
    """`left` and `right` on one line of `width` columns; a long `left` is cut to fit."""
    left = left[:max(width - len(right) - 1, 0)]
    return left + " " * (width - len(left) - len(right)) + right + "\n"


def money(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: receipt.py PRINTER [DRAWER]", file=sys.stderr)
        return 2
    with Session() as pos:
        printer = pos.open("POSPrinter", argv[1])
        printer.claim(5000).check("claim")
        printer.set("DeviceEnabled", True).check("DeviceEnabled")
        width = printer.get("RecLineChars")

        size = "4C" if printer.get("CapRecDwideDhigh") else "2C"
        printer.call("PrintNormal", PTR_S_RECEIPT,
                     ESC + "cA" + ESC + "bC" + ESC + size + "KAVRO STORE\n").check("header")
        items = [("Coffee", 250), ("Cake", 320), ("Sparkling water", 180)]
        body = "".join(columns(name, money(cents), width) for name, cents in items)
        total = sum(cents for _, cents in items)
        body += "-" * width + "\n" + ESC + "bC" + columns("TOTAL", money(total), width)
        printer.call("PrintNormal", PTR_S_RECEIPT, body).check("items")
        if printer.get("CapRecPapercut"):
            printer.call("PrintNormal", PTR_S_RECEIPT, ESC + "fP").check("cut")
        printer.release().check("release")
        printer.close().check("close")
        print("receipt printed on %s: %d columns, total %s" % (argv[1], width, money(total)))

        if len(argv) == 3:
            drawer = pos.open("CashDrawer", argv[2])
            drawer.claim(5000).check("claim (drawer)")
            drawer.set("DeviceEnabled", True).check("DeviceEnabled (drawer)")
            drawer.call("OpenDrawer").check("OpenDrawer")
            print("drawer %s opened" % argv[2])
            drawer.release().check("release (drawer)")
            drawer.close().check("close (drawer)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except PosError as e:
        print("receipt.py: %s" % e, file=sys.stderr)
        sys.exit(1)
