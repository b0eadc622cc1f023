# Sample: Setup right after an uninstall whose charging filter driver "Ferrolyn" waits for a
# restart: the driver is no longer a lower filter of the WPD or USB class, but its service still
# exists and cannot be opened. Setup shows its warning box, the one window a customer ever sees
# from it, and does nothing else until the machine is restarted.
same_machine "Setup while the filter driver of a just-uninstalled copy waits for a restart (Setup.exe /qn)"
echo "--- Wine opens every service that exists, so a service that exists but cannot be opened is"
echo "    made here as the tests make it: Setup's OpenServiceW answers ERROR_SERVICE_MARKED_FOR_DELETE"
echo "    (what Windows answers for a driver whose removal waits for a restart), from the debugger"
echo "    loop that also collects Setup's trace (tests/tools/driver_pending.exe). Nothing else is"
echo "    changed: no Ferrolyn filter is listed on this machine, as after such an uninstall."
snapshot box-before
box_log=$DEMO_ROOT/driver-pending.log
box_png=$DEMO_ROOT/warning-box.png
signal=$DEMO_PREFIX/drive_c/tw_test/box-shown
rm -f "$signal" "$box_png"
win "$DEMO_TOOLS/driver_pending.exe" 'C:\media\Setup.exe' 'C:\media' 'C:\tw_test\box-shown' \
  >"$box_log" 2>&1 &
box_job=$!
for _ in $(seq 300); do [ -f "$signal" ] && break; sleep 0.1; done
# The box as the screen shows it: a picture of the display, cut to the box and a margin.
if [ -f "$signal" ] && read -r x y w h < <(tr -d '\r' <"$box_log" | sed -n 's/^box at //p'); then
  import -window root -crop "$((w + 24))x$((h + 24))+$((x > 12 ? x - 12 : 0))+$((y > 12 ? y - 12 : 0))" \
    +repage "$box_png" 2>/dev/null || true
fi
rm -f "$signal"
wait "$box_job" || true
echo "--- Setup.exe /qn (its trace, then the box as read from its window):"
tr -d '\r' <"$box_log" | grep -v '^box at ' | sed 's/^/  /'
if [ -s "$box_png" ]; then
  echo "--- a picture of the box, as the screen showed it: $box_png"
  echo "    (this display has no window manager, so no title bar: the caption is read above)"
else
  echo "--- no picture of the box was taken (ImageMagick's import is missing: scripts/ensure-tools.sh)"
fi
snapshot box-after
show_changes box-before box-after
echo "    (nothing: no file deleted, no close message, no removal, no package opened)"
