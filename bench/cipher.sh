#!/usr/bin/env bash
# Benchmark (not a test): File_Encrypt on a 256 MiB file against what it is made of, in one run:
#   bare transform  CryptEncrypt over the file's bytes in memory, in 1,000-byte calls
#   File_Encrypt    the same transform with the file read and written
#   plain copy      the file read and written without the transform (the floor of the I/O)
#   OpenSSL         `openssl enc -rc4` with the same key (MD5 of the pass phrase), when this
#                   machine's OpenSSL still offers rc4 (itself or through its legacy provider)
# Each is run ROUNDS times (default 5), alternating; the medians are printed with the ratio
# File_Encrypt / bare transform (goal <= 1.12). Checks that File_Encrypt and OpenSSL wrote the
# same bytes.
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has built it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD:-build}
rounds=${ROUNDS:-5}
cmake --build "$build/x64" --target tarnwick_cipher_bench >/dev/null
bench_exe="$PWD/$build/x64/tests/cipher/cipher_bench.exe"

prefix="$PWD/$build/bench-prefix"
scripts/prefix.sh create "$prefix"
# The files lie in the machine's scratch drive (Z:\tmp\cipher-bench).
work=$prefix/unix/tmp/cipher-bench
mkdir -p "$work"
trap 'scripts/prefix.sh stop "$prefix"' EXIT

container=TarnwickBench
pass="bench pass phrase"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/plain.bin"
cat "$work/plain.bin" >/dev/null  # every run reads it from the page cache

key=$(printf '%s' "$pass" | md5sum | cut -d' ' -f1)
openssl=(openssl enc -rc4)
if ! "${openssl[@]}" -K "$key" -nosalt -in /dev/null -out /dev/null 2>/dev/null; then
  openssl+=(-provider legacy -provider default)
  "${openssl[@]}" -K "$key" -nosalt -in /dev/null -out /dev/null 2>/dev/null || openssl=()
fi

winpath() { local path=${1#"$prefix/unix"}; echo "Z:${path//\//\\}"; }
# Runs one mode of the helper; prints its seconds, fails when it did not succeed.
run() {
  local result seconds
  read -r result seconds < <(WINEPREFIX="$prefix" tests/wine-run.sh "$bench_exe" "$@" | tr -d '\r')
  [ "${result:-}" = 1 ] || { echo "cipher_bench $1 failed" >&2; exit 1; }
  echo "$seconds"
}
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }

bare=() ours=() copy=() ossl=()
for ((round = 1; round <= rounds; round++)); do
  # Each output is made anew, so that no run pays for emptying the last run's 256 MiB, and
  # each run starts with nothing left to write back (sync), so that none waits on another's.
  rm -f "$work/ours.bin" "$work/copy.bin" "$work/openssl.bin"
  sync
  bare+=("$(run transform "$container" "$pass" "$(winpath "$work/plain.bin")")")
  sync
  ours+=("$(run encrypt "$container" "$pass" "$(winpath "$work/plain.bin")" \
    "$(winpath "$work/ours.bin")")")
  sync
  copy+=("$(run copy "$(winpath "$work/plain.bin")" "$(winpath "$work/copy.bin")")")
  sync
  if [ ${#openssl[@]} -gt 0 ]; then
    start=$(date +%s.%N)
    "${openssl[@]}" -K "$key" -nosalt -in "$work/plain.bin" -out "$work/openssl.bin"
    ossl+=("$(elapsed "$start")")
  fi
done
cmp -s "$work/copy.bin" "$work/plain.bin" || { echo "the plain copy differs"; exit 1; }
if [ ${#openssl[@]} -gt 0 ]; then
  cmp -s "$work/ours.bin" "$work/openssl.bin" || { echo "File_Encrypt and OpenSSL differ"; exit 1; }
fi

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "rounds (s): bare ${bare[*]} | File_Encrypt ${ours[*]} | copy ${copy[*]} | openssl ${ossl[*]:-}"
b=$(median "${bare[@]}") w=$(median "${ours[@]}") c=$(median "${copy[@]}")
o=
[ ${#openssl[@]} -eq 0 ] || o=$(median "${ossl[@]}")

echo "256 MiB, median of $rounds rounds"
awk -v b="$b" -v w="$w" -v c="$c" -v o="$o" 'BEGIN {
  printf "bare transform:   %6.2f s  %7.1f MiB/s\n", b, 256 / b
  printf "File_Encrypt:     %6.2f s  %7.1f MiB/s\n", w, 256 / w
  printf "plain copy:       %6.2f s  %7.1f MiB/s\n", c, 256 / c
  if (o != "") printf "openssl enc -rc4: %6.2f s  %7.1f MiB/s\n", o, 256 / o
  printf "File_Encrypt / bare transform: %.2f (goal <= 1.12)\n", w / b
  printf "plain copy / bare transform:   %.2f\n", c / b
  if (o != "") printf "File_Encrypt / OpenSSL:        %.2f; outputs identical\n", w / o
}'
[ ${#openssl[@]} -gt 0 ] || echo "openssl enc -rc4: refused by this machine's OpenSSL (also with the legacy provider)"
