#!/usr/bin/env bash
# Builds both flavours, each with its test programs, and lays out dist/:
#   dist/x86/  Setup.exe, Launcher.exe   the shipping 32-bit programs
#   dist/x64/  the same programs for 64-bit Windows
# (scripts/flavour.sh tells which flavour's tests and demo run on this machine.)
# Arguments name the flavours to build (default: x86 x64). TARNWICK_BUILD names the build folder
# (default: build); TARNWICK_TARGETS, when set, the only targets built (the demo's, for one);
# CMAKE_BUILD_PARALLEL_LEVEL, CMake's own setting, the number of jobs the build runs at once
# (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD:-build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0*)
    echo "build.sh: CMAKE_BUILD_PARALLEL_LEVEL must be a number of jobs, 1 or more (not \"$jobs\")" >&2
    exit 2 ;;
esac
flavours=("$@")
[ $# -gt 0 ] || flavours=(x86 x64)
for flavour in "${flavours[@]}"; do
  cmake --preset "$flavour" -B "$build/$flavour" >"$build.$flavour.configure.log" 2>&1 \
    || { cat "$build.$flavour.configure.log"; exit 1; }
  rm -f "$build.$flavour.configure.log"
  # (TARNWICK_TARGETS is a list of names: split on purpose.)
  cmake --build "$build/$flavour" -j"$jobs" ${TARNWICK_TARGETS:+--target $TARNWICK_TARGETS}
done
for flavour in "${flavours[@]}"; do
  mkdir -p "dist/$flavour"
  cp "$build/$flavour/setup/Setup.exe" "$build/$flavour/launcher/Launcher.exe" "dist/$flavour/"
done
