#!/usr/bin/env bash
# A throwaway Windows-compatible machine (a Wine prefix) for tests and demos.
#   scripts/prefix.sh create DIR [x86|x64]   new prefix in DIR (removed first), its server kept
#                                            alive, the Task Scheduler service started
#   scripts/prefix.sh run DIR COMMAND...     runs COMMAND (a Wine loader or tool) on that machine
#   scripts/prefix.sh stop DIR               ends the prefix's server and its sandbox
# Flavour x86 (the shipping 32-bit programs): a WoW64 prefix made by Wine's 32-bit loader, as on
# 64-bit Windows; creation fails unless a 32-bit program really starts in it (wine64 given a
# 32-bit program without the 32-bit Wine prints nothing and exits 0). Flavour x64 (the default):
# a prefix made by wine64.
#
# The machine cannot reach this one. Its programs run as root, and a removal that goes wrong in
# a test must not delete anything of the computer it runs on:
# - Drive Z: is the scratch folder DIR/unix, not the Unix root. It holds the run's own files
#   (Z:\tmp is also the TMPDIR of the machine's programs), read-only hard links of the few Unix
#   programs the tests start (Z:\bin\sh, rm, ln; Z:\usr\bin\python3), and the folder that
#   holds DIR (the build tree, whose programs the tests start and which write beside themselves)
#   at its own path, so that a Unix path P of it is Z:P. The user folders Wine links to $HOME
#   are folders of their own.
# - Wine opens any Unix path without a drive as well (\??\unix\..., \\?\unix\...), and Unix
#   programs started by the tests see everything: so every Wine process of the machine runs in a
#   private mount namespace (held by a process whose id is in DIR/sandbox.pid; "run" enters it)
#   in which only the build tree (DIR among it) is writable: /tmp too is read-only there (its files are seen, as the tests
#   need), TMPDIR is Z:\tmp (Wine makes its server's folder there), /dev/shm is a fresh one.
# create fails when a drive letter leads out of DIR or when a Windows program in the machine can
# make a file outside DIR by any way Wine offers (scripts/sandbox_check.c).
set -euo pipefail
WINESERVER=/usr/lib/wine/wineserver
usage="usage: prefix.sh create DIR [x86|x64] | run DIR COMMAND... | stop DIR"
cmd=${1:?$usage}
dir=${2:?$usage}
shift 2
# Wine takes only an absolute prefix folder: a relative one counts from the folder started in.
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
dir=$(realpath -m "$dir")
scratch=$dir/unix
build=$(dirname "$dir")
export WINEPREFIX=$dir WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

# The id of the process holding the machine's mount namespace, when it is alive and still holds
# the namespace made for DIR (not a reused id).
sandbox_pid() {
  local pid ns
  pid=$(cat "$dir/sandbox.pid" 2>/dev/null) || return 1
  ns=$(readlink "/proc/$pid/ns/mnt" 2>/dev/null) || return 1
  [ "$ns" = "$(cat "$dir/sandbox.ns" 2>/dev/null)" ] && [ "$ns" != "$(readlink /proc/self/ns/mnt)" ]
}

