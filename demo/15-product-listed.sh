# Sample: the product is listed among the installed programs (an entry made by hand, version
# 2.1.0, with leftover files in its folder). Setup deletes the leftovers, asks the tray program
# to close, hands the removal of the previous package to the Windows Installer and opens the new
# one. The entry stays: it was made by hand, so the Windows Installer has no such product to
# remove (the sample "upgrading an installed package" removes a real one).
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
echo "    (the entry stays: from 2.0.4 on the product is a Windows Installer package, so Setup asks"
echo "    msiexec to remove it by its product code {5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47} and never"
echo "    deletes the entry itself. This entry was made by hand, no such product is installed, and"
echo "    msiexec has nothing to remove; the sample \"upgrading an installed package\" below"
echo "    installs a real one, whose entry goes.)"
