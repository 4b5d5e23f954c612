#!/usr/bin/env bash
# Builds everything and runs the filter on its built-in field-shifted sample.
# The output video, segment script and statistics land in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

mkdir -p demo
rm -f demo/avs.avs  # the segment script is appended to; start the demo afresh
cd demo
../build/release/tools/kelbrin/kelbrin --demo --script --stats stats.csv "$@"
echo "demo: output in $(pwd)/kelbrin-demo.mkv, segment script in $(pwd)/avs.avs"
