# Sample: an upgrade over an installer-database installation. Version 2.1.0 of the product is
# installed from a real package (its tray program is the window probe, which notes the close
# message), leftover files lie in its folder and the tray program runs. Setup /qn asks it to
# close, terminates it, deletes the leftovers, re-caches and uninstalls the old package through
# msiexec (hidden), and opens the new package with /qn.
new_machine "Setup upgrading an installed package (Orvane Volt Mira 2.1.0, Setup.exe /qn)"
demo_package=$DEMO_BUILD/tests/setup/orvane_volt_mira.msi
install_dir="$DEMO_PREFIX/drive_c/${PROGRAM_FILES#C:\\}/Orvane Volt Mira"
cp "$demo_package" "$DEMO_PREFIX/drive_c/media/data/409.msi"
cp "$demo_package" "$DEMO_PREFIX/drive_c/tw_test/installed.msi"
echo "--- installing version 2.1.0: msiexec /i C:\\tw_test\\installed.msi /qn"
win msiexec /i 'C:\tw_test\installed.msi' /qn
for leftover in UnitTable.dat hwcfg_x32.exe hwcfg_x64.exe PortRestart.exe; do
  printf 'leftover\n' >"$install_dir/$leftover"
done
# The tray program, started in the background; it writes "ready" once its window exists.
win "$PROGRAM_FILES\\Orvane Volt Mira\\VoltMira.exe" 'Global\OrvaneVoltMiraCloseEvent' \
  'C:\tw_test\close.txt' &
tray_job=$!
for _ in $(seq 50); do
  grep -q ready "$DEMO_PREFIX/drive_c/tw_test/close.txt" 2>/dev/null && break
  sleep 0.2
done
snapshot msi-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot msi-after
show_changes msi-before msi-after
echo "--- what the tray program noted (the close message arrives as \"received 0 0\"):"
tr -d '\r' <"$DEMO_PREFIX/drive_c/tw_test/close.txt" | sed 's/^/  /'
wait "$tray_job" 2>/dev/null || true
