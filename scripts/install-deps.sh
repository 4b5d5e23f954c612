#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
#
#   scripts/install-deps.sh          everything: the tool, the tests, the fuzz
#                                    targets, benchmarks and Kelbrin.vdf for
#                                    Windows (with Wine, which needs i386)
#   scripts/install-deps.sh --tool   only what building the tool needs
#
# Made for Debian 12 (bookworm) and 13 (trixie).
set -euo pipefail

tool_only=0
case "${1:-}" in
  --tool) tool_only=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--tool]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC1091
. /etc/os-release 2>/dev/null || true
case "${ID:-}:${VERSION_ID:-}" in
  debian:12 | debian:13) ;;
  *) echo "kelbrin: made for Debian 12 and 13; this is ${PRETTY_NAME:-unknown}: trying anyway" >&2 ;;
esac

packages=(
  # the kelbrin tool: compiler, CMake, FFmpeg's libraries, cairo for --plot
  g++ cmake make pkg-config
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libcairo2-dev
)
if [ "$tool_only" -eq 0 ]; then
  # libFuzzer's runtime goes with the release's clang (14 on Debian 12, 19 on 13).
  clang_version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9]*\)$/\1/p' | head -1)
  packages+=(
    # the tests, benchmarks and the other builds
    ninja-build git libgtest-dev googletest libbenchmark-dev ffmpeg
    # the fuzz targets: clang with libFuzzer
    clang "libclang-rt-${clang_version:-14}-dev"
    # scripts/bench-tool.sh: wall time and peak memory of each command
    time
    # the batch form's shards run by a real scheduler (tests/tools/batch_test.cpp)
    parallel
    # bench/vapoursynth_bench.cpp: ffms2, the source VapourSynth users have
    libffms2-5
    # bench/quality.py, the side-by-side repair quality benchmark
    python3-numpy fonts-dejavu-core
    # Kelbrin.vdf: the 32- and 64-bit Windows cross compilers, and Wine (a
    # 64-bit prefix runs both) with a virtual display for its tests
    # (ImageMagick takes the dialog's screenshot)
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine32:i386 wine64 fonts-wine xvfb xauth imagemagick
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# 32-bit Wine comes from the i386 architecture, which changes what apt
# installs from then on: asked on a terminal, said otherwise.
add_i386=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "kelbrin: missing packages: ${missing[*]}" >&2
  prefix=""
  [ "$add_i386" -eq 1 ] && prefix="dpkg --add-architecture i386 && "
  echo "kelbrin: run as root: ${prefix}apt-get update && apt-get install ${missing[*]}" >&2
  exit 1
fi
if [ "$add_i386" -eq 1 ]; then
  if [ -t 0 ] && [ -t 2 ]; then
    read -r -p "kelbrin: the Windows tests need 32-bit Wine: add the i386 architecture? [y/N] " answer
    case "$answer" in
      y | Y | yes) ;;
      *)
        echo "kelbrin: not added; for the tool alone: $0 --tool" >&2
        exit 1
        ;;
    esac
  else
    echo "kelbrin: adding the i386 architecture for 32-bit Wine (the Windows tests)" >&2
  fi
  dpkg --add-architecture i386
fi
echo "kelbrin: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
