# Sample: Launcher registering and removing the logon start.
# From Vista on it keeps the Task Scheduler task "Orvane Volt Mira" (and removes the older
# "VoltMira"); before Vista it writes or deletes the Run value "VoltMiraTray".
new_machine "Launcher: logon start through the Task Scheduler (Windows 7), then the Run value (Windows XP)"

echo "--- Wine's own Task Scheduler cannot make logon tasks (a logon trigger, the principal's logon"
echo "    type and run level all answer E_NOTIMPL), so this machine has the test stand-in Task"
echo "    Scheduler registered as the scheduler's in-process server (C:\\taskstub\\taskstub.dll)."
echo "    It does no scheduling: it records what Launcher asked of it in C:\\taskstub\\taskstub.log,"
echo "    shown below, and keeps its task names between runs. The older task \"VoltMira\" is put"
echo "    there first. The Run-key part at the end runs on the machine itself."
mkdir -p "$DEMO_PREFIX/drive_c/taskstub"
cp "$DEMO_TOOLS/taskstub.dll" "$DEMO_PREFIX/drive_c/taskstub/"
stub_key='HKLM\Software\Classes\CLSID\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\InprocServer32'
reg_add "$stub_key" /ve /d 'C:\taskstub\taskstub.dll'
reg_add "$stub_key" /v ThreadingModel /d Both
stub_log=$DEMO_PREFIX/drive_c/taskstub/taskstub.log
printf 'VoltMira\r\n' >"$DEMO_PREFIX/drive_c/taskstub/taskstub.tasks"

show_stub_log() {
  echo "--- what the (stand-in) Task Scheduler was asked:"
  tr -d '\r' <"$stub_log" 2>/dev/null | grep -E \
    '^(service=|DeleteTask=|released=|unexpected=|fault=)|^registered (register\.(path|user|logonType|result)|author|description|trigger1\.type|principal\.[a-zA-Z]*|settings\.multipleInstances|action1\.path)=' \
    | sed -e 's/^service=created/  task service created/' \
          -e 's/^DeleteTask=\(.*\)|\(0x[0-9A-F]*\)/  DeleteTask "\1" -> \2/' \
          -e 's/^released=all/  every interface released/' \
          -e 's/^registered /  registered: /'
  rm -f "$stub_log"
  echo "--- tasks the stand-in now holds:"
  local tasks
  tasks=$(tr -d '\r' <"$DEMO_PREFIX/drive_c/taskstub/taskstub.tasks" 2>/dev/null || true)
  if [ -n "$tasks" ]; then printf '%s\n' "$tasks" | sed 's/^/  /'; else echo "  (none)"; fi
}

echo
echo "### Register: Launcher.exe \"C:\\Program Files\\Orvane Volt Mira\\VoltMira.exe\""
echo "    (0x80070002 is \"no such task\", which counts as removed; trigger type 9 is logon,"
echo "    principal logon type 3 interactive token, run level 1 highest; logon type 4 is the group)"
run_traced 'C:\media\Launcher.exe' 'C:\Program Files\Orvane Volt Mira\VoltMira.exe'
show_stub_log

echo
echo "### Remove: Launcher.exe with an empty command line"
run_traced 'C:\media\Launcher.exe'
show_stub_log

reg_del "$stub_key" /v ThreadingModel
reg_add "$stub_key" /ve /d 'C:\windows\system32\taskschd.dll'
reg_add "$stub_key" /v ThreadingModel /d Both

echo
echo "### Before Vista: Launcher.exe seen as Windows XP (per-program version winxp64)"
reg_add 'HKCU\Software\Wine\AppDefaults\Launcher.exe' /v Version /d winxp64
snapshot launcher-xp-before
echo "--- a command line of 17 characters or more writes the Run value (the program's own folder,"
echo "    the path in quotes):"
run_traced 'C:\media\Launcher.exe' 'C:\Program Files\Orvane Volt Mira\VoltMira.exe'
snapshot launcher-xp-written
show_changes launcher-xp-before launcher-xp-written
echo "--- an empty command line (or one of 16 characters or fewer) deletes it:"
run_traced 'C:\media\Launcher.exe'
snapshot launcher-xp-deleted
show_changes launcher-xp-written launcher-xp-deleted
reg_del 'HKCU\Software\Wine\AppDefaults\Launcher.exe'
