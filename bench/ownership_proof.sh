#!/usr/bin/env bash
# Benchmark (not a test): what it costs Setup to show that a legacy install folder is the
# product's on a machine that lists many other programs. Runs the real Setup.exe of the build
# (whatever it does) on a legacy upgrade of 10,000 files, on two machines:
#   bare     the prefix as made, with the legacy installation only;
#   listing  the same with 3,000 other uninstall entries (both registry views: InstallLocation,
#            UninstallString quoted and unquoted with arguments, DisplayIcon with ",0",
#            MsiExec commands, %ProgramFiles% references), 50,000 Windows Installer component
#            registrations (UserData\S-1-5-18\Components in the 64-bit view) whose key paths
#            are files on disk in 2,500 products' folders under both Program Files folders, and
#            20 loaded user hives under HKEY_USERS (each with a per-user uninstall list, its
#            shell folders and a profile the system lists).
# The legacy installation: "C:\<Program Files>\Orvane Volt Mira" with VoltMira.exe and 10,000
# files in 100 folders, found through the Start-menu shortcut "Orvane Utility\Volt Mira.lnk",
# its uninstall entry "Orvane Volt Mira" 1.9.0 naming that folder, and the Run value
# "VoltMiraTray"; it is made anew before each run. Three runs per machine; prints each run,
# Setup's wall time (median; from the loader's start to the process's end, Wine's start of a
# process included) and peak memory (VmHWM of the Setup process, read from /proc every 10 ms
# while it runs: the last reading before it ends), whether the folder went, and the proof's
# added time (listing minus bare; goal: under 1 s). As a control, each machine also times a
# program that does nothing (cmd /c exit), which shows what Wine itself adds there.
# Uses TARNWICK_BUILD (default build) after ./test.sh or scripts/build.sh has built it; the
# flavour this machine runs (scripts/flavour.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"; fi
build=${TARNWICK_BUILD:-build}
flavour=$(scripts/flavour.sh)
cmake --build "$build/$flavour" --target tarnwick_setup tarnwick_recorder >/dev/null
setup_exe=$PWD/$build/$flavour/setup/Setup.exe
recorder_exe=$PWD/$build/$flavour/tests/tools/recorder.exe
case $flavour in
  x86) loader=/usr/lib/wine/wine programs='Program Files (x86)' view='SOFTWARE\Wow6432Node' ;;
  x64) loader=/usr/lib/wine/wine64 programs='Program Files' view='SOFTWARE' ;;
esac

