#!/usr/bin/env bash
# What Repair costs beside a real decoder in the real VapourSynth core (the
# hosts kit's): ffms2 decoding tests/media's flower in wind, scaled,
# field-shifted with ffmpeg's phase and written as DVD-like MPEG-2 (720x576,
# 6 Mbit/s, 15-frame GOPs) and as 1080p H.264 (x264 veryfast, CRF 18); the
# decoder alone and Repair in each mode (stats, auto, plugin) on 1 and 8
# core threads, as many requests in flight; five rounds, the order turned in
# each; the median, and its ratio to the decoder alone.
#
#   scripts/bench-frameserver.sh     (BUILD=dir picks the build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/release}
if [ -z "${BUILD:-}" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target kelbrin_vapoursynth_bench -j6 >/dev/null
KELBRIN_HOSTS=$(scripts/hosts.sh --windows)
export KELBRIN_HOSTS
exec "$build/bench/kelbrin_vapoursynth_bench" --frameserver
