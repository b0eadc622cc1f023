# Helpers for the demo samples (demo/NN-*.sh), sourced by demo.sh. Each sample prepares a
# sample machine, runs the real programs on it and shows their traces and what changed. The
# programs are those of the flavour this machine runs (scripts/flavour.sh): the shipping 32-bit
# ones in a WoW64 prefix where 32-bit x86 code runs, else the x86_64 build of the same sources.
#   new_machine "title"         a fresh Wine prefix ($DEMO_PREFIX) with the Setup media in C:\media
#                               (the first one made beforehand when DEMO_PREFIX_READY=yes)
#   same_machine "title"        the next sample on the machine the last one left (what the
#                               package was last opened with forgotten)
#   win CMD...                  runs a Windows program in it (with the flavour's loader, so that
#                               reg.exe and msiexec.exe see the programs' registry view)
#   reg_add / reg_del           `reg add` / `reg delete` in it
#   snapshot NAME               records what a sample looks at (uninstall list, Run key, tasks,
#                               product folders, what the installer package was opened with)
#   show_changes BEFORE AFTER   prints the difference of two snapshots, each line with its section
#   run_traced EXE [ARGS...]    runs EXE under the support tool dbgrun, printing its traces as
#                               they come
#   legacy_install              lays out an installation of the legacy package (2.0.3)
# Paths inside the prefix: $MEDIA_WIN (C:\media, with Setup.exe and data\409.msi);
# $PROGRAM_FILES (the programs' Program Files folder: "C:\Program Files (x86)" for the 32-bit
# flavour). $DEMO_BUILD is the flavour's build folder.
DEMO_FLAVOUR=$(scripts/flavour.sh)
if [ "$DEMO_FLAVOUR" = x86 ]; then
  WINE=/usr/lib/wine/wine
  PROGRAM_FILES='C:\Program Files (x86)'
else
  WINE=/usr/lib/wine/wine64
  PROGRAM_FILES='C:\Program Files'
fi
DEMO_ROOT=${DEMO_ROOT:-$PWD/${TARNWICK_BUILD:-build}/demo}
DEMO_BUILD=$PWD/${TARNWICK_BUILD:-build}/$DEMO_FLAVOUR
DEMO_TOOLS=$DEMO_BUILD/tests/tools
DEMO_DBGRUN=$DEMO_BUILD/tools/dbgrun.exe
MEDIA_WIN='C:\media'

win() { scripts/prefix.sh run "$DEMO_PREFIX" "$WINE" "$@"; }
reg_add() { win reg add "$@" /f >/dev/null 2>&1; }
reg_del() { win reg delete "$@" /f >/dev/null 2>&1 || true; }
unix_path() { win winepath -u "$1" 2>/dev/null | tr -d '\r'; }

new_machine() {
  echo
  echo "=== $1"
  if [ "${DEMO_PREFIX_READY:-}" = yes ]; then
    DEMO_PREFIX_READY=used
  else
    [ -n "${DEMO_PREFIX:-}" ] && scripts/prefix.sh stop "$DEMO_PREFIX"
    DEMO_PREFIX=$DEMO_ROOT/prefix
    scripts/prefix.sh create "$DEMO_PREFIX" "$DEMO_FLAVOUR"
  fi
  local media=$DEMO_PREFIX/drive_c/media
  mkdir -p "$media/data" "$DEMO_PREFIX/drive_c/tw_test"
  cp "dist/$DEMO_FLAVOUR/Setup.exe" "dist/$DEMO_FLAVOUR/Launcher.exe" "$media/"
  printf 'sample package\n' >"$media/data/409.msi"
  # Opening a package runs the recorder, which notes what it was opened with.
  cp "$DEMO_TOOLS/recorder.exe" "$DEMO_PREFIX/drive_c/recorder.exe"
  reg_add 'HKCR\.msi' /ve /d Msi.Package
  reg_add 'HKCR\Msi.Package\shell\Open\command' /ve /d '"C:\recorder.exe" "%1" %*'
}

same_machine() {
  echo
  echo "=== $1"
  rm -f "$DEMO_PREFIX/drive_c/tw_test/recorder.log"
}

