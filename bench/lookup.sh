#!/usr/bin/env bash
# bench/lookup.sh [rounds] [--pause MS] [--vs PROGRAM] [--vs-env NAME=VALUE]...: builds bondscout,
# the floor (a print-only program linked with the same libraries), the test node and bench_lookup,
# then reports in one run, as medians with the floor beside them: the usage-only run (target
# <= 1.6x the floor), a lookup with an existing wallet (<= the floor + 15 ms) and a lookup that
# creates the wallet (<= the floor + 35 ms), then the phases of a lookup and its pieces. --pause
# types the key that long after the prompt, as a person would; --vs runs another bondscout (with
# its own environment settings) beside this build's in every round.
# KORVANE_BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KORVANE_BUILD_DIR=${KORVANE_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$KORVANE_BUILD_DIR" -DKORVANE_WERROR=ON >/dev/null
cmake --build "$KORVANE_BUILD_DIR" -j "$(nproc)" --target bondscout bench_floor test_node bench_lookup >/dev/null
exec "$KORVANE_BUILD_DIR/bench/bench_lookup" "$@"
