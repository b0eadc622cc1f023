#!/usr/bin/env bash
# clang-tidy over the product code (appframe/ setup/ logonstart/ launcher/ tools/ util/) with the checks
# of .clang-tidy (the bugprone-, cert- and clang-analyzer- families), compiled as the shipping
# i686 flavour against the mingw-w64 headers.
#   scripts/tidy.sh <work folder>
# The work folder gets a configure-only build tree for its compile_commands.json. Fails on any
# finding (or on a file that does not compile), after printing them all.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:?usage: scripts/tidy.sh <work folder>}
mkdir -p "$work"

cmake -S . -B "$work" --toolchain cmake/toolchain-i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DTARNWICK_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

# Each product source once (LogonStart is compiled twice, with and without its query).
mapfile -t sources < <(python3 - "$work/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd() + os.sep
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(entry["file"], root)
    if path.split(os.sep)[0] in ("appframe", "setup", "logonstart", "launcher", "tools", "util") \
            and path not in seen:
        seen.add(path)
        print(path)
PY
)

# Two at a time; every file's output is kept, the run fails if any file had findings.
rm -rf "$work/out"
mkdir -p "$work/out"
printf '%s\n' "${sources[@]}" | xargs -P 2 -I{} sh -c '
  out="$1/out/$(echo "$2" | tr / _).txt"
  clang-tidy -p "$1" --quiet --extra-arg-before=--target=i686-w64-mingw32 "$2" >"$out" 2>&1 ||
    echo "$2" >>"$1/out/failed"
' tidy "$work" {}

if [ -s "$work/out/failed" ]; then
  grep -h -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" "$work"/out/*.txt || true
  echo "tidy: findings in $(sort "$work/out/failed" | tr '\n' ' ')" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} product sources, no findings"
