#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine, in the build's own Wine prefix and
# on a virtual display (the settings dialog needs one).
set -euo pipefail
: "${KELBRIN_WINEPREFIX:=${TMPDIR:-/tmp}/kelbrin-wine-$(id -u)}"
export WINEPREFIX="$KELBRIN_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installers on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX/.kelbrin-ready-2"
if [ ! -f "$ready" ]; then
  # One prefix for all tests: create it under a lock.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    wineboot -i >/dev/null 2>&1
    # Without a window manager nobody would draw the captions: let Wine do it.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
    # A crash ends the program with a report instead of a dialog nobody closes.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$ready"
  fi
  flock -u 9
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -ac" wine "$@"
fi
exec wine "$@"
