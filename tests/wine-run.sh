#!/usr/bin/env bash
# Runs a Windows program of the x86_64 build under wine64 in the prefix named by WINEPREFIX
# (prepared by scripts/prefix.sh). ctest uses it as the cross-compiling emulator.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (see scripts/prefix.sh)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec /usr/lib/wine/wine64 "$@"
