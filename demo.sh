#!/usr/bin/env bash
# Runs Setup and Launcher for real on built-in sample machines (throwaway Wine prefixes) and
# shows their traces and what they changed. Installs what is missing on a fresh machine, and
# builds only what the samples run, of the one flavour this machine runs.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-tools.sh
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi

build=${TARNWICK_BUILD:-build}
flavour=$(scripts/flavour.sh)
why=$(scripts/flavour.sh --why 2>&1 >/dev/null | sed 's/^flavour.sh: //')
if [ "$flavour" = x86 ]; then what="the shipping 32-bit programs"; else what="the 64-bit programs"; fi
echo "Demo: runs $what, the $flavour build (dist/$flavour)."
echo "  why: $why"
echo "  (TARNWICK_FLAVOUR=x86 or x64 chooses another.)"

# The first sample machine is made while the programs build: both take about a minute on a
# fresh machine, and neither needs the other.
mkdir -p "$build/demo"
DEMO_PREFIX=$PWD/$build/demo/prefix
scripts/prefix.sh create "$DEMO_PREFIX" "$flavour" >"$build/demo/prefix.log" 2>&1 &
prefix_job=$!
trap 'wait "$prefix_job" 2>/dev/null || true; scripts/prefix.sh stop "$DEMO_PREFIX"' EXIT

# Only what the samples run: the two programs, the support tool that shows their traces, the
# recorder that stands for the installer, the tool that reads Setup's warning box, the stand-in
# Task Scheduler and the installed-product package. Progress shows as the build goes.
echo "Building the $flavour programs and what the samples use, in $build/$flavour:"
TARNWICK_TARGETS="tarnwick_setup tarnwick_launcher tarnwick_dbgrun tarnwick_recorder
  tarnwick_driver_pending tarnwick_taskstub_server tarnwick_orvane_volt_mira_msi" \
  scripts/build.sh "$flavour" >"$build/demo/build.log" 2>&1 &
build_job=$!
shown=0
while kill -0 "$build_job" 2>/dev/null; do
  sleep 5
  # The last progress line of the build, when it moved on.
  line=$(grep -E '^\[ *[0-9]+(%|/[0-9]+)\]' "$build/demo/build.log" | tail -n 1 || true)
  now=$(wc -l <"$build/demo/build.log")
  if [ -n "$line" ] && [ "$now" != "$shown" ]; then echo "  $line"; shown=$now; fi
done
wait "$build_job" || { tail -n 40 "$build/demo/build.log" >&2; exit 1; }
echo "  built."

echo "Making the first sample machine..."
wait "$prefix_job" || { cat "$build/demo/prefix.log" >&2; exit 1; }
DEMO_PREFIX_READY=yes

. scripts/demo-lib.sh
for sample in demo/[0-9]*.sh; do
  . "$sample"
done
