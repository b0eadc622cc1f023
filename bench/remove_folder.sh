#!/usr/bin/env bash
# Benchmark (not a test): RemoveFolder against the platform's own `cmd /c rd /s /q` on identical
# trees of 10,000 small files in 100 folders, in the same prefix, in one run. Each side's wall
# time includes starting its program. Three rounds; prints each round and the median ratio
# (goal: RemoveFolder at most the time of rd), and checks that both trees are gone.
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has built it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD:-build}
flavour=x64  # the build timed, and the width of its prefix
cmake --build "$build/$flavour" --target tarnwick_remove_folder_bench >/dev/null
bench_exe="$PWD/$build/$flavour/tests/removal/remove_folder_bench.exe"

prefix="$PWD/$build/bench-remove-prefix"
scripts/prefix.sh create "$prefix" "$flavour"
trap 'scripts/prefix.sh stop "$prefix"' EXIT
run() { WINEPREFIX="$prefix" tests/wine-run.sh "$@"; }
# The platform's own cmd is a program of Wine's, not a file that tests/wine-run.sh could read a
# width from: it is started through the loader of the prefix's flavour.
case $flavour in
  x86) loader=/usr/lib/wine/wine ;;
  x64) loader=/usr/lib/wine/wine64 ;;
esac
platform_cmd() { scripts/prefix.sh run "$prefix" "$loader" cmd "$@"; }
now() { date +%s.%N; }
folders=100
files=100

ratios=()
for round in 1 2 3; do
  run "$bench_exe" make 'C:\bench_ours' $folders $files
  run "$bench_exe" make 'C:\bench_rd' $folders $files
  sync
  start=$(now)
  run "$bench_exe" remove 'C:\bench_ours' || { echo "RemoveFolder left the tree"; exit 1; }
  ours=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  start=$(now)
  platform_cmd /c rd /s /q 'C:\bench_rd'
  rd=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  [ ! -e "$prefix/drive_c/bench_rd" ] || { echo "rd left the tree"; exit 1; }
  ratio=$(awk -v o="$ours" -v r="$rd" 'BEGIN { printf "%.2f", o / r }')
  ratios+=("$ratio")
  printf 'round %d: RemoveFolder %6.2f s   rd /s /q %6.2f s   ratio %s\n' "$round" "$ours" "$rd" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)
echo "$((folders * files)) files in $folders folders: median ratio (RemoveFolder / rd) $median (goal <= 1.00)"
