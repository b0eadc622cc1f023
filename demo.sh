#!/usr/bin/env bash
# Runs Setup and Launcher for real on built-in sample machines (throwaway Wine prefixes) and
# shows their traces and what they changed. Installs what is missing on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-tools.sh
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi
echo "Building..."
scripts/build.sh >/dev/null
mkdir -p "${TARNWICK_BUILD:-build}/demo"
. scripts/demo-lib.sh
trap '[ -n "${DEMO_PREFIX:-}" ] && scripts/prefix.sh stop "$DEMO_PREFIX"' EXIT
for sample in demo/[0-9]*.sh; do
  . "$sample"
done
