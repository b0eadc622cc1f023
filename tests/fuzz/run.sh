#!/usr/bin/env bash
# Builds the SMBIOS walk natively with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# checks it over the crafted tables, and fuzzes it for a bounded time with them as seeds.
#   tests/fuzz/run.sh <work folder> [seconds, default 60]
# Fails on a mismatch, a crash, or a sanitizer report; the failing input is left in the folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:?usage: tests/fuzz/run.sh <work folder> [seconds]}
seconds=${2:-60}
rm -rf "$work/seeds" "$work/corpus"
mkdir -p "$work/seeds" "$work/corpus"

flags=(-std=c++17 -g -O1 -I. -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all)
clang++ "${flags[@]}" tests/fuzz/seed_check.cpp util/smbios_walk.cpp -o "$work/seed_check"
clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/smbios_walk_fuzz.cpp util/smbios_walk.cpp \
  -o "$work/smbios_walk_fuzz"

"$work/seed_check" "$work/seeds"

# New inputs go to corpus/, the seeds stay as they are.
status=0
"$work/smbios_walk_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds" \
  >"$work/fuzz.log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "fuzz: FAILED (exit $status), see $work/fuzz.log" >&2
  exit $status
fi
grep -E "^stat::number_of_executed_units|^Done" "$work/fuzz.log" | tr '\n' ' '
echo
echo "fuzz: SMBIOS walk, ${seconds} s, no crash and no sanitizer report"
