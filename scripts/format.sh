#!/usr/bin/env bash
# The C and C++ sources against the project's style (.clang-format), with clang-format.
#   scripts/format.sh --check   lists every tracked source that clang-format would change, and
#                               fails when there is one (./test.sh runs this)
#   scripts/format.sh --fix     formats those files in place
# The sources are the files git tracks with the endings .cpp, .h and .c; nothing else is read.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  --check|--fix) ;;
  *) echo "usage: scripts/format.sh --check|--fix" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null ||
  { echo "format.sh: clang-format is missing (scripts/ensure-tools.sh installs it)" >&2; exit 1; }

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c')
unformatted=()
for file in "${sources[@]}"; do
  clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if [ "$mode" = --fix ]; then
  [ ${#unformatted[@]} -eq 0 ] || clang-format --style=file -i "${unformatted[@]}"
  echo "format.sh: ${#unformatted[@]} of ${#sources[@]} sources formatted"
  exit 0
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '  %s\n' "${unformatted[@]}"
  echo "format.sh: ${#unformatted[@]} of ${#sources[@]} sources differ from .clang-format" \
       "(scripts/format.sh --fix formats them)" >&2
  exit 1
fi
echo "format.sh: ${#sources[@]} sources formatted as .clang-format says"