snapshot() {
  local out=$DEMO_ROOT/$1.txt
  (
    set +e +o pipefail
    echo "[uninstall list: Orvane entries]"
    win reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null \
      | tr -d '\r' | awk '/^HKEY/{n = split($0, part, "\\"); key = part[n]; next}
                         /Orvane|Volt/{sub(/^ +/, ""); print "  " key ": " $0}' | sort -u
    echo "[Run key]"
    win reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' 2>/dev/null \
      | tr -d '\r' | grep -v '^$' | grep -v '^HKEY'
    echo "[scheduled tasks]"
    ls "$DEMO_PREFIX/drive_c/windows/system32/tasks" 2>/dev/null | sed 's/^/  /'
    echo "[product folders]"
    (cd "$DEMO_PREFIX/drive_c" && find "Program Files/Orvane Volt Mira" \
       "Program Files (x86)/Orvane Volt Mira" "Program Files/Orvane Utility" \
       ProgramData/Microsoft/Windows/Start\ Menu/Programs/Orvane\ Utility 2>/dev/null | sed 's/^/  /')
    echo "[processes]"
    win tasklist 2>/dev/null | tr -d '\r' | grep -i voltmira | awk '{print "  "$1}'
    echo "[package opened with]"
    [ -f "$DEMO_PREFIX/drive_c/tw_test/recorder.log" ] &&
      tr -d '\r' <"$DEMO_PREFIX/drive_c/tw_test/recorder.log" | sed -n 's/^cmd=/  /p'
    true  # a missing log is no failure of the snapshot
  ) >"$out"
}

# A snapshot's lines, each after the name of its section: "[Run key] VoltMiraTray REG_SZ ...".
sectioned() { awk '/^\[/{section=$0; next} {sub(/^ +/, ""); print section " " $0}' "$1"; }

show_changes() {
  echo "--- what changed on the machine:"
  diff <(sectioned "$DEMO_ROOT/$1.txt") <(sectioned "$DEMO_ROOT/$2.txt") |
    sed -n 's/^< /  removed: /p; s/^> /  added:   /p' || true
}

run_traced() {
  echo "--- $* (traces as they arrive):"
  local rc=0
  win "$DEMO_DBGRUN" "$@" | tr -d '\r' |
    sed 's/^/  trace: /' || rc=$?
  echo "--- exit code: ${PIPESTATUS[0]}"
}

# A shortcut file whose stored target is $1: the shell link format's header followed by a
# location record that holds the target as its local base path.
legacy_shortcut() {
  local target=$1 out=$2
  le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
             $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  local length=${#target}
  local base=$((0x1C + 0x11)) suffix=$((0x1C + 0x11 + length + 1))
  {
    printf '%b' "$(le32 0x4C)"
    printf '%b' '\x01\x14\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46'  # ShellLink
    printf '%b' "$(le32 0x82)$(le32 0x20)"                 # link info, Unicode; archive
    for _ in 1 2 3 4 5 6 7 8; do printf '%b' "$(le32 0)"; done  # times, size, icon
    printf '%b' "$(le32 1)$(le32 0)$(le32 0)$(le32 0)"    # show normal, hot key, reserved
    printf '%b' "$(le32 $((suffix + 1)))$(le32 0x1C)$(le32 1)$(le32 0x1C)$(le32 $base)"
    printf '%b' "$(le32 0)$(le32 $suffix)"
    printf '%b' "$(le32 0x11)$(le32 3)$(le32 0x1234)$(le32 0x10)"'\x00'  # fixed drive, no label
    printf '%s' "$target"
    printf '%b' '\x00\x00'"$(le32 0)"
  } >"$out"
}

# legacy_install: the legacy package (version 2.0.3) as it lies on a machine: its uninstall
# entry, its folder under Program Files, its Start-menu shortcut (stored as "VOLT MIRA.lnk"), its
# three Run values and its logon task "Volt Mira".
legacy_install() {
  local entry='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneVoltMiraLegacy'
  local folder="$DEMO_PREFIX/drive_c/Program Files/Orvane Volt Mira"
  local menu="$DEMO_PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Utility"
  local run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
  mkdir -p "$folder/drivers" "$menu"
  for f in VoltMira.exe UnitTable.dat drivers/Ferrolyn.sys readme.txt; do echo x >"$folder/$f"; done
  win attrib +r 'C:\Program Files\Orvane Volt Mira\readme.txt' >/dev/null 2>&1 || true
  legacy_shortcut 'C:\Program Files\Orvane Volt Mira\VoltMira.exe' "$menu/VOLT MIRA.lnk"
  echo x >"$menu/Orvane Website.url"
  reg_add "$entry" /v DisplayName /d "Orvane Volt Mira"
  reg_add "$entry" /v DisplayVersion /d "2.0.3"
  reg_add "$entry" /v InstallLocation /d 'C:\Program Files\Orvane Volt Mira'
  for value in "Orvane Volt Mira" "Volt Mira" "VoltMiraTray"; do
    reg_add "$run_key" /v "$value" /d '"C:\Program Files\Orvane Volt Mira\VoltMira.exe"'
  done
  cat >"$DEMO_PREFIX/drive_c/tw_test/volt_mira_task.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><Author>Orvane</Author></RegistrationInfo>
  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>
  <Actions Context="Author"><Exec><Command>C:\Program Files\Orvane Volt Mira\VoltMira.exe</Command></Exec></Actions>
</Task>
EOF
  win schtasks /create /xml 'C:\tw_test\volt_mira_task.xml' /tn "Volt Mira" >/dev/null 2>&1
}
