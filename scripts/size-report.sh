#!/usr/bin/env bash
# Reports the shipping programs' sizes against their budgets (cmake/size-budgets.txt, where they
# are set; a build of the shipping flavour over one fails) and the DLLs they import.
# A report, not a test: it never fails the run.
set -u
cd "$(dirname "$0")/.."
budget_of() { awk -v name="$1" '$1 == name { print $2 }' cmake/size-budgets.txt; }
report() {  # file
  local f=$1 budget size
  budget=$(budget_of "$(basename "$f")")
  [ -f "$f" ] || { echo "$f: missing"; return; }
  size=$(stat -c %s "$f")
  printf '%-22s %7d bytes (%d KiB, budget %s KiB)%s\n' "$f" "$size" $(( (size + 1023) / 1024 )) \
    "${budget:-none}" "$( [ -n "$budget" ] && [ "$size" -le $((budget * 1024)) ] && echo '' || echo '  OVER BUDGET')"
  printf '%-22s imports: %s\n' "" "$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"
}
report dist/x86/Setup.exe
report dist/x86/Launcher.exe
# The support tool ships beside them (scripts/release.sh) from the build folder.
report "${TARNWICK_BUILD:-build}/x86/tools/dbgrun.exe"
