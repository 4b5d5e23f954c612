#!/usr/bin/env bash
# Builds the real frameserver hosts (VapourSynth, AviSynth+) the plug-ins'
# end-to-end tests run in, from the kit beside the project (../shared/hosts),
# into a cache outside the clone keyed by the kit's checksums, and prints the
# prefix they are in. Without the kit it prints nothing and exits 3; the
# tests then skip.
#   scripts/hosts.sh [--windows]
set -euo pipefail
cd "$(dirname "$0")/.."

kit=../shared/hosts
if [ ! -f "$kit/build-hosts.sh" ]; then
  exit 3
fi
kit=$(cd "$kit" && pwd)
key=$( (cd "$kit" && sha256sum -- * | sha256sum) | cut -c1-16)
prefix=${KELBRIN_HOSTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelbrin}/hosts-$key
mkdir -p "$prefix"
# One build at a time per cache.
exec 9>"$prefix.lock"
flock 9
if ! bash "$kit/build-hosts.sh" "$prefix" "$@" >"$prefix.log" 2>&1; then
  echo "scripts/hosts.sh: building the hosts failed; see $prefix.log" >&2
  exit 1
fi
echo "$prefix"
