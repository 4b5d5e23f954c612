#!/usr/bin/env bash
# Speed and memory of the batch form against single runs side by side.
#
# On N cores, with T threads a file, the batch runs N/T files at a time
# (--jobs N/T, each file's FFmpeg threads limited to T); the same files run
# as single runs, N/T at a time side by side (xargs -P), once with T threads
# each (KELBRIN_THREADS=T) and once at their own default (a thread per core
# for FFmpeg). Each round runs all three, one after the other; the table
# gives the median over the rounds of the frames per second of each and the
# batch's ratios to them (above 1: the batch is faster per frame),
# and the peak memory of the whole batch (the batch and its runs, summed,
# sampled every 50 ms) for several --jobs, which bounds it.
#
#   scripts/bench-batch.sh [ROUNDS]   (default 3; THREADS="1 3" the threads a
#                                      file to try; FRAMES a file, default 300;
#                                      BUILD=dir picks the build)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
build=${BUILD:-build/release}
frames=${FRAMES:-300}
threads_list=${THREADS:-"1 2 3 5"}
if [ -z "${BUILD:-}" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target kelbrin >/dev/null
kelbrin="$(pwd)/$build/tools/kelbrin/kelbrin"
clip=tests/media/kivy_city.mpg
[ -f "$clip" ] || { echo "bench-batch: $clip is missing (it comes with the repository)" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/kelbrin-bench-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# PAL MPEG-2 at quantiser 2, field-shifted, as a DVD's.
ffmpeg -nostdin -loglevel error -y -stream_loop 3 -i "$clip" -vf scale=720:576,phase=b \
  -frames:v "$frames" -an -c:v mpeg2video -q:v 2 -f vob "$work/source.vob" 2>/dev/null

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now() { date +%s.%N; }

# The peak of the summed resident memory (MiB) of a process and all below it.
peak_tree_rss() {
  local root=$1 peak=0
  while kill -0 "$root" 2>/dev/null; do
    local sum=0 pid
    for pid in $root $(pgrep -P "$root" || true); do
      local kb
      kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      sum=$((sum + ${kb:-0}))
    done
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.05
  done
  echo $((peak / 1024))
}

echo "$cores cores, $frames frames of 720x576 MPEG-2 a file, to FFV1 .mkv; median of $rounds rounds"
echo
echo "| threads a file | files at once | files | single runs, T threads | single runs, default threads | batch | batch / single T | batch / single default |"
echo "|---|---|---|---|---|---|---|---|"
for t in $threads_list; do
  jobs=$((cores / t))
  [ "$jobs" -ge 1 ] || jobs=1
  files=$((2 * jobs))
  rm -rf "$work/in" && mkdir -p "$work/in"
  for ((i = 0; i < files; i++)); do cp "$work/source.vob" "$work/in/f$i.vob"; done
  total=$((files * frames))
  : >"$work/t" >"$work/s" >"$work/b" >"$work/rt" >"$work/r"
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$work/single" "$work/batch" && mkdir -p "$work/single" "$work/batch"
    start=$(now)
    (cd "$work/in" && ls | KELBRIN_THREADS=$t xargs -P "$jobs" -I{} "$kelbrin" -q -y {} -o "$work/single/{}.mkv")
    st=$(awk -v t="$total" -v a="$start" -v b="$(now)" 'BEGIN {print t / (b - a)}')
    start=$(now)
    (cd "$work/in" && ls | xargs -P "$jobs" -I{} "$kelbrin" -q -y {} -o "$work/single/{}.mkv")
    s=$(awk -v t="$total" -v a="$start" -v b="$(now)" 'BEGIN {print t / (b - a)}')
    start=$(now)
    "$kelbrin" -q "$work/in" -o "$work/batch/{name}.mkv" --jobs "$jobs"
    b=$(awk -v t="$total" -v a="$start" -v b="$(now)" 'BEGIN {print t / (b - a)}')
    echo "$st" >>"$work/t"
    echo "$s" >>"$work/s"
    echo "$b" >>"$work/b"
    awk -v a="$b" -v b="$st" 'BEGIN {print a / b}' >>"$work/rt"
    awk -v a="$b" -v b="$s" 'BEGIN {print a / b}' >>"$work/r"
  done
  printf "| %s | %s | %s | %.0f fps | %.0f fps | %.0f fps | %.2f | %.2f |\n" "$t" "$jobs" "$files" \
    "$(median <"$work/t")" "$(median <"$work/s")" "$(median <"$work/b")" \
    "$(median <"$work/rt")" "$(median <"$work/r")"
done

echo
echo "| --jobs | peak memory of the batch and its runs |"
echo "|---|---|"
rm -rf "$work/in" && mkdir -p "$work/in"
for ((i = 0; i < 8; i++)); do cp "$work/source.vob" "$work/in/f$i.vob"; done
for jobs in 1 2 4 8; do
  rm -rf "$work/batch" && mkdir -p "$work/batch"
  "$kelbrin" -q "$work/in" -o "$work/batch/{name}.mkv" --jobs "$jobs" &
  peak=$(peak_tree_rss $!)
  wait
  echo "| $jobs | $peak MiB |"
done