prefix=$PWD/$build/bench-proof-prefix
scripts/prefix.sh create "$prefix" "$flavour"
trap 'scripts/prefix.sh stop "$prefix"' EXIT
drive_c=$prefix/drive_c
work=$prefix/unix/tmp/proof-bench  # Z:\tmp\proof-bench
mkdir -p "$work"
win() { scripts/prefix.sh run "$prefix" "$loader" "$@"; }
# The 64-bit regedit writes the 64-bit view and, under SOFTWARE\Wow6432Node, the 32-bit one.
import_reg() { scripts/prefix.sh run "$prefix" /usr/lib/wine/wine64 regedit /s "$1"; }
regpath() { local path=${1#"$prefix/unix"}; echo "Z:${path//\//\\}"; }

# The Setup media, and the package's "open" verb pointed at the recorder (no installer runs).
mkdir -p "$drive_c/media/data"
cp "$setup_exe" "$drive_c/media/Setup.exe"
cp "$recorder_exe" "$drive_c/recorder.exe"
printf 'sample package\n' >"$drive_c/media/data/409.msi"
win reg add 'HKCR\.msi' /ve /d Msi.Package /f >/dev/null
win reg add 'HKCR\Msi.Package\shell\Open\command' /ve /d '"C:\recorder.exe" "%1" %*' /f >/dev/null

# The legacy installation's 10,000 files, made once; each run copies them into place.
python3 - "$work/install-template" <<'EOF'
import os, sys
root = sys.argv[1]
for folder in range(100):
    sub = os.path.join(root, "data", "set%03d" % folder)
    os.makedirs(sub, exist_ok=True)
    for n in range(100 if folder else 99):
        with open(os.path.join(sub, "item%03d.dat" % n), "w") as f:
            f.write("legacy file %d/%d\n" % (folder, n))
with open(os.path.join(root, "VoltMira.exe"), "w") as f:
    f.write("tray program\n")
EOF

install_win="C:\\$programs\\Orvane Volt Mira"
install_unix="$drive_c/$programs/Orvane Volt Mira"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Utility"
# The shortcut: the shell link format's header and a location record holding the target.
python3 - "$install_win\\VoltMira.exe" "$work/Volt Mira.lnk" <<'EOF'
import struct, sys
target = sys.argv[1].encode("ascii")
base = 0x1C + 0x11
suffix = base + len(target) + 1
link = struct.pack("<I", 0x4C) + bytes.fromhex("0114020000000000c000000000000046")
link += struct.pack("<II", 0x82, 0x20) + b"\0" * 32 + struct.pack("<IIII", 1, 0, 0, 0)
link += struct.pack("<IIIIIII", suffix + 1, 0x1C, 1, 0x1C, base, 0, suffix)
link += struct.pack("<IIII", 0x11, 3, 0x1234, 0x10) + b"\0" + target + b"\0\0"
link += struct.pack("<I", 0)
open(sys.argv[2], "wb").write(link)
EOF
cat >"$work/legacy.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\${view//\\/\\\\}\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneVoltMiraLegacy]
"DisplayName"="Orvane Volt Mira"
"DisplayVersion"="1.9.0"
"Publisher"="Orvane"
"InstallLocation"="${install_win//\\/\\\\}"

[HKEY_LOCAL_MACHINE\\${view//\\/\\\\}\\Microsoft\\Windows\\CurrentVersion\\Run]
"VoltMiraTray"="\\"${install_win//\\/\\\\}\\\\VoltMira.exe\\""
EOF

make_legacy() {
  rm -rf "$install_unix"
  mkdir -p "$(dirname "$install_unix")" "$menu"
  cp -r "$work/install-template" "$install_unix"
  cp "$work/Volt Mira.lnk" "$menu/"
  import_reg "$(regpath "$work/legacy.reg")"
}

# The other programs, users and component registrations of the listing machine.
make_listing() {
  python3 - "$drive_c" "$work/listing.reg" "$programs" <<'EOF'
import os, random, sys, uuid
drive_c, out, programs32 = sys.argv[1], sys.argv[2], sys.argv[3]
rng = random.Random(20270102)
lines = ["Windows Registry Editor Version 5.00", ""]

def esc(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')

def expand_sz(text):  # REG_EXPAND_SZ: UTF-16LE bytes with the terminator
    data = (text + "\0").encode("utf-16-le")
    return "hex(2):" + ",".join("%02x" % b for b in data)

def key(path, values):
    lines.append("[%s]" % path)
    for name, value in values:
        if isinstance(value, tuple):
            lines.append('"%s"=%s' % (name, expand_sz(value[1])))
        else:
            lines.append('"%s"="%s"' % (name, esc(value)))
    lines.append("")

def unix(win_path):
    return os.path.join(drive_c, *win_path[3:].split("\\"))

def touch(win_path, text="x"):
    path = unix(win_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)

def packed(guid):  # a product or component code as the Installer stores it under UserData
    h = guid.hex.upper()
    groups = [h[0:8], h[8:12], h[12:16]]
    out = "".join(g[::-1] for g in groups)
    rest = h[16:]
    return out + "".join(rest[i:i + 2][::-1] for i in range(0, 16, 2))

uninstall64 = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
uninstall32 = r"HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"
components = (r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer"
              r"\UserData\S-1-5-18\Components")

# 2,500 Windows Installer products, 20 components each (50,000 registrations), each component's
# key path a file of the product's folder; 1,500 under Program Files, 1,000 under the x86 one.
for p in range(2500):
    wide = p < 1500
    root = "C:\\Program Files" if wide else "C:\\Program Files (x86)"
    vendor = "Vendor%03d" % (p % 400)
    folder = "%s\\%s\\Product %04d" % (root, vendor, p)
    product = uuid.UUID(int=rng.getrandbits(128))
    for c in range(20):
        sub = "bin" if c < 12 else ("lib" if c < 18 else "res")
        name = "%s\\%s\\file%02d.%s" % (folder, sub, c, "dll" if c < 18 else "dat")
        touch(name)
        component = uuid.UUID(int=rng.getrandbits(128))
        key("%s\\%s" % (components, packed(component)), [(packed(product), name)])
    touch(folder + "\\app.exe")
    code = "{%s}" % str(product).upper()
    values = [("DisplayName", "Product %04d" % p), ("DisplayVersion", "%d.%d.%d" % (p % 9 + 1, p % 7, p)),
              ("Publisher", vendor), ("UninstallString", ("x", "MsiExec.exe /X" + code)),
              ("WindowsInstaller", "1")]
    if p % 3 == 0:
        values.append(("InstallLocation", folder + "\\"))
    elif p % 3 == 1:
        values.append(("InstallLocation", ""))
        values.append(("DisplayIcon", folder + "\\app.exe,0"))
    else:
        values.append(("DisplayIcon", ("x", "%ProgramFiles%" + folder[len(root):] + "\\app.exe,0")
                       if wide else folder + "\\app.exe"))
    key("%s\\%s" % (uninstall64 if wide else uninstall32, code), values)

# 500 programs of other installers: quoted and unquoted commands with arguments, icons, and
# locations, in both views.
for p in range(500):
    wide = p % 2 == 0
    root = "C:\\Program Files" if wide else "C:\\Program Files (x86)"
    folder = "%s\\Tools%02d\\App %03d" % (root, p % 50, p)
    touch(folder + "\\app.exe")
    touch(folder + "\\unins000.exe")
    form = p % 5
    if form == 0:
        values = [("UninstallString", '"%s\\unins000.exe" /S' % folder)]
    elif form == 1:
        values = [("UninstallString", '%s\\unins000.exe /SILENT /LOG=C:\\uninst.log' % folder)]
    elif form == 2:
        values = [("UninstallString", '"%s\\unins000.exe"' % folder),
                  ("DisplayIcon", '"%s\\app.exe",0' % folder)]
    elif form == 3:
        values = [("InstallLocation", folder), ("UninstallString", folder + "\\unins000.exe")]
    else:
        values = [("UninstallString", "rundll32.exe advpack.dll,LaunchINFSection app.inf"),
                  ("DisplayIcon", folder + "\\app.exe,0")]
    values = [("DisplayName", "App %03d" % p), ("DisplayVersion", "1.%d" % p)] + values
    key("%s\\App%03d" % (uninstall64 if wide else uninstall32, p), values)

# 20 users whose hives are loaded: a per-user uninstall list and shell folders each, and
# their profiles in the system's profile list.
profiles = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList"
for u in range(1, 21):
    sid = "S-1-5-21-3623811015-3361044348-30300820-10%02d" % u
    home = "C:\\users\\user%02d" % u
    key("%s\\%s" % (profiles, sid), [("ProfileImagePath", ("x", home))])
    software = "HKEY_USERS\\%s\\Software\\Microsoft\\Windows\\CurrentVersion" % sid
    folders = {"Desktop": "Desktop", "Personal": "Documents", "My Pictures": "Pictures",
               "My Music": "Music", "My Video": "Videos", "Favorites": "Favorites",
               "AppData": "AppData\\Roaming", "Local AppData": "AppData\\Local"}
    for name, sub in folders.items():
        os.makedirs(unix(home + "\\" + sub), exist_ok=True)
    key(software + "\\Explorer\\Shell Folders",
        [(n, home + "\\" + s) for n, s in folders.items()])
    key(software + "\\Explorer\\User Shell Folders",
        [(n, ("x", "%%USERPROFILE%%\\%s" % s) if u % 2 else home + "\\" + s)
         for n, s in folders.items()])
    for a in range(4):
        folder = "%s\\AppData\\Local\\Programs\\UserApp%d" % (home, a)
        touch(folder + "\\app.exe")
        values = [("DisplayName", "User App %d" % a), ("DisplayVersion", "2.%d" % a),
                  ("UninstallString", '"%s\\uninstall.exe" /currentuser' % folder),
                  ("DisplayIcon", folder + "\\app.exe,0")]
        if a % 2 == 0:
            values.append(("InstallLocation", folder))
        key("%s\\Uninstall\\UserApp%d" % (software, a), values)

with open(out, "w") as f:
    f.write("\r\n".join(lines) + "\r\n")
EOF
  import_reg "$(regpath "$work/listing.reg")"
  # What the machine now lists, counted as Windows' own reg.exe sees it.
  subkeys() { win reg query "$1" "${@:2}" | tr -d '\r' | grep -c '^HKEY_' || true; }
  local uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
  local entries64 entries32 components users
  entries64=$(subkeys "$uninstall" /reg:64)
  entries32=$(subkeys "$uninstall" /reg:32)
  components=$(subkeys 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components' /reg:64)
  users=$(win reg query 'HKU' | tr -d '\r' | grep -c 'S-1-5-21-3623811015-3361044348-30300820-10' || true)
  echo "  uninstall entries: $entries64 (64-bit view) + $entries32 (32-bit view);" \
    "component registrations: $components; loaded user hives: $users"
  [ "$components" -ge 50000 ] && [ "$users" = 20 ] || { echo "the listing was not imported"; exit 1; }
}

# Runs Setup once; prints "<seconds> <VmHWM kB>".
ns=$(cat "$prefix/sandbox.ns")
run_setup() {
  local start end pid peak=0 hwm
  start=$(date +%s.%N)
  win 'C:\media\Setup.exe' /qn >/dev/null 2>&1 &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    for pid in $(pgrep -f 'media\\Setup\.exe' || true); do
      [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$ns" ] || continue
      hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    done
    sleep 0.01
  done
  wait "$job" || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v m="$peak" 'BEGIN { printf "%.3f %d\n", b - a, m }'
}

declare -A median_time median_memory control
for machine in bare listing; do
  if [ $machine = listing ]; then
    echo "making the listing machine..."
    start=$(date +%s)
    make_listing
    echo "  made in $(($(date +%s) - start)) s"
  fi
  times=()
  memories=()
  for round in 1 2 3; do
    make_legacy
    sync
    read -r seconds memory < <(run_setup)
    if [ -e "$install_unix" ]; then outcome="folder kept"; else outcome="folder removed"; fi
    printf '%-8s run %d: Setup %6.2f s, peak %6d kB, %s\n' "$machine" "$round" "$seconds" \
      "$memory" "$outcome"
    times+=("$seconds")
    memories+=("$memory")
  done
  # Control: a program that does nothing, on the same machine (Wine's own cost of a process).
  start=$(date +%s.%N)
  win cmd /c exit >/dev/null 2>&1
  control[$machine]=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  median_time[$machine]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  median_memory[$machine]=$(printf '%s\n' "${memories[@]}" | sort -n | sed -n 2p)
done

echo "Setup on a legacy upgrade of 10,000 files ($flavour build; peak memory: VmHWM of the Setup process):"
for machine in bare listing; do
  printf '  %-8s median %6.2f s, peak memory (median) %6d kB; control (cmd /c exit) %s s\n' \
    "$machine" "${median_time[$machine]}" "${median_memory[$machine]}" "${control[$machine]}"
done
awk -v l="${median_time[listing]}" -v b="${median_time[bare]}" \
  'BEGIN { printf "  added by the listing: %.2f s (goal: under 1 s)\n", l - b }'
