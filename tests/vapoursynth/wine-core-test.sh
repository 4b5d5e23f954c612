#!/usr/bin/env bash
# Runs a Windows test program of the VapourSynth plug-in under Wine beside
# the kit's 64-bit Windows core: builds it (scripts/hosts.sh --windows),
# puts its DLLs on Wine's path and names the core in KELBRIN_VS_CORE.
# Without the kit: exit 77, which CTest counts as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
prefix=$("$here/../../scripts/hosts.sh" --windows) || status=$?
if [ "$status" = 3 ]; then
  echo "skipped: no hosts kit beside the project (scripts/hosts.sh exits 3)"
  exit 77
fi
[ "$status" = 0 ] || exit "$status"
bin="Z:${prefix//\//\\}\\win64\\bin"
export WINEPATH="$bin${WINEPATH:+;$WINEPATH}"
export KELBRIN_VS_CORE="$bin\\libvapoursynth.dll"
exec "$here/../host/wine-run.sh" "$@"
