# Sample: an upgrade over an installation of the legacy package (version 2.0.3): its uninstall
# entry, its folder under Program Files, its Start-menu shortcut (stored as "VOLT MIRA.lnk"), its
# three Run values and its logon task "Volt Mira". Setup /qn finds the folder through the
# shortcut and removes the task and the tray's Run value (Windows 7 here: the two older Run
# values stay), the folder, the shortcut and the uninstall entry; "Orvane Utility" stays.
new_machine "Setup upgrading a legacy installation (Orvane Volt Mira 2.0.3, Setup.exe /qn)"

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

entry='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneVoltMiraLegacy'
folder="$DEMO_PREFIX/drive_c/Program Files/Orvane Volt Mira"
menu="$DEMO_PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Utility"
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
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

snapshot legacy-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot legacy-after
show_changes legacy-before legacy-after
