#!/usr/bin/env bash
# End-to-end speed of the kelbrin tool against ffmpeg doing the same decoding
# and encoding: at PAL, 1080p and 4K, from FFV1 and H.264 inputs made here
# (a real clip of tests/media scaled and field-shifted), to .mkv.
# Each round runs every command once, side by side in time; the table gives
# the median over the rounds of each command's wall time divided by that of
#   ffmpeg -i IN -c:v ffv1 OUT.mkv              (same decode and encode, no filter)
#   ffmpeg -i IN -vf phase=A -c:v ffv1 OUT.mkv  (FFmpeg's own field-shift filter)
# measured in the same round, and the peak memory of each. ffmpeg's FFV1
# defaults differ from the tool's (level 3, 16 slices at these sizes); a
# third column compares with ffmpeg given the tool's settings.
#
#   scripts/bench-tool.sh [ROUNDS]     (default 3; BUILD=dir picks the build)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
build=${BUILD:-build/release}
frames=${FRAMES:-150}
if [ -z "${BUILD:-}" ]; then
  scripts/install-deps.sh
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target kelbrin >/dev/null
kelbrin="$build/tools/kelbrin/kelbrin"
clip=tests/media/mdn_flower.webm
[ -f "$clip" ] || { echo "bench-tool: $clip is missing (it comes with the repository)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelbrin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# Wall time (s) and peak resident memory (MiB) of one command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$work/time"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "| input | frames | kelbrin --decide plugin | × ffmpeg ffv1 | × ffmpeg ffv1 level 3, 16 slices | × ffmpeg phase=A | kelbrin (auto) | × ffmpeg ffv1 | peak MiB: kelbrin / ffmpeg ffv1 / phase=A |"
echo "|---|---|---|---|---|---|---|---|---|"
for size in 720x576 1920x1080 3840x2160; do
  for codec in ffv1 h264; do
    in="$work/in-$size-$codec.mkv"
    source=(-i "$clip" -vf "scale=${size/x/:},phase=b" -frames:v "$frames")
    if [ "$codec" = ffv1 ]; then
      ff "${source[@]}" -an -pix_fmt yuv420p -c:v ffv1 -level 3 -slices 16 "$in"
    else
      ff "${source[@]}" -an -pix_fmt yuv420p -c:v libx264 -preset fast -crf 18 "$in"
    fi
    : >"$work/k" >"$work/a" >"$work/rk" >"$work/ra" >"$work/rp" >"$work/rs"
    for ((r = 0; r < rounds; r++)); do
      read -r tk mk < <(measure "$kelbrin" "$in" -y -o "$work/k.mkv" -q --decide plugin)
      read -r ta ma < <(measure "$kelbrin" "$in" -y -o "$work/a.mkv" -q)
      read -r tf mf < <(measure ffmpeg -nostdin -loglevel error -y -i "$in" -c:v ffv1 "$work/f.mkv")
      read -r tp mp < <(measure ffmpeg -nostdin -loglevel error -y -i "$in" -vf phase=A -c:v ffv1 \
        "$work/p.mkv")
      read -r ts _ < <(measure ffmpeg -nostdin -loglevel error -y -i "$in" -c:v ffv1 -level 3 \
        -slices 16 -slicecrc 1 "$work/s.mkv")
      echo "$tk" >>"$work/k"
      echo "$mk $mf $mp" >"$work/mem"
      awk -v a="$tk" -v b="$tf" 'BEGIN {print a / b}' >>"$work/rk"
      awk -v a="$ta" -v b="$tf" 'BEGIN {print a / b}' >>"$work/ra"
      awk -v a="$tk" -v b="$tp" 'BEGIN {print a / b}' >>"$work/rp"
      awk -v a="$tk" -v b="$ts" 'BEGIN {print a / b}' >>"$work/rs"
      echo "$ta" >>"$work/a"
    done
    n=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$in")
    printf "| %s %s | %s | %.2f s | %.2f | %.2f | %.2f | %.2f s | %.2f | %s |\n" "$size" "$codec" \
      "$n" "$(median <"$work/k")" "$(median <"$work/rk")" "$(median <"$work/rs")" \
      "$(median <"$work/rp")" \
      "$(median <"$work/a")" "$(median <"$work/ra")" "$(sed 's| | / |g' "$work/mem")"
  done
done
