# Sample: an upgrade over an installation of the legacy package (version 2.0.3): its uninstall
# entry, its folder under Program Files, its Start-menu shortcut (stored as "VOLT MIRA.lnk"), its
# three Run values and its logon task "Volt Mira". Setup /qn finds the folder through the
# shortcut and removes the task and the tray's Run value (Windows 7 here: the two older Run
# values stay), the folder, the shortcut and the uninstall entry; "Orvane Utility" stays.
new_machine "Setup upgrading a legacy installation (Orvane Volt Mira 2.0.3, Setup.exe /qn)"
legacy_install

snapshot legacy-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot legacy-after
show_changes legacy-before legacy-after
