#!/usr/bin/env bash
# Reports the shipping programs' sizes against their budgets and the DLLs they import.
# A report, not a test: it never fails the run.
set -u
cd "$(dirname "$0")/.."
report() {  # file budget-KiB
  local f=$1 budget=$2 size
  [ -f "$f" ] || { echo "$f: missing"; return; }
  size=$(stat -c %s "$f")
  printf '%-22s %7d bytes (%d KiB, budget %d KiB)%s\n' "$f" "$size" $(( (size + 1023) / 1024 )) \
    "$budget" "$( [ "$size" -le $((budget * 1024)) ] && echo '' || echo '  OVER BUDGET')"
  printf '%-22s imports: %s\n' "" "$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"
}
report dist/x86/Setup.exe 200
report dist/x86/Launcher.exe 120
