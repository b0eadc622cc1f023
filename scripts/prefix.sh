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
    # Start again with a server that stays up for the whole run: each program then starts in a
    # fraction of a second (and the Task Scheduler service starts reliably only after this).
    $WINESERVER -k >/dev/null 2>&1 || true
    $WINESERVER -w >/dev/null 2>&1 || true
    (setsid $WINESERVER -f -p >/dev/null 2>&1 &)
    sleep 0.5
    # The Task Scheduler service does not start on demand in a new prefix.
    # (Output goes to a file: the service processes it starts keep their output handles open.)
    for attempt in $(seq 20); do
      $WINE net start schedule >"$dir/net-start.log" 2>&1 || true
      grep -q -E "started successfully|already" "$dir/net-start.log" && break
      [ "$attempt" = 20 ] && echo "prefix.sh: the Task Scheduler service did not start" >&2
    done
    ;;
  stop)
    $WINESERVER -k >/dev/null 2>&1 || true
    ;;
  *) echo "usage: prefix.sh create|stop DIR" >&2; exit 2 ;;
esac
