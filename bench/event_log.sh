#!/usr/bin/env bash
# Benchmark (not a test): 10,000 WriteLog appends to one log, timed per block of 1,000; compares
# the last 1,000 with the first 1,000 (goal: at most 1.2x, i.e. an append does not slow down as the file
# grows), and, as a control at the same machine load, with 1,000 appends to a new log made
# right after. The log lies beside a copy of log_bench.exe in a scratch folder.
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has built it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi
build=${TARNWICK_BUILD:-build}
count=${1:-10000}
cmake --build "$build/x64" --target tarnwick_log_bench >/dev/null

prefix="$PWD/$build/bench-prefix"
scripts/prefix.sh create "$prefix"
# In the machine's scratch drive (Z:\tmp\log-bench), which its programs can write.
work=$prefix/unix/tmp/log-bench
mkdir -p "$work"
trap 'scripts/prefix.sh stop "$prefix"' EXIT
cp "$build/x64/tests/eventlog/log_bench.exe" "$work/"

{ read -r blocks; read -r medians; read -r control; } < <(WINEPREFIX="$prefix" \
  tests/wine-run.sh "$work/log_bench.exe" "$count" | tr -d '\r')
size=$(stat -c %s "$work/log-full.xml")
printf '%d appends, log.xml %d bytes\n' "$count" "$size"
printf 'seconds per 1,000 appends, in order: %s\n' "$blocks"
printf 'median append (ms) per block:        %s\n' "$medians"
awk -v b="$blocks" -v m="$medians" -v c="$control" 'BEGIN {
  nb = split(b, s, " "); nm = split(m, d, " "); split(c, k, " ")
  printf "first 1,000: %.3f s   last 1,000: %.3f s   ratio last/first: %.2f (goal <= 1.20)\n", s[1], s[nb], s[nb] / s[1]
  printf "median append: first %.3f ms, last %.3f ms, ratio %.2f\n", d[1], d[nm], d[nm] / d[1]
  printf "control, 1,000 appends to a new log right after: %.3f s (median %.3f ms); last/control %.2f\n", k[1], k[2], s[nb] / k[1]
}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (a shared machine: the blocks and the control show the drift)"
