#!/usr/bin/env bash
# bench/lookup.sh [rounds]: builds bondscout, the floor (a print-only program linked with the same
# libraries), the test node and bench_lookup, then reports in one run, as medians with the floor
# beside them: the usage-only run (target <= 1.5x the floor), a lookup with an existing wallet
# (<= 15 ms and <= the floor + 8 ms) and a lookup that creates the wallet (<= 40 ms), then the
# phases of a lookup and its pieces.
# KORVANE_BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KORVANE_BUILD_DIR=${KORVANE_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$KORVANE_BUILD_DIR" -DKORVANE_WERROR=ON >/dev/null
cmake --build "$KORVANE_BUILD_DIR" -j "$(nproc)" --target bondscout bench_floor test_node bench_lookup >/dev/null
exec "$KORVANE_BUILD_DIR/bench/bench_lookup" "$@"
