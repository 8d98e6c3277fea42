#!/usr/bin/env bash
# The package as a user gets it: install the build into a staging folder, build the
# examples against that staged install (CMake package and pkg-config) and run them
# against the simulated printer, then build the Debian package, check what it holds and
# unpack it into a scratch root, where the installed tools register the package and
# print through the loop printer. Nothing outside the work folder is touched.
#   scripts/package.sh BUILD_DIR [OUT_DIR]   (the .deb is left in OUT_DIR, default BUILD_DIR/package)
set -euo pipefail
build=$(cd "${1:?usage: package.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/package}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
export KAVRO_IPC_PREFIX="kavro-package-$$"
cleanup() {
    rm -rf "$work"
    rm -f /dev/shm/"$KAVRO_IPC_PREFIX".*
    if [ -n "${XDG_RUNTIME_DIR:-}" ]; then ipc="$XDG_RUNTIME_DIR/kavro-opos"; else ipc="/tmp/kavro-opos-$(id -u)"; fi
    rm -rf "${ipc:?}/$KAVRO_IPC_PREFIX"
    rmdir "$ipc" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$out"

echo "# Staged install: cmake --install into $work/stage"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
prefix="$work/stage/usr"

if [ -x "$here/examples/run-against-sim.sh" ]; then
    echo "# The examples, built against the staged install and run against possim"
    "$here/examples/run-against-sim.sh" "$prefix" "$work/examples"
fi

echo "# Debian package"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls -t "$out"/kavro-opos_*.deb | head -n 1)
echo "$deb"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
missing=0
for want in ./usr/bin/posctl ./usr/bin/posreg ./usr/bin/possim ./usr/bin/kavro-hookd \
    ./usr/bin/kavro-wedgeguard ./usr/lib/systemd/user/kavro-wedgeguard.service \
    ./usr/share/kavro-opos/config/examples/wedge-guard.reg \
    ./usr/share/kavro-opos/config/examples/wedge-reader.reg ./usr/share/doc/kavro-opos/docs/wedge.md \
    ./usr/share/kavro-opos/config/examples/logo.bmp ./usr/share/doc/kavro-opos/docs/pictures/logo-bitmap.png \
    ./usr/share/doc/kavro-opos/docs/pictures/receipt-coupon.png \
    ./usr/share/kavro-opos/modules.list ./usr/share/kavro-opos/config/examples/network-printer.reg \
    ./usr/share/kavro-opos/config/models/m1-receipt.reg ./usr/share/man/man1/posctl.1 \
    ./usr/share/doc/kavro-opos/README.md ./usr/include/kavro-opos/include/opos_ptr.h; do
    grep -qxF "$want" "$work/contents" || { echo "package.sh: the package lacks $want" >&2; missing=1; }
done
for want in 'kavro-opos/libSOKAVRO4\.so$' 'kavro-opos/libopos_generic\.so$' 'kavro-opos/libTally\.so$'; do
    grep -q "$want" "$work/contents" || { echo "package.sh: the package lacks $want" >&2; missing=1; }
done
[ "$missing" -eq 0 ]

echo "# Unpacked into a scratch root: the guard's unit checked by systemd, then register the"
echo "# package and print on the loop printer"
dpkg-deb -x "$deb" "$work/root"
unit="$work/root/usr/lib/systemd/user/kavro-wedgeguard.service"
grep -qx 'ExecStart=/usr/bin/kavro-wedgeguard -n' "$unit" ||
    { echo "package.sh: the guard's unit does not name /usr/bin/kavro-wedgeguard" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
    # A user manager's check of a copy whose program is the scratch root's (systemd 252
    # takes no other root in user mode); any remark counts as a refusal.
    mkdir -m 700 -p "$work/runtime"
    sed "s|=/usr/bin/|=$work/root/usr/bin/|" "$unit" >"$work/kavro-wedgeguard.service"
    XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work/runtime}" systemd-analyze --user verify --man=no \
        "$work/kavro-wedgeguard.service" >"$work/unit-check" 2>&1 && [ ! -s "$work/unit-check" ] ||
        { echo "package.sh: systemd-analyze refuses the guard's unit:" >&2; cat "$work/unit-check" >&2; exit 1; }
fi
export KAVRO_REGISTRY="$work/registry.reg"
bin="$work/root/usr/bin"
"$bin/posreg" register-all >/dev/null
for progid in OPOS.POSPrinter OPOS.Totals; do
    "$bin/posreg" get "HKCR\\$progid\\CLSID" @ >/dev/null ||
        { echo "package.sh: register-all did not register $progid" >&2; exit 1; }
done
"$bin/posreg" import "$work/root/usr/share/kavro-opos/config/loop-printer.reg"
"$bin/posctl" -e 'open POSPrinter LoopPrinter' -e 'claim 1000' -e 'set DeviceEnabled TRUE' \
    -e 'call PrintNormal 2 "\x1b|cA\x1b|bCpackage check\n\x1b|P"' -e 'expect ResultCode 0' -e 'close' \
    >"$work/posctl.out"
"$bin/posreg" unregister-all >/dev/null
if grep -q InprocServer32 "$KAVRO_REGISTRY"; then
    echo "package.sh: unregister-all left classes in the store" >&2
    exit 1
fi
echo "package.sh: the package installs, registers, prints and unregisters"
