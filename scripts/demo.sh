#!/usr/bin/env bash
# The demo: the simulated network printer starts on a loopback address of its own, the
# Ethernet build of the POS printer service and the generic controls are registered in a
# registry of the demo's own, and posctl prints a receipt through the control, with a
# cover opened in the middle. Every result and event is printed, then what the printer
# printed. Nothing is left running.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
possim=
cleanup() {
    if [ -n "$possim" ] && kill -0 "$possim" 2>/dev/null; then kill "$possim" 2>/dev/null || true; fi
    [ -n "$possim" ] && wait "$possim" 2>/dev/null || true
    rm -rf "$work"
    # The demo's IPC prefix: its sections, and its folder in the user's private IPC folder.
    if [ -n "${KAVRO_IPC_PREFIX:-}" ]; then
        rm -f /dev/shm/"$KAVRO_IPC_PREFIX".*
        if [ -n "${XDG_RUNTIME_DIR:-}" ]; then ipc="$XDG_RUNTIME_DIR/kavro-opos"; else ipc="/tmp/kavro-opos-$(id -u)"; fi
        rm -rf "${ipc:?}/$KAVRO_IPC_PREFIX"
        rmdir "$ipc" 2>/dev/null || true
    fi
}
trap cleanup EXIT
export KAVRO_REGISTRY="$work/registry.reg"
export KAVRO_IPC_PREFIX="kavro-demo-$$"
bin="$build/bin"

for lib in opos_generic SOKAVRO4; do
    "$bin/posreg" register "$build/lib/lib$lib.so" >/dev/null
done
# The device: a receipt printer model, served by the Ethernet build. The simulator owns
# the status port on its address, so the service takes any free local one.
entry='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Receipt'
sed 's/\\POSPrinter\\ModelReceipt\]/\\POSPrinter\\Receipt]/' "$here/config/models/m1-receipt.reg" >"$work/receipt.reg"
"$bin/posreg" import "$work/receipt.reg" >/dev/null
"$bin/posreg" set "$entry" @ sz SOKAVRO4.POSPrinter
"$bin/posreg" set "$entry" Description sz "Receipt printer on the network (simulated)"
"$bin/posreg" set "$entry" OutputBuf dword 4096
"$bin/posreg" set 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo\KAVRO OPOS KIT\KAVRO1.6' StatusLocalPort dword 0

echo "# The simulated printer, on a loopback address of its own"
"$bin/possim" --tcp auto --control "$work/sim.ctl" --device Receipt --render "$work/printed.txt" \
    >"$work/possim.out" 2>"$work/possim.err" &
possim=$!
for _ in $(seq 1 200); do
    [ -s "$work/possim.out" ] && break
    sleep 0.05
done
ready=$(head -n 1 "$work/possim.out")
echo "$ready"
address=$(printf '%s\n' "$ready" | sed -n 's/^possim: listening on \([0-9.]*\):.*/\1/p')
if [ -z "$address" ]; then
    echo "demo: the simulator did not start:" >&2
    cat "$work/possim.err" >&2
    exit 1
fi
"$bin/posreg" set "$entry" Port sz "NET$address"

echo
echo "# The receipt, printed through the control"
sed "s|@SIM@|$work/sim.ctl|g" "$here/scripts/demo-receipt.posctl" >"$work/receipt.posctl"
status=0
"$bin/posctl" --script "$work/receipt.posctl" | sed "s|$work/sim.ctl|sim.ctl|g" || status=$?
"$bin/posctl" -e "sim $work/sim.ctl quit" >/dev/null
wait "$possim" || status=$?
possim=

echo
echo "# What the printer printed"
cat "$work/printed.txt"
exit $status
