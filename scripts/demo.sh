#!/usr/bin/env bash
# Builds everything (the kelbrin tool and Kelbrin.vdf) and runs the filter on
# its built-in field-shifted sample. The output video, segment script and
# statistics land in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
vdf="$(pwd)/build/win32/host/Kelbrin.vdf"

mkdir -p demo
rm -f demo/avs.avs  # the segment script is appended to; start the demo afresh
cd demo
../build/release/tools/kelbrin/kelbrin --demo --script --stats stats.csv "$@"
echo "demo: output in $(pwd)/kelbrin-demo.mkv, segment script in $(pwd)/avs.avs"
echo "plug-in: $vdf (copy it into the host's plugins folder)"
