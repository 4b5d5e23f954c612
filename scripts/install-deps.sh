#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
set -euo pipefail

packages=(
  # native build, tests and the kelbrin tool
  cmake ninja-build g++ pkg-config git
  libgtest-dev googletest libbenchmark-dev
  # the differential fuzz target: clang with libFuzzer
  clang libclang-rt-14-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  # the tool's --plot (SVG, PNG, PDF)
  libcairo2-dev
  # scripts/bench-tool.sh: wall time and peak memory of each command
  time
  # bench/quality.py, the side-by-side repair quality benchmark
  python3-numpy fonts-dejavu-core
  # Kelbrin.vdf: the 32- and 64-bit Windows cross compilers, and Wine (a
  # 64-bit prefix runs both) with a virtual display for its tests
  # (ImageMagick takes the dialog's screenshot)
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 fonts-wine xvfb xauth imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "kelbrin: missing packages: ${missing[*]}" >&2
  echo "kelbrin: run as root: dpkg --add-architecture i386 && apt-get update &&" \
    "apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "kelbrin: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
