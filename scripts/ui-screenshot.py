#!/usr/bin/env python3
"""Takes a PNG picture of each tab of a property sheet shown by the web operator UI.

  scripts/ui-screenshot.py OUTDIR -- PROGRAM [ARGS...]
      runs PROGRAM with KAVRO_OPERATOR_UI=web, reads the address it announces on
      standard error, takes OUTDIR/<n>-<tab>.png of every tab, then presses Cancel.
  scripts/ui-screenshot.py OUTDIR --url http://127.0.0.1:PORT/TOKEN/
      the same for a sheet that is already up (it is left open).

Options (before OUTDIR): --size WIDTHxHEIGHT (default 760x560).
Needs /usr/bin/chromium and /usr/bin/chromedriver (./run installs them).
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, size):
        self.port = free_port()
        self.proc = subprocess.Popen([CHROMEDRIVER, "--port=%d" % self.port],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in self.proc.stdout:
            if "started successfully" in line:
                break
        self.profile = tempfile.TemporaryDirectory()
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--hide-scrollbars", "--window-size=%s" % size.replace("x", ","),
                "--user-data-dir=" + self.profile.name]
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": CHROMIUM, "args": args}}}}
        self.session = "/session/" + self.call("POST", "/session", caps)["sessionId"]
        self.call("POST", self.session + "/timeouts", {"implicit": 10000, "pageLoad": 20000})

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.load(r)["value"]

    def find(self, css):
        return self.call("POST", self.session + "/element",
                         {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.call("POST", self.session + "/element/%s/click" % self.find(css), {})

    def text(self, css):
        return self.call("GET", self.session + "/element/%s/text" % self.find(css))

    def close(self):
        try:
            self.call("DELETE", self.session)
        finally:
            self.proc.terminate()
            self.proc.wait()


def shoot(url, outdir, size, cancel):
    os.makedirs(outdir, exist_ok=True)
    d = Driver(size)
    try:
        d.call("POST", d.session + "/url", {"url": url})
        d.find("#tabs button")  # the first state has arrived
        tabs = d.call("POST", d.session + "/elements",
                      {"using": "css selector", "value": "#tabs button"})
        for i in range(len(tabs)):
            d.click("#tab-%d" % i)
            name = d.text("#tab-%d.active" % i)
            slug = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-").lower() or "tab"
            path = os.path.join(outdir, "%d-%s.png" % (i + 1, slug))
            png = base64.b64decode(d.call("GET", d.session + "/screenshot"))
            with open(path, "wb") as f:
                f.write(png)
            print(path)
        if cancel:
            d.click("#cancel")
    finally:
        d.close()


def main(argv):
    size = "760x560"
    if len(argv) >= 2 and argv[0] == "--size":
        size, argv = argv[1], argv[2:]
    if len(argv) == 3 and argv[1] == "--url":
        shoot(argv[2], argv[0], size, cancel=False)
        return 0
    if len(argv) < 3 or argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    env = dict(os.environ, KAVRO_OPERATOR_UI="web")
    prog = subprocess.Popen(argv[2:], env=env, stderr=subprocess.PIPE, text=True)
    url = None
    for line in prog.stderr:
        m = re.match(r"operator UI: (http://127\.0\.0\.1:\d+/[0-9a-f]+/)", line)
        if m:
            url = m.group(1)
            break
        sys.stderr.write(line)
    if not url:
        print("ui-screenshot: the program announced no web operator UI", file=sys.stderr)
        prog.wait()
        return 1
    try:
        shoot(url, argv[0], size, cancel=True)
    finally:
        prog.stderr.close()
        prog.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
