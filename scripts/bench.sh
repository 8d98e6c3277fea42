#!/usr/bin/env bash
# Runs every benchmark of a build tree; medians of five repetitions.
set -euo pipefail
build=${1:-build/bench}
for b in "$build"/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
         --benchmark_display_aggregates_only=true 2>&1 | grep -E '_median|^Benchmark|^-' || true
done

# The bitmap benchmark's peer on the same picture: a receipt-printer encoder of the npm
# registry, installed beside the build when node and npm are there (skipped otherwise).
if command -v node >/dev/null && command -v npm >/dev/null; then
    peer="$build/npm-peer"
    if [ -d "$peer/node_modules/@point-of-sale/receipt-printer-encoder" ] ||
        npm install --silent --no-audit --no-fund --prefix "$peer" \
            @point-of-sale/receipt-printer-encoder@4 >/dev/null 2>&1; then
        echo "== bitmap_peer.mjs"
        cp "$(dirname "$0")/../bench/bitmap_peer.mjs" "$peer/"
        node "$peer/bitmap_peer.mjs"
    else
        echo "bench.sh: the npm peer of bitmap_bench could not be installed; skipped" >&2
    fi
fi
