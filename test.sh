#!/usr/bin/env bash
# Builds both flavours and runs every test. Installs what is missing on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-tools.sh
# Windows, message boxes and broadcasts need a display.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi

build=${TARNWICK_BUILD:-build}
start=$(date +%s)
scripts/build.sh
scripts/size-report.sh

# One fresh prefix per run; its server lives until the run ends.
prefix="$PWD/$build/prefix"
scripts/prefix.sh create "$prefix"
trap 'scripts/prefix.sh stop "$prefix"' EXIT
export WINEPREFIX="$prefix"

status=0
ctest --test-dir "$build/x64" --output-on-failure "$@" || status=$?
# Native checks: the SMBIOS walk over its crafted tables, and bounded fuzz runs of it and of the
# event log's entry formatting (about a minute in all) under the sanitizers.
# A run narrowed with ctest arguments skips them unless TARNWICK_FUZZ=1.
if [ $# -eq 0 ] || [ "${TARNWICK_FUZZ:-0}" = 1 ]; then
  tests/fuzz/run.sh "$build/fuzz" 60 || status=$?
else
  echo "test.sh: fuzz run skipped (ctest arguments given; TARNWICK_FUZZ=1 runs it)"
fi
# clang-tidy over the product code (.clang-tidy); any finding fails the run. Skipped, like the
# fuzz runs, when ctest arguments narrow the run, unless TARNWICK_TIDY=1.
if [ $# -eq 0 ] || [ "${TARNWICK_TIDY:-0}" = 1 ]; then
  scripts/tidy.sh "$build/tidy" || status=$?
else
  echo "test.sh: clang-tidy skipped (ctest arguments given; TARNWICK_TIDY=1 runs it)"
fi
echo "test.sh: $(( $(date +%s) - start )) s"
exit $status
