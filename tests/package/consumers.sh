#!/usr/bin/env bash
# Another product built on the utility library, both ways the README shows:
#   consumers.sh find BUILD TOOLCHAIN EMULATOR
#       installs the library of the build folder BUILD (cmake --install) into a temporary prefix
#       and builds find/ against it with find_package, naming its components; the consumer must
#       see nothing of this tree, and a component the package lacks must fail with its name
#   consumers.sh subdirectory BUILD TOOLCHAIN EMULATOR
#       builds subdirectory/, which adds this tree with add_subdirectory beside targets of its
#       own named Setup and appframe
# TOOLCHAIN: the build's toolchain file (the consumer is built with the same mingw-w64); EMULATOR:
# how the build's Windows programs are started (tests/wine-run.sh). The consumer then runs and
# must print "consumer: ok". Each step prints "ok - ..." or "FAILED - ..." with its output.
set -uo pipefail
mode=${1:?usage: consumers.sh find|subdirectory BUILD TOOLCHAIN EMULATOR}
build=${2:?usage: consumers.sh find|subdirectory BUILD TOOLCHAIN EMULATOR}
toolchain=${3:?usage: consumers.sh find|subdirectory BUILD TOOLCHAIN EMULATOR}
emulator=${4:?usage: consumers.sh find|subdirectory BUILD TOOLCHAIN EMULATOR}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

step() {  # description command...: runs the command with its output in $tmp/step.log (kept in
          # $tmp/last.log for the next step to read)
  if "${@:2}" >"$tmp/step.log" 2>&1; then echo "ok - $1"; cp "$tmp/step.log" "$tmp/last.log"; return 0; fi
  echo "FAILED - $1"
  sed 's/^/    | /' "$tmp/step.log"
  exit 1
}
refused() {  # description command...: as step, for a command that must fail
  if ! "${@:2}" >"$tmp/step.log" 2>&1; then echo "ok - $1"; cp "$tmp/step.log" "$tmp/last.log"; return 0; fi
  echo "FAILED - $1 (it succeeded)"
  sed 's/^/    | /' "$tmp/step.log"
  exit 1
}

options=(--toolchain "$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
case "$mode" in
  find)
    step "cmake --install $build into a temporary prefix" \
      cmake --install "$build" --prefix "$tmp/prefix"
    step "the prefix holds the package config, its version file and the headers" \
      test -f "$tmp/prefix/lib/cmake/Tarnwick/TarnwickConfig.cmake" -a \
           -f "$tmp/prefix/lib/cmake/Tarnwick/TarnwickConfigVersion.cmake" -a \
           -f "$tmp/prefix/include/tarnwick/util/base/handles.h"
    step "the headers are in the product's own folder, include/tarnwick, and nowhere else" \
      bash -c '[ "$(ls "$1/include")" = tarnwick ]' - "$tmp/prefix"
    options+=(-DCMAKE_PREFIX_PATH="$tmp/prefix")
    # A product that asks for a job the package does not have (a misspelt name) is refused at
    # configure time, and told which name is wrong and which there are.
    mkdir -p "$tmp/unknown"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.21)' 'project(UnknownComponent LANGUAGES CXX)' \
      'find_package(Tarnwick 1.0 REQUIRED COMPONENTS util_removal util_remove)' >"$tmp/unknown/CMakeLists.txt"
    refused "find_package(Tarnwick COMPONENTS util_removal util_remove) fails" \
      cmake -S "$tmp/unknown" -B "$tmp/unknown/build" "${options[@]}"
    # (CMake wraps the reason over lines: compared with the blanks between words made one.)
    step "... saying which component is unknown and naming the ones there are" \
      bash -c 'tr -s "[:space:]" " " <"$1" | grep -q -F "$2"' - "$tmp/last.log" \
      "Tarnwick has no component util_remove; its components are util_base, util_platform, util_process, util_removal, util_eventlog, util_sysinfo, util_cipher"
    ;;
  subdirectory) options+=(-DTARNWICK_SOURCE="$repo") ;;
  *) echo "usage: consumers.sh find|subdirectory BUILD TOOLCHAIN EMULATOR" >&2; exit 2 ;;
esac

# The consumer's project is copied out of this tree first, so that nothing of the tree is near it.
mkdir -p "$tmp/project/$mode" && cp "$here/consumer.cpp" "$tmp/project/" &&
  cp "$here/$mode/CMakeLists.txt" "$tmp/project/$mode/"
step "configure the $mode consumer" cmake -S "$tmp/project/$mode" -B "$tmp/consumer" "${options[@]}"
if [ "$mode" = find ]; then
  step "find_package took the installed package" \
    grep -q -F "consumer: Tarnwick 1.0.0.10 from $tmp/prefix/lib/cmake/Tarnwick" "$tmp/last.log"
else
  step "every target of the tree is named tarnwick_..." \
    grep -q -F "consumer: every target of the tree is named tarnwick_..." "$tmp/last.log"
fi
step "build the $mode consumer" cmake --build "$tmp/consumer" -j2
if [ "$mode" = subdirectory ]; then
  step "the product's own Setup was built, and the tree's programs were not" \
    bash -c 'test -f "$1/Setup.exe" && ! test -e "$1/tarnwick/setup/Setup.exe"' - "$tmp/consumer"
fi
if [ "$mode" = find ]; then
  step "the consumer was compiled with nothing of this tree" \
    bash -c '! grep -q -F -- "$1" "$2"' - "$repo" "$tmp/consumer/compile_commands.json"
fi
step "the consumer runs" "$emulator" "$tmp/consumer/consumer.exe"
step "it prints \"consumer: ok\"" grep -q "^consumer: ok" "$tmp/last.log"
echo "package_$mode: passed"
