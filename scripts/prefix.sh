#!/usr/bin/env bash
# A throwaway Windows-compatible machine (a Wine prefix) for tests and demos.
#   scripts/prefix.sh create DIR   new prefix in DIR (removed first), its server kept alive,
#                                  the Task Scheduler service started
#   scripts/prefix.sh stop DIR     ends the prefix's server
set -euo pipefail
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
cmd=${1:?usage: prefix.sh create|stop DIR}
dir=${2:?usage: prefix.sh create|stop DIR}
export WINEPREFIX=$dir WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

case "$cmd" in
  create)
    [ -d "$dir" ] && { $WINESERVER -k >/dev/null 2>&1 || true; rm -rf "$dir"; }
    mkdir -p "$dir"
    $WINE wineboot -i >/dev/null 2>&1
    # Keep the server up for the whole run: each program then starts in a fraction of a second.
    (setsid $WINESERVER -p >/dev/null 2>&1 &)
    # The Task Scheduler service does not start on demand in a new prefix.
    for _ in 1 2 3 4 5; do
      out=$($WINE net start schedule 2>&1 || true)
      case "$out" in *"started successfully"*|*"already"*) break ;; esac
      sleep 1
    done
    ;;
  stop)
    $WINESERVER -k >/dev/null 2>&1 || true
    ;;
  *) echo "usage: prefix.sh create|stop DIR" >&2; exit 2 ;;
esac
