#!/usr/bin/env bash
# Benchmark (not a test): File_Encrypt against `openssl enc -rc4` with the same key (MD5 of the
# pass phrase) on the same 256 MiB file, in one run. Prints both times and the speed ratio
# (goal: File_Encrypt at least 0.75 times as fast as OpenSSL), and checks that both wrote the same
# bytes.
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has built it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD:-build}
cmake --build "$build/x64" --target tarnwick_cipher_bench >/dev/null
bench_exe="$PWD/$build/x64/tests/cipher/cipher_bench.exe"

prefix="$PWD/$build/bench-prefix"
scripts/prefix.sh create "$prefix"
# The files lie in the machine's scratch drive (Z:\tmp\cipher-bench).
work=$prefix/unix/tmp/cipher-bench
mkdir -p "$work"
trap 'scripts/prefix.sh stop "$prefix"' EXIT

pass="bench pass phrase"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/plain.bin"
cat "$work/plain.bin" >/dev/null  # both read it from the page cache

key=$(printf '%s' "$pass" | md5sum | cut -d' ' -f1)
legacy=()
openssl enc -rc4 -K "$key" -nosalt -in /dev/null -out /dev/null 2>/dev/null \
  || legacy=(-provider legacy -provider default)
start=$(date +%s.%N)
openssl enc -rc4 "${legacy[@]}" -K "$key" -nosalt -in "$work/plain.bin" -out "$work/openssl.bin"
openssl_s=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')

winpath() { local path=${1#"$prefix/unix"}; echo "Z:${path//\//\\}"; }
read -r result ours_s < <(WINEPREFIX="$prefix" tests/wine-run.sh "$bench_exe" TarnwickBench \
  "$pass" "$(winpath "$work/plain.bin")" "$(winpath "$work/ours.bin")" | tr -d '\r')
[ "$result" = 1 ] || { echo "File_Encrypt failed"; exit 1; }
cmp -s "$work/ours.bin" "$work/openssl.bin" || { echo "outputs differ"; exit 1; }

awk -v o="$openssl_s" -v w="$ours_s" 'BEGIN {
  printf "openssl enc -rc4: %6.2f s  %7.1f MiB/s\n", o, 256 / o
  printf "File_Encrypt:     %6.2f s  %7.1f MiB/s\n", w, 256 / w
  printf "ratio (File_Encrypt speed / OpenSSL speed): %.2f (goal >= 0.75); outputs identical\n", o / w
}'
