#!/usr/bin/env bash
# The Wine prefix (and display) of a ctest run that was not given one, as a ctest fixture
# (tests/CMakeLists.txt): ./test.sh makes its prefix itself and names it in WINEPREFIX under Xvfb,
# but "ctest --preset x64" alone has neither.
#   test-prefix.sh create DIR x86|x64   when WINEPREFIX is not set: a new prefix in DIR
#                                       (scripts/prefix.sh), and when DISPLAY is not set either,
#                                       an Xvfb server whose display goes into DIR.display
#   test-prefix.sh stop DIR             ends what create started
# tests/wine-run.sh runs the programs in DIR (and on that display) when WINEPREFIX (DISPLAY) is
# not set. With WINEPREFIX set, both do nothing.
set -euo pipefail
cmd=${1:?usage: test-prefix.sh create DIR x86|x64 | stop DIR}
dir=${2:?usage: test-prefix.sh create DIR x86|x64 | stop DIR}
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${WINEPREFIX:-}" ]; then
  echo "test-prefix.sh: the tests run in the prefix WINEPREFIX names, $WINEPREFIX"
  exit 0
fi
case "$cmd" in
  create)
    flavour=${3:?usage: test-prefix.sh create DIR x86|x64}
    # What an earlier run that was cut short left running.
    "$repo/scripts/prefix.sh" stop "$dir"
    [ ! -f "$dir.xvfb-pid" ] || kill "$(cat "$dir.xvfb-pid")" 2>/dev/null || true
    rm -f "$dir.display" "$dir.xvfb-pid"
    if [ -z "${DISPLAY:-}" ]; then
      command -v Xvfb >/dev/null || { echo "test-prefix.sh: Xvfb is missing (scripts/ensure-tools.sh)" >&2; exit 1; }
      # Xvfb writes the display number it took to the file descriptor given, once it is ready.
      setsid Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$dir.display.tmp" 2>/dev/null &
      echo $! >"$dir.xvfb-pid"
      for _ in $(seq 100); do [ -s "$dir.display.tmp" ] && break; sleep 0.1; done
      [ -s "$dir.display.tmp" ] || { echo "test-prefix.sh: Xvfb did not start" >&2; exit 1; }
      echo ":$(head -n 1 "$dir.display.tmp")" >"$dir.display"
      rm -f "$dir.display.tmp"
      DISPLAY=$(cat "$dir.display")
      export DISPLAY
    fi
    "$repo/scripts/prefix.sh" create "$dir" "$flavour"
    echo "test-prefix.sh: the tests run in the new prefix $dir${DISPLAY:+ on display $DISPLAY}"
    ;;
  stop)
    "$repo/scripts/prefix.sh" stop "$dir"
    if [ -f "$dir.xvfb-pid" ]; then
      kill "$(cat "$dir.xvfb-pid")" 2>/dev/null || true
      rm -f "$dir.xvfb-pid" "$dir.display"
    fi
    echo "test-prefix.sh: stopped the prefix $dir"
    ;;
  *) echo "usage: test-prefix.sh create DIR x86|x64 | stop DIR" >&2; exit 2 ;;
esac
