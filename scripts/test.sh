#!/usr/bin/env bash
# Builds everything and runs every test: the optimised native build, the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, Kelbrin.vdf
# and the frameserver plug-ins for Windows with their tests under Wine, and a
# bounded run of the fuzz targets from their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The real frameserver hosts the plug-ins' end-to-end tests load, built once
# from the kit beside the project into a cache (about 2.5 minutes on 15
# cores); without the kit those tests skip.
status=0
KELBRIN_HOSTS=$(scripts/hosts.sh --windows) || status=$?
if [ "$status" -eq 0 ]; then
  export KELBRIN_HOSTS
elif [ "$status" -eq 3 ]; then
  echo "no host kit at ../shared/hosts: the tests in the real hosts skip"
else
  exit "$status"
fi

for preset in release sanitize win32 win64 fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done
echo "dialog screenshots: $(pwd)/build/win32/tests/host/dialog.png (32-bit)," \
  "$(pwd)/build/win64/tests/host/dialog.png (64-bit)"
