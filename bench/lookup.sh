#!/usr/bin/env bash
# bench/lookup.sh [benchmark options...]: builds bondscout, the test node and bench_lookup, then
# reports the median wall time of a whole lookup against the test node on [::1], with an existing
# wallet (target <= 15 ms) and with wallet creation (target <= 40 ms).
# KORVANE_BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KORVANE_BUILD_DIR=${KORVANE_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$KORVANE_BUILD_DIR" -DKORVANE_WERROR=ON >/dev/null
cmake --build "$KORVANE_BUILD_DIR" -j "$(nproc)" --target bondscout test_node bench_lookup >/dev/null
exec "$KORVANE_BUILD_DIR/bench/bench_lookup" "$@"
