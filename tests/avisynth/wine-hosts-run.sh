#!/usr/bin/env bash
# Runs a Windows test program under Wine with the host kit's Windows builds:
# KELBRIN_HOSTS when set, otherwise the prefix scripts/hosts.sh --windows
# prints. Without the kit the program's tests in the real host skip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KELBRIN_HOSTS:-}" ]; then
  status=0
  prefix=$("$here/../../scripts/hosts.sh" --windows) || status=$?
  if [ "$status" -eq 0 ]; then
    export KELBRIN_HOSTS="$prefix"
  elif [ "$status" -ne 3 ]; then
    exit "$status"
  fi
fi
exec "$here/../host/wine-run.sh" "$@"
