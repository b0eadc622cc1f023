#!/usr/bin/env bash
# Builds both flavours and runs every test of the flavour this machine runs (scripts/flavour.sh:
# the shipping i686 build where 32-bit x86 code runs, else the x86_64 build). Installs what is
# missing on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-tools.sh
# Windows, message boxes and broadcasts need a display.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi

build=${TARNWICK_BUILD:-build}
start=$(date +%s)
flavour=$(scripts/flavour.sh --why)
scripts/build.sh
scripts/size-report.sh

# One fresh prefix per run (a WoW64 prefix for the 32-bit flavour); its server lives until the
# run ends.
prefix="$PWD/$build/prefix"
scripts/prefix.sh create "$prefix" "$flavour"
trap 'scripts/prefix.sh stop "$prefix"' EXIT
export WINEPREFIX="$prefix"

status=0
echo "test.sh: running the $flavour test programs"
ctest --test-dir "$build/$flavour" --output-on-failure "$@" || status=$?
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
# The C and C++ sources against .clang-format (scripts/format.sh --fix formats them). Skipped, like
# clang-tidy, when ctest arguments narrow the run, unless TARNWICK_FORMAT=1.
if [ $# -eq 0 ] || [ "${TARNWICK_FORMAT:-0}" = 1 ]; then
  scripts/format.sh --check || status=$?
else
  echo "test.sh: format check skipped (ctest arguments given; TARNWICK_FORMAT=1 runs it)"
fi
echo "test.sh: $(( $(date +%s) - start )) s"
exit $status
