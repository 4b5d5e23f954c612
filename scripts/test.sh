#!/usr/bin/env bash
# Builds everything and runs every test: the optimised native build, the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, Kelbrin.vdf
# for 32-bit Windows with its tests under Wine, and a bounded run of the
# differential fuzz target from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in release sanitize win32 fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done
echo "dialog screenshot: $(pwd)/build/win32/tests/host/dialog.png"
