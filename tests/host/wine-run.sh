#!/usr/bin/env bash
# Runs a 32- or 64-bit Windows program under Wine, in the build's own Wine
# prefix for its architecture and on a virtual display (the settings dialog
# needs one). The architecture is the program's own (its PE header), or
# KELBRIN_WINEARCH (win32 or win64) when set.
set -euo pipefail
arch="${KELBRIN_WINEARCH:-}"
if [ -z "$arch" ]; then
  # e_lfanew at 0x3C, then "PE\0\0" and the machine: 0x8664 for x86-64.
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')
  arch=win32
  [ "$machine" = 8664 ] && arch=win64
fi
case "$arch" in
  win32)
    : "${KELBRIN_WINEPREFIX:=${TMPDIR:-/tmp}/kelbrin-wine-$(id -u)}"
    loader=wine
    ;;
  win64)
    # A 64-bit prefix of its own; Debian's wine64 loader is not on the PATH.
    : "${KELBRIN_WINEPREFIX64:=${TMPDIR:-/tmp}/kelbrin-wine64-$(id -u)}"
    KELBRIN_WINEPREFIX="$KELBRIN_WINEPREFIX64"
    loader=/usr/lib/wine/wine64
    export WINELOADER="$loader"
    ;;
  *)
    echo "wine-run.sh: unknown KELBRIN_WINEARCH $arch" >&2
    exit 2
    ;;
esac
export WINEPREFIX="$KELBRIN_WINEPREFIX"
export WINEARCH="$arch"
export WINEDEBUG=-all
# No Mono or Gecko installers on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX/.kelbrin-ready-2"
if [ ! -f "$ready" ]; then
  # One prefix for all tests of an architecture: create it under a lock.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    "$loader" wineboot -i >/dev/null 2>&1
    # Without a window manager nobody would draw the captions: let Wine do it.
    "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
    # A crash ends the program with a report instead of a dialog nobody closes.
    "$loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    wineserver -w
    touch "$ready"
  fi
  flock -u 9
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -ac" "$loader" "$@"
fi
exec "$loader" "$@"
