#!/usr/bin/env bash
# Builds two pieces of walk and format code natively with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and fuzzes each for a bounded time:
#   - the SMBIOS walk (util/sysinfo/smbios_walk.cpp), first checked over the crafted tables, which then
#     seed its corpus;
#   - the event log's entry formatting (util/eventlog/log_entry.cpp): bounds and shortening.
#   tests/fuzz/run.sh <work folder> [seconds in all, default 60, shared equally]
# Fails on a mismatch, a crash, or a sanitizer report; the failing input is left in the folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:?usage: tests/fuzz/run.sh <work folder> [seconds]}
seconds=${2:-60}
each=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
rm -rf "$work/seeds" "$work/corpus" "$work/log_entry_corpus"
mkdir -p "$work/seeds" "$work/corpus" "$work/log_entry_corpus"

flags=(-std=c++17 -g -O1 -I. -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all)
clang++ "${flags[@]}" tests/fuzz/seed_check.cpp util/sysinfo/smbios_walk.cpp -o "$work/seed_check"
clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/smbios_walk_fuzz.cpp util/sysinfo/smbios_walk.cpp \
  -o "$work/smbios_walk_fuzz"
clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/log_entry_fuzz.cpp util/eventlog/log_entry.cpp \
  -o "$work/log_entry_fuzz"

"$work/seed_check" "$work/seeds"

# fuzz <name> <max input bytes> <corpus folders...>: new inputs go to the first folder.
fuzz() {
  local name=$1 max_len=$2
  shift 2
  local status=0
  "$work/${name}_fuzz" -max_total_time="$each" -max_len="$max_len" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/${name}-" "$@" \
    >"$work/${name}.log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    tail -n 60 "$work/${name}.log"
    echo "fuzz: $name FAILED (exit $status), see $work/${name}.log" >&2
    return $status
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$work/${name}.log" | tr '\n' ' '
  echo
  echo "fuzz: $name, ${each} s, no crash and no sanitizer report"
}

status=0
# The seeds stay as they are.
fuzz smbios_walk 8192 "$work/corpus" "$work/seeds" || status=$?
# Up to 10,000 UTF-16 units of text before repetition: enough to pass the element's 4,096.
fuzz log_entry 20000 "$work/log_entry_corpus" || status=$?
exit $status
