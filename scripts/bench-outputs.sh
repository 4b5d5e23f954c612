#!/usr/bin/env bash
# The README's table of outputs: for each output extension, the size per hour
# of PAL and the speed of the whole run, from a DVD-like source (city
# footage from tests/media, scaled to 720x576, field-shifted, as interlaced
# MPEG-2 at 6 Mbit/s with 15-frame GOPs; 1500 frames, a minute).
#
#   scripts/bench-outputs.sh   (BUILD=dir picks the build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/release}
if [ -z "${BUILD:-}" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target kelbrin >/dev/null
kelbrin="$(pwd)/$build/tools/kelbrin/kelbrin"
clip=tests/media/kivy_city.mpg
frames=1500

work=$(mktemp -d "${TMPDIR:-/tmp}/kelbrin-bench-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -y -stream_loop 8 -i "$clip" \
  -vf scale=720:576,phase=b,setsar=16/15 -frames:v "$frames" -an -c:v mpeg2video -b:v 6M \
  -maxrate 9M -bufsize 1835k -g 15 -flags +ilme+ildct -f vob "$work/source.vob"
seconds=$(awk -v f="$frames" 'BEGIN {print f / 25}')

echo "| output | size per hour | bit rate | speed |"
echo "|---|---|---|---|"
for output in mkv avi nut mpg vob ts m2ts mp4 mov webm ogv "mkv -c:v libx265"; do
  read -r ext extra <<<"$output"
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  "$kelbrin" -q -y "$work/source.vob" -o "$work/out.$ext" $extra
  end=$(date +%s.%N)
  bytes=$(stat -c %s "$work/out.$ext")
  awk -v b="$bytes" -v s="$seconds" -v f="$frames" -v t0="$start" -v t1="$end" -v o=".$output" \
    'BEGIN {printf "| %s | %.1f GB | %.1f Mbit/s | %.0f fps |\n", o, b * 3600 / s / 1e9,
           b * 8 / s / 1e6, f / (t1 - t0)}'
done
