#!/usr/bin/env bash
# The tool's folders depend on each other one way only: no folder of
# tools/kelbrin includes a header of a folder that includes one of its own.
# The files at the top (options, pipeline) count as one folder, "top";
# main.cpp, which puts them all together, as none. Prints each loop and
# fails on any.
set -euo pipefail
cd "$(dirname "$0")/../tools/kelbrin"

folder_of() {
  case "$1" in
    main.cpp) echo main ;;
    */*) echo "${1%%/*}" ;;
    *) echo top ;;
  esac
}

edges=$(
  for file in $(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||'); do
    from=$(folder_of "$file")
    grep -o '#include "tools/kelbrin/[^"]*"' "$file" | sed 's|#include "tools/kelbrin/||; s|"$||' |
      while read -r header; do
        to=$(folder_of "$header")
        [ "$from" != "$to" ] && echo "$from $to"
      done
  done | sort -u
)
status=0
while read -r from to; do
  [ -n "$from" ] || continue
  if grep -qx "$to $from" <<<"$edges" && [[ "$from" < "$to" ]]; then
    echo "check-tool-folders: $from/ and $to/ include each other" >&2
    status=1
  fi
done <<<"$edges"
[ "$status" -eq 0 ] && echo "check-tool-folders: $(wc -l <<<"$edges") dependencies between folders, no loop"
exit "$status"
