#!/usr/bin/env bash
# Benchmark (not a test): RemoveFolder against the platform's own `cmd /c rd /s /q` and Rust's
# std::fs::remove_dir_all (bench/remove_dir_all.rs: handle-relative, never following a link, the
# same technique without the ownership takeover and protected-area checks), side by side in the
# same prefix, on identical trees:
#   10,000 files in 100 folders, 100,000 files in 1,000 folders, a chain of 400 nested folders,
#   an empty folder.
# Each side's wall time includes starting its program. Three rounds a tree; prints each round,
# the medians, the ratio RemoveFolder / Rust (goal: at most 1.10) and RemoveFolder's peak memory
# (its process's peak working set and private bytes, as the platform reports them), and checks
# that every tree is gone. The trees are laid out from the Linux side (much faster than through
# Wine; the files are the same to every side).
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has configured it; the
# Rust side is built here with Debian's rustc for x86_64-pc-windows-gnu (installed when missing).
# BENCH_TREES names the trees to run (default: "files10k files100k chain400 empty").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD:-build}
flavour=x64  # the build timed, and the width of its prefix: Rust's side is built for x86-64 too
[ -d "$build/$flavour" ] || scripts/build.sh "$flavour" >/dev/null
cmake --build "$build/$flavour" --target tarnwick_remove_folder_bench >/dev/null
bench_exe="$PWD/$build/$flavour/tests/removal/remove_folder_bench.exe"

# Rust's side: Debian's rustc and its standard library for Windows, built with the x86-64
# mingw-w64 linker the project's build uses.
if ! command -v rustc >/dev/null || [ ! -d /usr/lib/rustlib/x86_64-pc-windows-gnu ]; then
  scripts/ensure-tools.sh rustc libstd-rust-dev-windows
fi
rust_exe="$PWD/$build/$flavour/bench/remove_dir_all.exe"
mkdir -p "$(dirname "$rust_exe")"
if [ ! -x "$rust_exe" ] || [ bench/remove_dir_all.rs -nt "$rust_exe" ]; then
  /usr/bin/rustc --edition 2021 --target x86_64-pc-windows-gnu -C opt-level=3 -C strip=symbols \
    -C linker=x86_64-w64-mingw32-gcc bench/remove_dir_all.rs -o "$rust_exe"
fi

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
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# Lays out tree KIND as the folder NAME of drive C: (from Linux, in the prefix's drive_c).
make_tree() {
  python3 - "$prefix/drive_c/$2" "$1" <<'EOF'
import os, sys
root, kind = sys.argv[1], sys.argv[2]
os.mkdir(root)
if kind in ("files10k", "files100k"):
    for folder in range(100 if kind == "files10k" else 1000):
        path = os.path.join(root, "folder%04d" % folder)
        os.mkdir(path)
        for file in range(100):
            with open(os.path.join(path, "file%04d.dat" % file), "wb") as f:
                f.write(b"bench")
elif kind == "chain400":
    path = root
    for level in range(400):
        path = os.path.join(path, "n")
        os.mkdir(path)
EOF
}

describe() {
  case $1 in
    files10k) echo "10,000 files in 100 folders" ;;
    files100k) echo "100,000 files in 1,000 folders" ;;
    chain400) echo "a chain of 400 nested folders" ;;
    empty) echo "an empty folder" ;;
  esac
}

summary=()
for tree in ${BENCH_TREES:-files10k files100k chain400 empty}; do
  echo "== $(describe "$tree")"
  ours=() rd=() rust=() peak="" rd_note=""
  for round in 1 2 3; do
    for side in ours rd rust; do make_tree "$tree" "bench_$side"; done
    sync
    start=$(now)
    peak=$(run "$bench_exe" remove 'C:\bench_ours') || { echo "RemoveFolder left the tree"; exit 1; }
    ours+=("$(since "$start")")
    start=$(now)
    platform_cmd /c rd /s /q 'C:\bench_rd' >/dev/null 2>&1 || true
    rd+=("$(since "$start")")
    # (Wine's cmd cannot reach far below a folder: it may leave the deep chain.)
    if [ -e "$prefix/drive_c/bench_rd" ]; then
      echo "rd left the tree"
      rd_note=" (left the tree)"
      rm -rf "$prefix/drive_c/bench_rd"
    fi
    start=$(now)
    run "$rust_exe" 'C:\bench_rust' || { echo "remove_dir_all left the tree"; exit 1; }
    rust+=("$(since "$start")")
    [ ! -e "$prefix/drive_c/bench_ours" ] && [ ! -e "$prefix/drive_c/bench_rust" ] ||
      { echo "a tree is still there"; exit 1; }
    printf 'round %d: RemoveFolder %7.3f s   rd /s /q %7.3f s   remove_dir_all %7.3f s   (%s)\n' \
      "$round" "${ours[-1]}" "${rd[-1]}" "${rust[-1]}" "${peak//$'\r'/}"
  done
  o=$(median "${ours[@]}") r=$(median "${rd[@]}") s=$(median "${rust[@]}")
  ratio=$(awk -v o="$o" -v s="$s" 'BEGIN { printf "%.2f", o / s }')
  summary+=("$(printf '%-32s RemoveFolder %7.3f s  rd /s /q %7.3f s%s  remove_dir_all %7.3f s  ratio %s  %s' \
    "$(describe "$tree"):" "$o" "$r" "$rd_note" "$s" "$ratio" "${peak//$'\r'/}")")
done
echo
echo "Medians of 3 rounds (ratio: RemoveFolder / remove_dir_all; goal <= 1.10):"
printf '%s\n' "${summary[@]}"
