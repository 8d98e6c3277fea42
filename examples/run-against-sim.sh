#!/usr/bin/env bash
# Builds the examples against an installed package (CMake and pkg-config) and runs them
# against the simulated network printer, in a registry and IPC prefix of their own:
#
#   examples/run-against-sim.sh PREFIX [WORK]
#
# PREFIX holds bin/ (possim, posctl, posreg), the libraries, the CMake package and the
# pkg-config file. The device entries come from config/examples/network-printer.reg
# ($KAVRO_CONFIG, else PREFIX/share/kavro-opos/config, else the repository's config/).
# Checks what the simulator printed, that the drawer was kicked and that status events
# arrived; exit status 0 when every check held. The run's files (builds, registry,
# possim's log and rendering) go to WORK, which is kept, else to a temporary folder that
# is removed at the end unless KEEP=1.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
    echo "usage: $0 PREFIX [WORK]" >&2
    exit 2
fi
PREFIX=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)

CONFIG=
for c in "${KAVRO_CONFIG:-}" "$PREFIX/share/kavro-opos/config" "$HERE/../config"; do
    if [ -n "$c" ] && [ -f "$c/examples/network-printer.reg" ]; then CONFIG=$c; break; fi
done
[ -n "$CONFIG" ] || { echo "$0: no config/examples/network-printer.reg found" >&2; exit 2; }

library() {  # the path of lib$1.so under PREFIX
    local found
    found=$(find "$PREFIX" -name "lib$1.so" -print -quit)
    [ -n "$found" ] || { echo "$0: lib$1.so not found under $PREFIX" >&2; exit 2; }
    echo "$found"
}

if [ $# -eq 2 ]; then
    mkdir -p "$2"
    D=$(cd "$2" && pwd)
    KEEP=1
else
    D=$(mktemp -d)
fi
rm -f "$D/possim.pipe" "$D/watch.pipe" "$D/registry.reg"  # of an earlier run in WORK
IPC=kavro-examples-$$
export KAVRO_REGISTRY=$D/registry.reg KAVRO_IPC_PREFIX=$IPC KAVRO_POSCTL=$PREFIX/bin/posctl
export PATH=$PREFIX/bin:$PATH PYTHONDONTWRITEBYTECODE=1
POSSIM=
cleanup() {
    [ -n "$POSSIM" ] && kill "$POSSIM" 2>/dev/null && wait "$POSSIM" 2>/dev/null
    rm -rf "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/kavro-opos/$IPC" "/tmp/kavro-opos-$(id -u)/$IPC"
    if [ -n "${KEEP:-}" ]; then echo "files kept in $D"; else rm -rf "$D"; fi
    rm -f /dev/shm/"$IPC".*
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

echo "== building the examples"
cmake -S "$HERE" -B "$D/cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >"$D/cmake.log"
cmake --build "$D/cmake" >>"$D/cmake.log"
mkdir -p "$D/make"
pc=$(find "$PREFIX" -name kavro-opos.pc -print -quit)
[ -n "$pc" ] || { echo "$0: kavro-opos.pc not found under $PREFIX" >&2; exit 2; }
PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}" \
    make -s -C "$D/make" -f "$HERE/Makefile" SRCDIR="$HERE"

echo "== device entries and the simulator"
posreg register "$(library opos_generic)" >/dev/null
posreg register "$(library SOKAVRO4)" >/dev/null
posreg import "$CONFIG/examples/network-printer.reg" >/dev/null
posreg set 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo\KAVRO OPOS KIT\KAVRO1.6' \
    StatusLocalPort dword 0 >/dev/null

# possim prints "possim: listening on ADDRESS:9100, ..." once it serves; everything after
# that goes on to its log.
mkfifo "$D/possim.pipe"
possim --tcp auto --control "$D/sim.ctl" --device NetPrinter >"$D/possim.pipe" 2>"$D/possim.err" &
POSSIM=$!
exec 3<"$D/possim.pipe"
read -r ready <&3 || { cat "$D/possim.err" >&2; exit 1; }
cat <&3 >"$D/possim.log" &
address=${ready#possim: listening on }
address=${address%%:*}
for entry in 'POSPrinter\NetPrinter' 'CashDrawer\NetDrawer'; do
    posreg set "HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\$entry" Port sz "NET$address" >/dev/null
done
echo "possim on $address"

echo "== receipt (CMake build), with the drawer"
"$D/cmake/receipt" NetPrinter NetDrawer | tee "$D/receipt.out"
check "receipt printed and drawer opened" grep -q "drawer NetDrawer opened" "$D/receipt.out"
posctl -e "sim $D/sim.ctl drawer close" >/dev/null

echo "== receipt (pkg-config build)"
"$D/make/receipt" NetPrinter | tee "$D/receipt-make.out"
check "receipt printed (pkg-config build)" grep -q "receipt printed" "$D/receipt-make.out"

echo "== receipt.py, with the drawer"
python3 "$HERE/receipt.py" NetPrinter NetDrawer | tee "$D/receipt-py.out"
check "receipt.py printed and opened the drawer" grep -q "drawer NetDrawer opened" "$D/receipt-py.out"
posctl -e "sim $D/sim.ctl drawer close" >/dev/null

echo "== status_watch until the cover opens"
mkfifo "$D/watch.pipe"
"$D/cmake/status_watch" NetPrinter 11 >"$D/watch.pipe" &
watch_pid=$!
exec 4<"$D/watch.pipe"
watched=
while read -r line <&4; do
    echo "$line"
    watched+="$line"$'\n'
    [ "$line" = "watching NetPrinter" ] && break
done
posctl -e "sim $D/sim.ctl cover open" >/dev/null
while read -r line <&4; do
    echo "$line"
    watched+="$line"$'\n'
done
exec 4<&-
wait "$watch_pid" && status=0 || status=$?
check "status_watch ended on the cover" [ "$status" -eq 0 ]
check "power online reported" grep -q "^StatusUpdateEvent 2001 " <<<"$watched"
check "cover open reported" grep -q "^StatusUpdateEvent 11 " <<<"$watched"

echo "== what the simulator printed"
posctl -e "sim $D/sim.ctl render $D/printed.txt" -e "sim $D/sim.ctl quit" >/dev/null
wait "$POSSIM" || true
POSSIM=
cat "$D/printed.txt"
count() { grep -c -- "$1" "$D/$2" || true; }
check "three receipt headers" [ "$(count 'K A V R O   S T O R E' printed.txt)" -eq 3 ]
check "three totals" [ "$(count '^|TOTAL  *7.50|' printed.txt)" -eq 3 ]
check "three cuts" [ "$(count 'cut (full)' printed.txt)" -eq 3 ]
check "two drawer pulses" [ "$(count 'drawer pulse' possim.log)" -eq 2 ]

if [ "$failures" -ne 0 ]; then
    echo "examples: $failures check(s) failed"
    exit 1
fi
echo "examples: all checks passed"
