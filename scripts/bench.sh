#!/usr/bin/env bash
# Builds the benchmarks and runs them natively and, in the 32- and 64-bit
# Windows builds, under Wine. Each prints the time per frame of every case and
# its ratio to the floors measured in the same run. Arguments go to the native
# runs (e.g. --benchmark_filter=1920). The plug-in's frame procedure runs in
# all three builds; the tool's plane composition and look-ahead decision
# natively. scripts/bench-tool.sh times the whole tool against ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kelbrin_bench
done
cmake --build --preset release --target kelbrin_plane_bench kelbrin_decision_bench
echo "== native (x86-64)"
build/release/bench/kelbrin_bench "$@"
echo "== 32-bit Windows build, under Wine"
tests/host/wine-run.sh build/win32/bench/kelbrin_bench.exe
echo "== 64-bit Windows build, under Wine"
tests/host/wine-run.sh build/win64/bench/kelbrin_bench.exe
echo "== the tool's plane composition (native)"
build/release/bench/kelbrin_plane_bench "$@"
echo "== the tool's look-ahead decision (native)"
build/release/bench/kelbrin_decision_bench "$@"
