#!/usr/bin/env bash
# Runs a Windows program in the prefix named by WINEPREFIX (prepared by scripts/prefix.sh); ctest
# uses it as the cross-compiling emulator. A 32-bit program (the shipping flavour) runs under
# Wine's 32-bit loader, a 64-bit one under wine64. wine64 given a 32-bit program without the
# 32-bit Wine prints nothing and exits 0, so the loader is chosen here, never left to Wine, and a
# missing one fails the run. A nonzero exit code is reported on a line of its own, which the
# test entries count as a failure (tests/CMakeLists.txt).
# Without WINEPREFIX, the prefix is the one a ctest run made itself (tests/test-prefix.sh, named
# in TARNWICK_TEST_PREFIX by the test entries), and without DISPLAY the display it started.
# The prefix must be one that scripts/prefix.sh made and runs: a program runs only in its sandbox.
set -u
if [ -z "${WINEPREFIX:-}" ] && [ -n "${TARNWICK_TEST_PREFIX:-}" ]; then
  WINEPREFIX=$TARNWICK_TEST_PREFIX
  if [ -z "${DISPLAY:-}" ] && [ -s "$WINEPREFIX.display" ]; then
    DISPLAY=$(cat "$WINEPREFIX.display")
    export DISPLAY
  fi
fi
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (see scripts/prefix.sh)}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
program=${1:?usage: wine-run.sh PROGRAM [ARGS...]}
# The machine field of the PE header: 014c for i386, 8664 for x86-64.
pe=$(od -An -tu4 -j60 -N4 "$program" 2>/dev/null | tr -d ' ')
machine=$( [ -n "$pe" ] && od -An -tx2 -j$((pe + 4)) -N2 "$program" | tr -d ' ')
case "$machine" in
  014c) loader=/usr/lib/wine/wine ;;
  8664) loader=/usr/lib/wine/wine64 ;;
  *) echo "wine-run.sh: $program is no Windows program for i386 or x86-64" >&2; exit 126 ;;
esac
if [ ! -x "$loader" ]; then
  echo "wine-run.sh: $loader is missing (scripts/ensure-tools.sh installs it)" >&2
  exit 127
fi
# The machine's programs run in its sandbox (scripts/prefix.sh), where the build tree is on Z: at
# its own path: the program is named by that path, so that Wine knows its folder by a drive.
case "$program" in
  "$(dirname "$WINEPREFIX")"/*) shift; set -- "Z:${program//\//\\}" "$@" ;;
esac
"$(dirname "$0")/../scripts/prefix.sh" run "$WINEPREFIX" "$loader" "$@"
rc=$?
[ $rc -eq 0 ] || echo "wine-run.sh: exit code $rc"
exit $rc
