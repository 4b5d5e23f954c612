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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One prefix for all tests: create it under a lock.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
  flock -u 9
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
fi
exec wine "$@"
