#!/usr/bin/env bash
# Builds the benchmarks and runs them natively and, in the 32- and 64-bit
# Windows builds, under Wine. Each prints the time per frame of every case and
# its ratio to the memory floors measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kelbrin_bench
done
echo "== native (x86-64)"
build/release/bench/kelbrin_bench "$@"
echo "== 32-bit Windows build, under Wine"
tests/host/wine-run.sh build/win32/bench/kelbrin_bench.exe
echo "== 64-bit Windows build, under Wine"
tests/host/wine-run.sh build/win64/bench/kelbrin_bench.exe
