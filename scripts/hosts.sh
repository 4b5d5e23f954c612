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

# AviSynth+'s loader for VirtualDub plug-ins, which the kit leaves out (it
# builds the host without its plug-ins), from the kit's own AviSynth+
# archive: the Windows test that holds the native plug-in to Kelbrin.vdf
# loads it, and skips where it could not be built.
loader=$prefix/win64/plugins/VDubFilter.dll
if [ "${1:-}" = "--windows" ] && [ ! -f "$loader" ]; then
  work=$(mktemp -d)
  if ! (
    set -e
    archives=("$kit"/AviSynthPlus-*.tar.xz)
    mkdir "$work/src"
    tar -xJf "${archives[0]}" -C "$work/src"
    cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" -DENABLE_PLUGINS=ON
    ninja -C "$work/build" PluginVDubFilter
    mkdir -p "$(dirname "$loader")"
    cp "$work/build/plugins/VDubFilter/VDubFilter.dll" "$loader"
  ) >>"$prefix.log" 2>&1; then
    echo "scripts/hosts.sh: AviSynth+'s VDubFilter.dll could not be built; see $prefix.log" >&2
  fi
  rm -rf "$work"
fi
echo "$prefix"
