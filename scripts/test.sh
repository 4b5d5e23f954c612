#!/usr/bin/env bash
# Builds everything and runs every test: the optimised native build, the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, Kelbrin.vdf
# for 32- and 64-bit Windows with their tests under Wine, and a bounded run of
# the fuzz targets from their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in release sanitize win32 win64 fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done
echo "dialog screenshots: $(pwd)/build/win32/tests/host/dialog.png (32-bit)," \
  "$(pwd)/build/win64/tests/host/dialog.png (64-bit)"
