#!/usr/bin/env bash
# The batch form killed at random moments: a batch of real clips (either
# field late, not shifted, cut short, and a file that is no video) is
# started and killed with SIGKILL after a random delay, again and again,
# each time going on from what the one before left. Half the kills end the
# batch alone (its runs are then stopped by the system), half end the batch
# and all its runs at once, as a power cut would. After every kill each
# output that exists must be complete (its video packets and statistics the
# same as a single run's) and the table must be whole; when a batch gets to
# its end, every output must be there. Not a test of the suite: it takes a
# few minutes.
#
#   scripts/batch-stress.sh [KILLS]   (default 50; BUILD=dir picks the build)
set -euo pipefail
cd "$(dirname "$0")/.."

kills_wanted=${1:-50}
build=${BUILD:-build/release}
if [ -z "${BUILD:-}" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target kelbrin >/dev/null
kelbrin="$(pwd)/$build/tools/kelbrin/kelbrin"
media="$(pwd)/tests/media"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelbrin-batch-stress.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in ref
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -i "$media/mdn_flower.webm" -vf scale=320:240,phase=mode=b -frames:v 90 -an -c:v ffv1 in/flower-b.mkv
ff -i "$media/kivy_city.mpg" -vf scale=320:240,phase=mode=t -frames:v 90 -an -c:v mpeg2video -q:v 2 in/city-t.mpg
ff -i "$media/mdn_bug.mp4" -vf scale=320:240,phase=mode=b -frames:v 90 -c:v libx264 in/bug-b.mp4
ff -i "$media/mdn_friday.mp4" -vf scale=320:240 -frames:v 90 -c:v libx264 in/friday.mp4
ff -i "$media/intel_asl_walk.mkv" -vf scale=320:240,phase=mode=t -frames:v 90 -an -c:v ffv1 in/walk-t.mkv
ff -i "$media/intel_bottle-detection.mp4" -vf scale=320:240 -frames:v 90 -an -c:v mpeg2video -q:v 2 in/bottle.mpg
head -c "$(($(stat -c %s in/city-t.mpg) / 3))" in/city-t.mpg >in/city-cut.mpg
printf 'not a video\n%.0s' $(seq 200) >in/bad.vob

packets() { ffmpeg -nostdin -loglevel error -i "$1" -map 0:v -c copy -f framemd5 - | grep -v '^#'; }
for f in in/*; do
  name=$(basename "${f%.*}")
  [ "$name" = bad ] && continue
  "$kelbrin" -q -y "$f" -o "ref/$name.mkv" --stats "ref/$name.csv"
  packets "ref/$name.mkv" >"ref/$name.packets"
done
inputs=$(ls in | wc -l)

# The table is whole: its header, then one row of ten fields for every
# input, each with a result a batch writes.
table_whole() {
  python3 - "$1" "$inputs" <<'EOF'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
assert rows and rows[0] == ["input", "outputs", "frames", "verdict", "normal", "shifted",
                            "unsure", "damage", "seconds", "result"], rows[:1]
assert len(rows) - 1 == int(sys.argv[2]), len(rows)
for r in rows[1:]:
    assert len(r) == 10, r
    assert r[9] in ("done", "skipped", "pending") or r[9].startswith("failed: "), r
    assert r[0].startswith("in/"), r
EOF
}

# Every output there is complete; with `all`, every output is there.
check_outputs() {
  local all=$1 f name
  for f in ref/*.mkv; do
    name=$(basename "${f%.mkv}")
    if [ -e "out/$name.mkv" ]; then
      packets "out/$name.mkv" | cmp -s - "ref/$name.packets" ||
        { echo "batch-stress: out/$name.mkv is not complete" >&2; exit 1; }
    elif [ "$all" = all ]; then
      echo "batch-stress: out/$name.mkv is missing" >&2
      exit 1
    fi
    if [ -e "out/$name.csv" ]; then
      cmp -s "out/$name.csv" "ref/$name.csv" ||
        { echo "batch-stress: out/$name.csv is not complete" >&2; exit 1; }
    elif [ "$all" = all ]; then
      echo "batch-stress: out/$name.csv is missing" >&2
      exit 1
    fi
  done
  if [ -e out/table.csv ]; then
    table_whole out/table.csv || { echo "batch-stress: the table is not whole" >&2; exit 1; }
  fi
}

mkdir out
kills=0 finished=0 leftovers=0 alone=0 together=0
batch=("$kelbrin" -q in -o 'out/{name}.mkv' --stats 'out/{name}.csv' --table out/table.csv --jobs 3)
# The kills fall anywhere in a whole batch's time, the table's first writing
# and the last renames included.
start=$(date +%s%N)
"${batch[@]}" || true
span_ms=$((($(date +%s%N) - start) / 1000000 + 50))
check_outputs all
rm -rf out && mkdir out
while [ "$kills" -lt "$kills_wanted" ]; do
  "${batch[@]}" &
  pid=$!
  delay=$(((RANDOM * 32768 + RANDOM) % span_ms))
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  runs=$(pgrep -P "$pid" || true)
  if kill -0 "$pid" 2>/dev/null; then
    if [ $((kills % 2)) -eq 0 ]; then
      kill -KILL "$pid" 2>/dev/null || true
      alone=$((alone + 1))
    else
      # shellcheck disable=SC2086
      kill -KILL "$pid" $runs 2>/dev/null || true
      together=$((together + 1))
    fi
    kills=$((kills + 1))
  fi
  status=0
  wait "$pid" || status=$?
  # The runs of a batch killed alone end with it.
  for r in $runs; do
    while kill -0 "$r" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$r/stat" 2>/dev/null)" != Z ]; do
      sleep 0.01
    done
  done
  leftovers=$((leftovers + $(find out -name '.kb-*' | wc -l)))
  if [ "$status" -eq 137 ]; then
    check_outputs some
  else
    # It got to its end (bad.vob failed: 1): all there, then anew.
    [ "$status" -eq 1 ] || { echo "batch-stress: the batch ended with $status" >&2; exit 1; }
    check_outputs all
    finished=$((finished + 1))
    rm -rf out && mkdir out
  fi
done
status=0
"${batch[@]}" || status=$?
[ "$status" -eq 1 ] || { echo "batch-stress: the last batch ended with $status" >&2; exit 1; }
check_outputs all
grep -q '^in/bad.vob,.*,failed: ' out/table.csv || { echo "batch-stress: bad.vob not failed" >&2; exit 1; }
left=$(find out -name '.kb-*' | wc -l)
echo "batch-stress: a whole batch takes $span_ms ms; $kills kills ($alone of the batch alone, $together of the batch and its runs)," \
  "$finished batches that got to their end; after every kill each output was complete" \
  "and the table whole; the last run completed every output; $leftovers hidden temporary" \
  "files seen after kills, $left left at the end"
