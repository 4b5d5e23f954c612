#!/usr/bin/env bash
# Builds everything (the kelbrin tool and Kelbrin.vdf for 32- and 64-bit
# hosts) and runs the filter on its built-in field-shifted sample. The output
# video, segment script and statistics land in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
vdf32="$(pwd)/build/win32/host/Kelbrin.vdf"
vdf64="$(pwd)/build/win64/host/Kelbrin.vdf"

mkdir -p demo
rm -f demo/avs.avs  # the segment script is appended to; start the demo afresh
cd demo
../build/release/tools/kelbrin/kelbrin --demo -y -o kelbrin-demo.mkv --script --stats stats.csv "$@"
echo "demo: output in $(pwd)/kelbrin-demo.mkv, segment script in $(pwd)/avs.avs"
echo "plug-in for the 32-bit host: $vdf32 (copy it into the host's plugins folder)"
echo "plug-in for the 64-bit host: $vdf64 (copy it into the host's plugins64 folder)"
