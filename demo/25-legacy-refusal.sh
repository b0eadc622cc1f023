# Sample: the same legacy upgrade, but another program was installed into a folder inside the
# legacy package's folder ("Mirabel Charts", listed with its own install location there). Setup
# refuses to remove the folder, says why in its trace, and still removes what is only the
# product's: the logon task, the tray's Run value, the shortcut and the uninstall entry. The
# other program's files stay, and so does everything else in the folder but the earlier
# version's leftover file, which Setup deletes before either removal.
same_machine "Setup refusing a legacy folder that holds another program's folder (Setup.exe /qn)"
legacy_install
other='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MirabelCharts'
other_folder="$DEMO_PREFIX/drive_c/Program Files/Orvane Volt Mira/Mirabel Charts"
mkdir -p "$other_folder"
for f in Charts.exe charts.dat; do echo x >"$other_folder/$f"; done
reg_add "$other" /v DisplayName /d "Mirabel Charts"
reg_add "$other" /v DisplayVersion /d "4.2"
reg_add "$other" /v InstallLocation /d 'C:\Program Files\Orvane Volt Mira\Mirabel Charts'
echo "--- \"Mirabel Charts\" is listed with its folder C:\\Program Files\\Orvane Volt Mira\\Mirabel Charts"

snapshot refusal-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot refusal-after
show_changes refusal-before refusal-after
echo "    (the folder stays, Mirabel Charts in it: Setup removes a folder only when it is shown to"
echo "    be the product's alone, and says why it refused in the trace line \"RemoveFolder, ignore"
echo "    ... folder: holds another program's folder\". Only the earlier version's leftover file"
echo "    UnitTable.dat went, deleted by name before either removal.)"
