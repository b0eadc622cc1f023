# Sample: the product is listed among the installed programs (an entry made by hand, version
# 2.1.0, with leftover files in its folder). Setup deletes the leftovers, asks the tray program
# to close, removes the previous package and opens the new one.
new_machine "Setup where \"Orvane Volt Mira\" 2.1.0 is listed (Setup.exe /qn)"
entry='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneVoltMiraSample'
folder="$DEMO_PREFIX/drive_c/Program Files/Orvane Volt Mira"
mkdir -p "$folder"
for f in UnitTable.dat hwcfg_x32.exe hwcfg_x64.exe PortRestart.exe VoltMira.exe; do echo x >"$folder/$f"; done
reg_add "$entry" /v DisplayName /d "Orvane Volt Mira"
reg_add "$entry" /v DisplayVersion /d "2.1.0"
reg_add "$entry" /v InstallLocation /d 'C:\Program Files\Orvane Volt Mira'
snapshot listed-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot listed-after
show_changes listed-before listed-after