# Runs a command in the machine's namespace, in the folder it was started in as seen on Z: (so
# that Wine names it by a drive) when that is a folder of the build tree, else in Z:\ itself.
in_sandbox() {
  local pid wd=$PWD
  pid=$(cat "$dir/sandbox.pid" 2>/dev/null) && sandbox_pid ||
    { echo "prefix.sh: the machine $dir is not running (scripts/prefix.sh create)" >&2; return 125; }
  case "$wd/" in
    "$dir"/*) ;;
    "$build"/*) wd=$scratch$wd ;;
    *) wd=$scratch ;;
  esac
  # (--wdns: a folder opened outside the namespace would be a way out of it.)
  TMPDIR=$scratch/tmp nsenter --target "$pid" --mount --wdns="$wd" -- "$@"
}

# The mounts of the machine's namespace, made by its holding process before it sleeps.
# shellcheck disable=SC2016
sandbox_mounts='
set -eu
dir=$1 scratch=$2 build=$3
ro() { mount --bind "$1" "${2:-$1}" && mount -o remount,bind,ro "${2:-$1}"; }
mount --bind "$build" "$build"             # the build tree and the prefix: writable
mount --bind "$build" "$scratch$build"     # the build tree on Z:, at its own path
ro "$scratch/bin"
ro "$scratch/usr/bin"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs /dev/shm
# Every other mount read-only (the file systems of processes and terminals aside).
awk "{ print \$5, \$6 }" /proc/self/mountinfo | while read -r target options; do
  target=$(printf "%b" "$target")
  case "$target" in /proc|/proc/*|/dev/pts|/dev/pts/*|/dev/shm) continue ;; esac
  case "$target/" in "$build"/*) continue ;; esac
  case ",$options," in *,ro,*) continue ;; esac
  mount -o remount,bind,ro "$target"
done
touch "$dir/sandbox.ready"
exec sleep infinity
'

sandbox_start() {
  mkdir -p "$scratch/tmp" "$scratch/bin" "$scratch/usr/bin" "$scratch$build"
  chmod 1777 "$scratch/tmp"
  # Hard links: the same files, read-only in the namespace (a copy where the build tree lies on
  # another file system than the programs).
  local program
  for program in /bin/sh /bin/rm /bin/ln /usr/bin/python3; do
    ln -f "$(readlink -f "$program")" "$scratch$program" 2>/dev/null ||
      cp -f "$(readlink -f "$program")" "$scratch$program"
  done
  rm -f "$dir/sandbox.ready"
  setsid unshare --mount --propagation private bash -c "$sandbox_mounts" sandbox \
    "$dir" "$scratch" "$build" </dev/null >"$dir/sandbox.log" 2>&1 &
  echo $! >"$dir/sandbox.pid"
  local pid=$!
  for _ in $(seq 100); do
    [ -f "$dir/sandbox.ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -f "$dir/sandbox.ready" ] ||
    { echo "prefix.sh: could not make the machine's mount namespace:" >&2; cat "$dir/sandbox.log" >&2; return 1; }
  readlink "/proc/$pid/ns/mnt" >"$dir/sandbox.ns"
}

sandbox_stop() {
  local pid
  if pid=$(cat "$dir/sandbox.pid" 2>/dev/null) && sandbox_pid; then
    in_sandbox $WINESERVER -k >/dev/null 2>&1 || true
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/sandbox.pid" "$dir/sandbox.ns" "$dir/sandbox.ready"
}

# Fails when the machine reaches outside DIR: a drive letter leading elsewhere, a link in the
# prefix to a folder outside it, or a file that a Windows program can make outside it.
sandbox_check() {
  local entry target bad=0
  for entry in "$dir"/dosdevices/*; do
    target=$(readlink -f "$entry")
    case "$(basename "$entry")" in
      com[0-9]*|lpt[0-9]*) continue ;;  # serial and printer ports: devices, not folders
    esac
    case "$target/" in "$dir"/*) ;; *)
      echo "prefix.sh: drive $(basename "$entry") leads out of the prefix folder, to $target" >&2
      bad=1 ;;
    esac
  done
  while IFS= read -r entry; do
    target=$(readlink -m "$entry")
    case "$target/" in "$dir"/*) ;; *)
      echo "prefix.sh: $entry leads out of the prefix folder, to $target" >&2
      bad=1 ;;
    esac
  done < <(find "$dir/drive_c" -type l)
  local repo
  repo=$(cd "$(dirname "$0")/.." && pwd)
  # What the programs could harm: the computer's root, the source tree, the folder beside it,
  # the home and temporary folders, the system.
  local outside=(/ "$repo" "$(dirname "$repo")" "${HOME:-/root}" /tmp /etc /usr/bin /dev)
  for target in "${outside[@]}"; do
    if in_sandbox sh -c 'mkdir "$1/tw-sandbox-check.$$" && rmdir "$1/tw-sandbox-check.$$"' \
         sh "$target" 2>/dev/null; then
      echo "prefix.sh: a Unix program on the machine can write in $target" >&2
      bad=1
    fi
  done
  local compiler=x86_64-w64-mingw32-gcc
  [ "$flavour" = x64 ] || compiler=i686-w64-mingw32-gcc
  "$compiler" -municode -static -Os -Wall -o "$dir/sandbox_check.exe" "$repo/scripts/sandbox_check.c" ||
    { echo "prefix.sh: could not build scripts/sandbox_check.c" >&2; return 1; }
  in_sandbox "$WINE" "$dir/sandbox_check.exe" "${outside[@]}" | tr -d '\r' >"$dir/sandbox-check.log" 2>&1 || bad=1
  grep -q 'nothing outside the prefix folder can be changed' "$dir/sandbox-check.log" ||
    { sed 's/^/prefix.sh: /' "$dir/sandbox-check.log" >&2; bad=1; }
  [ $bad = 0 ] || echo "prefix.sh: the machine $dir reaches out of its folder: refused" >&2
  return $bad
}

case "$cmd" in
  create)
    flavour=${1:-x64}
    case "$flavour" in
      x86) WINE=/usr/lib/wine/wine ;;
      x64) WINE=/usr/lib/wine/wine64 ;;
      *) echo "prefix.sh: flavour must be x86 or x64" >&2; exit 2 ;;
    esac
    [ -x "$WINE" ] || { echo "prefix.sh: $WINE is missing (scripts/ensure-tools.sh)" >&2; exit 1; }
    [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v nsenter >/dev/null ||
      { echo "prefix.sh: the machine's sandbox needs root and util-linux's unshare and nsenter" >&2; exit 1; }
    if [ -d "$dir" ]; then
      sandbox_stop
      $WINESERVER -k >/dev/null 2>&1 || true  # a server of a prefix made before the sandbox
      rm -rf "$dir"
    fi
    mkdir -p "$dir"
    sandbox_start || exit 1
    # A machine that could not be made, or that reaches out of its folder, does not stay up.
    trap sandbox_stop EXIT
    in_sandbox $WINE wineboot -i >/dev/null 2>&1 ||
      { echo "prefix.sh: $WINE could not make the prefix $dir (exit code $?)" >&2; exit 1; }
    in_sandbox $WINESERVER -w >/dev/null 2>&1 || true
    # Drive Z: is the scratch folder; the user folders that Wine links to $HOME (Documents,
    # Desktop, ...) become folders of the prefix.
    ln -sfn "$scratch" "$dir/dosdevices/z:"
    while IFS= read -r link; do
      case "$(readlink -m "$link")/" in "$dir"/*) ;; *) rm "$link" && mkdir "$link" ;; esac
    done < <(find "$dir/drive_c/users" -type l)
    # Drive N: is a network drive (a folder of the prefix that Wine's drive settings mark
    # "network"): GetDriveTypeW answers DRIVE_REMOTE for it, read when the server starts, so
    # before the restart below. The removal's tests refuse a folder on it.
    # (Wine reads its drive settings from the 64-bit view, also in a WoW64 prefix.)
    mkdir -p "$dir/network_share"
    ln -sfn "$dir/network_share" "$dir/dosdevices/n:"
    in_sandbox $WINE reg add 'HKLM\Software\Wine\Drives' /v n: /t REG_SZ /d network /f /reg:64 >/dev/null 2>&1 ||
      { echo "prefix.sh: could not mark drive N: as a network drive" >&2; exit 1; }
    # Start again with a server that stays up for the whole run: each program then starts in a
    # fraction of a second (and the Task Scheduler service starts reliably only after this).
    in_sandbox $WINESERVER -k >/dev/null 2>&1 || true
    in_sandbox $WINESERVER -w >/dev/null 2>&1 || true
    (in_sandbox setsid $WINESERVER -f -p >/dev/null 2>&1 &)
    sleep 0.5
    if [ "$flavour" = x86 ]; then
      # A WoW64 prefix holds the 32-bit system in syswow64, and a 32-bit program answers.
      if [ ! -f "$dir/drive_c/windows/syswow64/kernel32.dll" ] ||
         [ "$(in_sandbox $WINE cmd.exe /c echo started 2>/dev/null | tr -d '\r')" != started ]; then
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
      in_sandbox $WINE reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /t REG_SZ /d '' /f "/reg:$view" >/dev/null 2>&1 ||
        { echo "prefix.sh: could not turn the crash debugger off" >&2; exit 1; }
    done
    # The Task Scheduler service does not start on demand in a new prefix.
    # (Output goes to a file: the service processes it starts keep their output handles open.)
    for attempt in $(seq 20); do
      in_sandbox $WINE net start schedule >"$dir/net-start.log" 2>&1 || true
      grep -q -E "started successfully|already" "$dir/net-start.log" && break
      [ "$attempt" = 20 ] && echo "prefix.sh: the Task Scheduler service did not start" >&2
    done
    sandbox_check || exit 1
    trap - EXIT
    ;;
  run)
    [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
    in_sandbox "$@"
    ;;
  stop)
    sandbox_stop
    $WINESERVER -k >/dev/null 2>&1 || true  # a server of a prefix made before the sandbox
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
