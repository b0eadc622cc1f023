#!/usr/bin/env bash
# A throwaway Windows-compatible machine (a Wine prefix) for tests and demos.
#   scripts/prefix.sh create DIR [x86|x64]   new prefix in DIR (removed first), its server kept
#                                            alive, the Task Scheduler service started
#   scripts/prefix.sh stop DIR               ends the prefix's server
# Flavour x86 (the shipping 32-bit programs): a WoW64 prefix made by Wine's 32-bit loader, as on
# 64-bit Windows; creation fails unless a 32-bit program really starts in it (wine64 given a
# 32-bit program without the 32-bit Wine prints nothing and exits 0). Flavour x64 (the default):
# a prefix made by wine64.
set -euo pipefail
WINESERVER=/usr/lib/wine/wineserver
cmd=${1:?usage: prefix.sh create|stop DIR [x86|x64]}
dir=${2:?usage: prefix.sh create|stop DIR [x86|x64]}
flavour=${3:-x64}
# Wine takes only an absolute prefix folder: a relative one counts from the folder started in.
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
case "$flavour" in
  x86) WINE=/usr/lib/wine/wine ;;
  x64) WINE=/usr/lib/wine/wine64 ;;
  *) echo "prefix.sh: flavour must be x86 or x64" >&2; exit 2 ;;
esac
export WINEPREFIX=$dir WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

case "$cmd" in
  create)
    [ -x "$WINE" ] || { echo "prefix.sh: $WINE is missing (scripts/ensure-tools.sh)" >&2; exit 1; }
    [ -d "$dir" ] && { $WINESERVER -k >/dev/null 2>&1 || true; rm -rf "$dir"; }
    mkdir -p "$dir"
    $WINE wineboot -i >/dev/null 2>&1 ||
      { echo "prefix.sh: $WINE could not make the prefix $dir (exit code $?)" >&2; exit 1; }
    # Drive N: is a network drive (a folder of the prefix that Wine's drive settings mark
    # "network"): GetDriveTypeW answers DRIVE_REMOTE for it, read when the server starts, so
    # before the restart below. The removal's tests refuse a folder on it.
    # (Wine reads its drive settings from the 64-bit view, also in a WoW64 prefix.)
    mkdir -p "$dir/network_share"
    ln -sfn "$dir/network_share" "$dir/dosdevices/n:"
    $WINE reg add 'HKLM\Software\Wine\Drives' /v n: /t REG_SZ /d network /f /reg:64 >/dev/null 2>&1 ||
      { echo "prefix.sh: could not mark drive N: as a network drive" >&2; exit 1; }
    # Start again with a server that stays up for the whole run: each program then starts in a
    # fraction of a second (and the Task Scheduler service starts reliably only after this).
    $WINESERVER -k >/dev/null 2>&1 || true
    $WINESERVER -w >/dev/null 2>&1 || true
    (setsid $WINESERVER -f -p >/dev/null 2>&1 &)
    sleep 0.5
    if [ "$flavour" = x86 ]; then
      # A WoW64 prefix holds the 32-bit system in syswow64, and a 32-bit program answers.
      if [ ! -f "$dir/drive_c/windows/syswow64/kernel32.dll" ] ||
         [ "$($WINE cmd.exe /c echo started 2>/dev/null | tr -d '\r')" != started ]; then
        echo "prefix.sh: no 32-bit program starts in the new prefix $dir" >&2
        exit 1
      fi
    fi
    # No debugger starts when a program crashes: by default Wine starts winedbg, which holds the
    # crashed program (behind its crash window, under Xvfb) until the test's time runs out. With
    # an empty debugger command none can start, and the program ends at once with its exception
    # code (its low byte as the exit status, 5 for an access violation) after Wine's line
    # "Unhandled ...". Both registry views: a 32-bit program reads the 32-bit one.
    for view in 64 32; do
      $WINE reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /t REG_SZ /d '' /f "/reg:$view" >/dev/null 2>&1 ||
        { echo "prefix.sh: could not turn the crash debugger off" >&2; exit 1; }
    done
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
  *) echo "usage: prefix.sh create|stop DIR [x86|x64]" >&2; exit 2 ;;
esac
