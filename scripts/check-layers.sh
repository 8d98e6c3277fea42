#!/usr/bin/env bash
# Fails when a component includes a header of a component above it. The layers, top
# first, are the "layers" block of docs/architecture.md: a line is one level, its words
# are path prefixes; a file belongs to the longest prefix that matches it and may include
# headers of its own level and the levels below. "never A B" lines forbid A to include B
# at all. Tests, fuzz targets, benchmarks, fakes and test peers may reach up.
set -euo pipefail
cd "$(dirname "$0")/.."

rules=$(awk '/^```layers$/ {on = 1; next} on && /^```$/ {exit} on {print}' docs/architecture.md)
[ -n "$rules" ] || { echo "check-layers: no layers block in docs/architecture.md" >&2; exit 2; }

git ls-files '*.h' '*.cpp' '*.inc' |
    grep -Ev '(_test|_fuzz|_bench|_peer|_test_app)\.(h|cpp)$|(^|/)fake_|_fake\.|^tests/|^bench/|^ports/conformance/' |
    xargs awk -v rules="$rules" '
    BEGIN {
        n = split(rules, lines, "\n")
        level = 0
        for (i = 1; i <= n; i++) {
            w = split(lines[i], words, /[ \t]+/)
            if (w == 0 || words[1] == "") continue
            if (words[1] == "never") { never[words[2]] = words[3]; continue }
            level++
            for (j = 1; j <= w; j++) if (words[j] != "") at[words[j]] = level
        }
        bad = 0
    }
    function levelOf(path,    p, best, len) {
        best = 0; len = 0
        for (p in at)
            if (index(path, p) == 1 && length(p) > len) { best = at[p]; len = length(p) }
        return best
    }
    FNR == 1 { self = levelOf(FILENAME) }
    /^#include "/ {
        inc = $0
        sub(/^#include "/, "", inc); sub(/".*/, "", inc)
        if (self == 0) { printf "%s: not in any layer\n", FILENAME; bad = 1; nextfile }
        target = levelOf(inc)
        if (target == 0) next  # a header of the same folder, by its own name
        if (target < self) { printf "%s:%d: includes %s from a layer above\n", FILENAME, FNR, inc; bad = 1 }
        for (a in never)
            if (index(FILENAME, a) == 1 && index(inc, never[a]) == 1) {
                printf "%s:%d: %s never includes %s\n", FILENAME, FNR, a, never[a]; bad = 1
            }
    }
    END { exit bad }' || { echo "check-layers: a component includes a header of a layer above it" >&2; exit 1; }
