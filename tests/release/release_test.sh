#!/usr/bin/env bash
# The release step (scripts/release.sh) end to end, with a throwaway self-signed code-signing key
# made here and removed at the end (no key or certificate is ever kept in the repository).
#   release_test.sh EMULATOR CHECKER
# EMULATOR: how this build's Windows programs are started (tests/wine-run.sh); CHECKER:
# signed_programs_test.exe, Windows' own view of the signed programs. Each check prints
# "ok - ..." or "FAILED - ...".
# A release is made from a commit of a tree without changes, so the releases here are made in a
# copy of this tree as it stands (its tracked and untracked files, changes included), committed
# once in a repository of its own; the release builds in that copy's build/release.
set -uo pipefail
emulator=${1:?usage: release_test.sh EMULATOR CHECKER}
checker=${2:?usage: release_test.sh EMULATOR CHECKER}
tree=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
tsa_pid=""
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid"; rm -rf "$tmp"' EXIT

failures=0
check() {  # description command...
  if "${@:2}"; then echo "ok - $1"; return 0; fi
  echo "FAILED - $1"
  failures=$((failures + 1))
  return 1
}

# Keys: "good" has the code-signing purpose, "server" only TLS server authentication, "plain" no
# extended key usage; "other" is an unrelated root. The password goes into its file with the
# shell's own printf, so it is on no command line here either.
keys=$tmp/keys
mkdir -m 700 "$keys"
password="tw-$(openssl rand -hex 16)"
printf '%s\n' "$password" >"$keys/password"
printf 'not the password\n' >"$keys/wrong-password"
make_key() {  # name [extendedKeyUsage]
  local extra=(-addext keyUsage=digitalSignature)
  [ -n "${2:-}" ] && extra+=(-addext "extendedKeyUsage=$2")
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Tarnwick release test $1" \
    "${extra[@]}" -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$keys/$1.key" -in "$keys/$1.pem" -out "$keys/$1.pfx" \
      -passout "file:$keys/password"
}
make_key good codeSigning && make_key server serverAuth && make_key plain && make_key other codeSigning ||
  { echo "FAILED - making the throwaway keys"; exit 1; }

# openssl and osslsigncode, as release.sh finds them, are shims that record their arguments and
# environment before they run the real programs: the password must show in neither. With
# TW_DAMAGE_SIGNED set, the osslsigncode shim then changes one byte in the middle of each program
# it signed, as a faulty signing tool or disk would: the release must notice before it succeeds.
calls=$tmp/tool-calls.log
mkdir "$tmp/shim"
cat >"$tmp/shim/tool" <<'EOF'
#!/usr/bin/env bash
tool=$(basename "$0")
{ echo "== $tool $*"; env; } >>"$TW_SHIM_CALLS"
"$(cat "$0.real")" "$@" || exit
[ "$tool $1" = "osslsigncode sign" ] && [ -n "${TW_DAMAGE_SIGNED:-}" ] || exit 0
out=${*: -1}
at=$(($(stat -c %s "$out") / 2))
byte=$(od -An -tu1 -j"$at" -N1 "$out")
python3 -c "import sys; sys.stdout.buffer.write(bytes([$byte ^ 1]))" |
  dd of="$out" bs=1 seek="$at" conv=notrunc status=none
EOF
for tool in openssl osslsigncode; do
  command -v "$tool" >"$tmp/shim/$tool.real"
  cp "$tmp/shim/tool" "$tmp/shim/$tool" && chmod +x "$tmp/shim/$tool"
done

# The copy, committed at a known time: the signing time when SOURCE_DATE_EPOCH is not set.
repo=$tmp/src
epoch=1700000000
mkdir "$repo"
(cd "$tree" && git ls-files -z -c -o --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$repo" -xf - ||
  { echo "FAILED - copying the tree"; exit 1; }
commit() {  # message: commits every change of the copy at $epoch
  (cd "$repo" && git add -A && GIT_AUTHOR_DATE="@$epoch +0000" GIT_COMMITTER_DATE="@$epoch +0000" \
    git -c user.name="Release test" -c user.email=release-test@invalid commit -q -m "$1")
}
(cd "$repo" && git init -q) && commit "the tree under test" ||
  { echo "FAILED - committing the copy of the tree"; exit 1; }

rel=$tmp/dist/release
# release VAR=value...: runs release.sh with the good key and these settings over them; its output
# goes to $tmp/run.out and $tmp/run.err (and is kept for the password check).
release() {
  env -u TARNWICK_TIMESTAMP_URL -u SOURCE_DATE_EPOCH -u TARNWICK_BUILD -u TARNWICK_SIGN_PKCS11_MODULE \
    -u TARNWICK_SIGN_KEY -u TARNWICK_SIGN_CERT PATH="$tmp/shim:$PATH" \
    TW_SHIM_CALLS="$calls" \
    TARNWICK_SIGN_PFX="$keys/good.pfx" TARNWICK_SIGN_PASSWORD_FILE="$keys/password" \
    TARNWICK_RELEASE_DIR="$rel" "$@" \
    "$repo/scripts/release.sh" >"$tmp/run.out" 2>"$tmp/run.err"
  local rc=$?
  cat "$tmp/run.out" "$tmp/run.err" >>"$tmp/all-output"
  return $rc
}
sums_check() { (cd "$rel" && sha256sum --quiet -c SHA256SUMS); }
show_run() { sed 's/^/    | /' "$tmp/run.err"; }
no_dist_x86() { [ ! -e "$repo/dist/x86" ]; }

# A release, without SOURCE_DATE_EPOCH, under a umask that would keep everything private.
(umask 077 && release)
rc=$?
check "release with a code-signing key: exit code 0" [ $rc = 0 ] || show_run
check "the release holds Setup.exe, Launcher.exe, support/dbgrun.exe, SHA256SUMS and BUILDINFO, nothing else" \
  [ "$(cd "$rel" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')" = "./BUILDINFO ./Launcher.exe ./SHA256SUMS ./Setup.exe ./support ./support/dbgrun.exe " ]
check "SHA256SUMS checks with sha256sum -c" sums_check
buildinfo_has() {  # line patterns (grep -E), each on a line of BUILDINFO
  local line; for line; do grep -q -E -- "$line" "$rel/BUILDINFO" || return 1; done
}
version=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
check "BUILDINFO names the commit, version, date, compiler, resource compiler, linker and the whole signer line" \
  buildinfo_has "^commit +$(git -C "$repo" rev-parse HEAD)\$" "^version +${version//./\\.}\$" \
    "^date +$epoch \(2023-11-14T22:13:20Z\)\$" \
    "^compiler +i686-w64-mingw32-g\+\+.* [0-9]" "^resources +GNU windres .*[0-9]" \
    "^linker +GNU ld .*[0-9]" "^signer +osslsigncode [0-9.]+, using: OpenSSL [0-9].*\)\$" ||
  sed 's/^/    | /' "$rel/BUILDINFO"
# The packages, as dpkg-query reports them, of the compiler, binutils and the runtime linked in.
package_line() { echo "package    $(dpkg-query -W -f='${Package} ${Version}' "$1")"; }
buildinfo_has_packages() {  # package names, each on a line "package    <name> <version>"
  local name; for name; do grep -q -x -F -- "$(package_line "$name")" "$rel/BUILDINFO" || return 1; done
}
check "BUILDINFO names the Debian packages of the cross compiler, binutils, the mingw-w64 runtime and CMake" \
  buildinfo_has_packages g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
    mingw-w64-i686-dev cmake || sed 's/^/    | /' "$rel/BUILDINFO"
unsigned_lines() {
  (cd "$repo/build/release" && for f in setup/Setup.exe launcher/Launcher.exe tools/dbgrun.exe; do
    echo "unsigned   $(sha256sum <"$f" | cut -d' ' -f1)  $(case $f in tools/*) echo support/ ;; esac)$(basename "$f")"
  done)
}
check "BUILDINFO holds the SHA-256 of each program as built, before signing" \
  [ "$(grep '^unsigned ' "$rel/BUILDINFO")" = "$(unsigned_lines)" ] || sed 's/^/    | /' "$rel/BUILDINFO"
modes() { (cd "$1" && find . -printf '%m %y %p\n' | sort -k3); }
modes_are_the_release_s() {  # folder: folders 755, files 644, whatever the umask was
  ! modes "$1" | grep -v -E '^(755 d|644 f) ' | grep -q .
}
check "the release's modes are 755 for folders and 644 for files, not the umask's (077)" \
  modes_are_the_release_s "$rel" || modes "$rel" | sed 's/^/    | /'
check "the release built in build/release, configured without the tests" \
  grep -q "^TARNWICK_TESTS:BOOL=OFF" "$repo/build/release/CMakeCache.txt"

check "no temporary folder is left beside the release" [ "$(ls -A "$tmp/dist")" = release ]
check "dist/x86 is left alone" no_dist_x86
unsigned=$tmp/unsigned
mkdir "$unsigned"
cp "$repo/build/release/setup/Setup.exe" "$repo/build/release/launcher/Launcher.exe" "$unsigned/"

# The chain to a trusted root is proven here: Wine's WinVerifyTrust does not check it (below).
log_has() { local line; for line; do grep -q -F -- "$line" "$tmp/verify.log" || return 1; done; }
not() { ! "$@" >/dev/null 2>&1; }
signing_time=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')
for program in Setup Launcher support/dbgrun; do
  osslsigncode verify -CAfile "$keys/good.pem" -in "$rel/$program.exe" >"$tmp/verify.log" 2>&1
  rc=$?
  check "osslsigncode verify accepts $program.exe with the throwaway certificate as trusted root" \
    [ $rc = 0 ] || sed 's/^/    | /' "$tmp/verify.log"
  check "$program.exe: SHA-256, description \"Orvane Volt Mira ${program#support/}\", signed at the commit's time" \
    log_has "Message digest algorithm  : SHA256" "Text description: Orvane Volt Mira ${program#support/}" \
      "Signing time: $signing_time"
  check "osslsigncode verify refuses $program.exe with an unrelated certificate as trusted root" \
    not osslsigncode verify -CAfile "$keys/other.pem" -in "$rel/$program.exe"
done

# The same commit and key once more, again without SOURCE_DATE_EPOCH and under a umask that
# would let everyone write: the same bytes and the same modes.
first=$tmp/first
cp -r "$rel" "$first"
(umask 000 && release)
check "a second release of the same commit: exit code 0" [ $? = 0 ] || show_run
check "the second release is byte for byte the first" diff -r "$first" "$rel"
check "the second release has the first's modes (umask 000 then)" modes_are_the_release_s "$rel" ||
  modes "$rel" | sed 's/^/    | /'

# The same key in a token, signed through its PKCS#11 module (SoftHSM2 stands in for the
# hardware token or HSM): the PIN is read from its file, and the programs are the PKCS#12
# release's byte for byte.
export SOFTHSM2_CONF=$tmp/softhsm2.conf
mkdir "$tmp/tokens"
printf '%s\n' "directories.tokendir = $tmp/tokens" "objectstore.backend = file" >"$SOFTHSM2_CONF"
pin="$(openssl rand -hex 8)"
printf '%s\n' "$pin" >"$keys/pin"
printf '0000\n' >"$keys/wrong-pin"
openssl pkcs8 -topk8 -nocrypt -in "$keys/good.key" -out "$keys/good.p8" &&
  softhsm2-util --init-token --free --label tw-release --so-pin "$(openssl rand -hex 8)" \
    --pin "$(cat "$keys/pin")" >/dev/null &&
  softhsm2-util --import "$keys/good.p8" --token tw-release --label signer --id 01 \
    --pin "$(cat "$keys/pin")" >/dev/null ||
  { echo "FAILED - making the SoftHSM2 token"; exit 1; }
p11_module=$(find /usr/lib -name libsofthsm2.so -path '*softhsm*' | head -n 1)
p11=(TARNWICK_SIGN_PFX= TARNWICK_SIGN_PKCS11_MODULE="$p11_module"
     TARNWICK_SIGN_KEY="pkcs11:token=tw-release;object=signer;type=private"
     TARNWICK_SIGN_CERT="$keys/good.pem" TARNWICK_SIGN_PASSWORD_FILE="$keys/pin")
token_rel=$tmp/token/release
release "${p11[@]}" TARNWICK_RELEASE_DIR="$token_rel"
check "release signed through PKCS#11 (SoftHSM2): exit code 0" [ $? = 0 ] || show_run
same_programs() {
  local f; for f in Setup.exe Launcher.exe support/dbgrun.exe SHA256SUMS; do
    cmp "$first/$f" "$token_rel/$f" || return 1
  done
}
check "the PKCS#11 release's programs are the PKCS#12 release's byte for byte" same_programs
osslsigncode verify -CAfile "$keys/good.pem" -in "$token_rel/Setup.exe" >"$tmp/verify.log" 2>&1
check "osslsigncode verify accepts the PKCS#11-signed Setup.exe" [ $? = 0 ] || sed 's/^/    | /' "$tmp/verify.log"
check "the PKCS#11 release's BUILDINFO names the module's and the engine's packages" \
  grep -q -x -F -e "$(package_line libsofthsm2)" "$token_rel/BUILDINFO" &&
  grep -q -x -F -e "$(package_line libengine-pkcs11-openssl)" "$token_rel/BUILDINFO"
signed_through_module() {
  grep '^== osslsigncode sign' "$calls" | tail -n 1 | grep -q -F -- "-pkcs11module $p11_module -certs $keys/good.pem -key pkcs11:token=tw-release;object=signer;type=private -readpass $keys/pin "
}
check "osslsigncode signed with the module, the certificate file and the key's URI, the PIN from its file" \
  signed_through_module
check "the previous release it replaced is gone, nothing is left beside it" [ "$(ls -A "$tmp/dist")" = release ]

# SOURCE_DATE_EPOCH, when set, is the signing time instead of the commit's.
other_epoch=1710000000
release SOURCE_DATE_EPOCH=$other_epoch
check "a release with SOURCE_DATE_EPOCH: exit code 0" [ $? = 0 ] || show_run
osslsigncode verify -CAfile "$keys/good.pem" -in "$rel/Setup.exe" >"$tmp/verify.log" 2>&1
check "with SOURCE_DATE_EPOCH set, Setup.exe is signed at that time" \
  log_has "Signing time: $(LC_ALL=C date -u -d "@$other_epoch" '+%b %e %H:%M:%S %Y GMT')"

# Windows' own view of the signed programs, in the test prefix.
TW_RELEASE_DIR=$rel TW_UNSIGNED_DIR=$unsigned "$emulator" "$checker" >"$tmp/checker.log" 2>&1
rc=$?
check "signed_programs_test: WinVerifyTrust, resources, the signed Setup's run" [ $rc = 0 ] ||
  sed 's/^/    | /' "$tmp/checker.log"
# Its summary, and any case it skipped with the reason (Windows programs end lines with CR LF).
tr -d '\r' <"$tmp/checker.log" | awk '/: Skipped$/ { getline reason; print "    " reason }
  /^\[  (PASSED  |SKIPPED )\] .*(ms\)|tests?\.)$/ { print "    " $0 }'

# Where the shipping (32-bit) Setup cannot start at all, the signed Setup's run is shown with this
# build's own Setup.exe instead, signed here the way the release signs (same key, digest and
# description): it must still run on a clean machine. Only the signature is new to it.
if tr -d '\r' <"$tmp/checker.log" | grep -q '^\[  SKIPPED \] SignedSetup\.RunsOnACleanMachine'; then
  runnable=$tmp/runnable
  mkdir -p "$runnable/signed" "$runnable/unsigned"
  cp "$(dirname "$checker")/../../setup/Setup.exe" "$runnable/unsigned/Setup.exe"
  osslsigncode sign -pkcs12 "$keys/good.pfx" -readpass "$keys/password" -h sha256 \
    -n "Orvane Volt Mira Setup" -time "$epoch" -in "$runnable/unsigned/Setup.exe" \
    -out "$runnable/signed/Setup.exe" >"$tmp/runnable-sign.log" 2>&1
  check "this build's own Setup.exe signed as the release signs" [ $? = 0 ] ||
    sed 's/^/    | /' "$tmp/runnable-sign.log"
  TW_RELEASE_DIR=$runnable/signed TW_UNSIGNED_DIR=$runnable/unsigned "$emulator" "$checker" \
    --gtest_filter='SignedSetup.*' >"$tmp/runnable.log" 2>&1
  rc=$?
  tr -d '\r' <"$tmp/runnable.log" | grep -q '^\[  SKIPPED \]' && rc=skipped
  check "this build's signed Setup.exe runs on a clean machine (the shipping one cannot start here)" \
    [ "$rc" = 0 ] || sed 's/^/    | /' "$tmp/runnable.log"
fi

# Bad input: one line on stderr that says what is wrong, the exit code, and the release folder
# exactly as the good release left it (no partial file, no temporary folder beside it).
snapshot() { (cd "$tmp/dist" && find . | sort && find . -type f -exec sha256sum {} + | sort); }
bad() {  # name exit-code text VAR=value...
  local name=$1 code=$2 text=$3 before rc
  shift 3
  before=$(snapshot)
  release "$@"
  rc=$?
  check "$name: exit code $code" [ $rc = "$code" ] || show_run
  check "$name: one line on stderr, \"release.sh: ...$text...\"" one_error_line "$text" || show_run
  check "$name: the release folder as it was" [ "$(snapshot)" = "$before" ]
}
one_error_line() {
  [ "$(wc -l <"$tmp/run.err")" = 1 ] && grep -q '^release\.sh: ' "$tmp/run.err" &&
    grep -q -F -- "$1" "$tmp/run.err"
}
mkdir "$keys/folder.pfx"
bad "no key named" 2 "TARNWICK_SIGN_PFX is not set: export TARNWICK_SIGN_PFX=" TARNWICK_SIGN_PFX=
bad "no password file named" 2 "TARNWICK_SIGN_PASSWORD_FILE is not set: export" TARNWICK_SIGN_PASSWORD_FILE=
bad "missing key file" 1 "the signing key $keys/missing.pfx does not exist" TARNWICK_SIGN_PFX="$keys/missing.pfx"
bad "key file that cannot be read" 1 "cannot read the signing key $keys/folder.pfx" TARNWICK_SIGN_PFX="$keys/folder.pfx"
if [ "$(id -u)" != 0 ]; then  # root reads a file without permissions
  cp "$keys/good.pfx" "$keys/locked.pfx" && chmod 000 "$keys/locked.pfx"
  bad "key file without read permission" 1 "cannot read the signing key" TARNWICK_SIGN_PFX="$keys/locked.pfx"
fi
bad "key file that is no PKCS#12 file" 1 "$keys/good.pem is not a PKCS#12 file" TARNWICK_SIGN_PFX="$keys/good.pem"
bad "missing password file" 1 "the password file $keys/none does not exist" TARNWICK_SIGN_PASSWORD_FILE="$keys/none"
bad "wrong password" 1 "wrong password for the signing key $keys/good.pfx" TARNWICK_SIGN_PASSWORD_FILE="$keys/wrong-password"
bad "certificate for TLS servers only" 1 "is not for code signing (extended key usage: TLS Web Server Authentication)" \
  TARNWICK_SIGN_PFX="$keys/server.pfx"
bad "certificate without extended key usage" 1 "is not for code signing (extended key usage: none)" \
  TARNWICK_SIGN_PFX="$keys/plain.pfx"
bad "signing tool that writes a damaged program" 1 "the signature of Setup.exe does not verify" \
  TW_DAMAGE_SIGNED=1
# The PKCS#11 way's bad inputs, before and after the build.
bad "PKCS#11 module without a key URI" 2 "TARNWICK_SIGN_KEY is not set" "${p11[@]}" TARNWICK_SIGN_KEY=
bad "PKCS#11 module and a PKCS#12 file both named" 2 "both TARNWICK_SIGN_PFX and TARNWICK_SIGN_PKCS11_MODULE are set" \
  "${p11[@]}" TARNWICK_SIGN_PFX="$keys/good.pfx"
bad "key URI with the PIN in it" 1 "TARNWICK_SIGN_KEY holds a PIN" "${p11[@]}" \
  TARNWICK_SIGN_KEY="pkcs11:token=tw-release;object=signer;type=private?pin-value=$pin"
bad "key name that is no PKCS#11 URI" 1 "is not a PKCS#11 URI" "${p11[@]}" TARNWICK_SIGN_KEY=signer
bad "wrong PIN" 1 "the token refused the PIN for the key pkcs11:token=tw-release;object=signer;type=private" \
  "${p11[@]}" TARNWICK_SIGN_PASSWORD_FILE="$keys/wrong-pin"
bad "certificate file of a key not for code signing" 1 "the certificate $keys/server.pem (CN=Tarnwick release test server) is not for code signing" \
  "${p11[@]}" TARNWICK_SIGN_CERT="$keys/server.pem"

bad "time-stamp server that does not answer" 1 \
  "signing Setup.exe failed: no time-stamp server answered (http://127.0.0.1:9/: Connection refused)" \
  TARNWICK_TIMESTAMP_URL=http://127.0.0.1:9/
asks_time_stamp_server() {
  local sign add
  sign=$(grep '^== osslsigncode sign' "$calls" | tail -n 1)
  add=$(grep '^== osslsigncode add' "$calls" | tail -n 1)
  [[ $sign != *" -time "* && $sign != *" -ts "* && $add == *" -ts http://127.0.0.1:9/ "* ]]
}
check "with a time-stamp server, signing sets no signing time of its own and the stamp is asked for (-ts)" \
  asks_time_stamp_server
bad "two time-stamp servers, neither answers" 1 \
  "no time-stamp server answered (http://127.0.0.1:9/: Connection refused; http://127.0.0.2:9/: Connection refused)" \
  TARNWICK_TIMESTAMP_URL="http://127.0.0.1:9/ http://127.0.0.2:9/"

# A tree with changes not committed is refused before anything is built: a changed file, and a
# file git does not track (setup/ builds every .cpp file it holds). Ignored files, such as the
# build folder inside the copy, do not count (every run above had one).
echo "// changed" >>"$repo/launcher/launcher.cpp"
bad "tree with a changed file" 1 "the tree has 1 change(s) not committed, first ' M launcher/launcher.cpp'"
git -C "$repo" checkout -q -- launcher/launcher.cpp
: >"$repo/setup/extra.cpp"
bad "tree with an untracked file" 1 "the tree has 1 change(s) not committed, first '?? setup/extra.cpp'"
rm "$repo/setup/extra.cpp"

# The size budgets (cmake/size-budgets.txt): a build with Setup.exe over its budget fails the
# release; a budget of its size rounded up to whole KiB passes. Each budget is committed, as a
# release needs.
size=$(stat -c %s "$unsigned/Setup.exe")
kib=$(( (size + 1023) / 1024 ))
budgets=$repo/cmake/size-budgets.txt
cp "$budgets" "$tmp/size-budgets.txt"
set_setup_budget() { sed -i "s/^Setup\.exe .*/Setup.exe $1/" "$budgets" && commit "Setup's budget $1 KiB"; }
set_setup_budget $((kib - 1))
bad "Setup.exe ($size bytes) over a budget of $((kib - 1)) KiB" 1 \
  "the build failed: Setup.exe is $size bytes, over its budget of $((kib - 1)) KiB ($(( (kib - 1) * 1024 )) bytes)"
set_setup_budget "$kib"
release
check "Setup.exe ($size bytes) within a budget of $kib KiB: exit code 0" [ $? = 0 ] || show_run
cp "$tmp/size-budgets.txt" "$budgets" && commit "the budgets as they were"
check "dist/x86 left alone by every run" no_dist_x86

# A time stamp from a time-stamp server: a local one (openssl ts) with a root of its own.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Tarnwick release test TSA" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext keyUsage=digitalSignature \
  -keyout "$keys/tsa.key" -out "$keys/tsa.pem" 2>/dev/null
echo 01 >"$keys/tsa-serial"
printf '%s\n' "[ tsa ]" "default_tsa = test_tsa" "[ test_tsa ]" "serial = $keys/tsa-serial" \
  "signer_cert = $keys/tsa.pem" "signer_key = $keys/tsa.key" "signer_digest = sha256" \
  "default_policy = 1.2.3.4.1" "digests = sha256, sha384, sha512" "accuracy = secs:1" \
  "ess_cert_id_alg = sha256" >"$keys/tsa.cnf"
python3 "$repo/tests/release/tsa_server.py" "$keys/tsa.cnf" >"$tmp/tsa.port" 2>"$tmp/tsa.err" &
tsa_pid=$!
for _ in $(seq 50); do [ -s "$tmp/tsa.port" ] && break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(head -n 1 "$tmp/tsa.port")/"
stamped=$tmp/stamped/release
release TARNWICK_RELEASE_DIR="$stamped" TARNWICK_TIMESTAMP_URL="$tsa_url" \
  TARNWICK_TIMESTAMP_CAFILE="$keys/tsa.pem"
check "release with a time-stamp server: exit code 0" [ $? = 0 ] || show_run
for program in Setup Launcher; do
  osslsigncode verify -CAfile "$keys/good.pem" -TSA-CAfile "$keys/tsa.pem" \
    -in "$stamped/$program.exe" >"$tmp/verify.log" 2>&1
  check "$program.exe carries the server's time stamp, which verifies against the server's root" \
    log_has "Timestamp Server Signature verification: ok" "Signature verification: ok"
done
# Several servers, the first down: the next one stamps every program, the first is asked once.
: >"$calls"
fallback=$tmp/fallback/release
release TARNWICK_RELEASE_DIR="$fallback" TARNWICK_TIMESTAMP_URL="http://127.0.0.1:9/ $tsa_url" \
  TARNWICK_TIMESTAMP_CAFILE="$keys/tsa.pem"
check "release with a time-stamp server down and the next one up: exit code 0" [ $? = 0 ] || show_run
check "the server passed over is named on stderr" \
  grep -q -F "release.sh: time-stamp server passed over: http://127.0.0.1:9/: Connection refused" "$tmp/run.err"
asked() { grep '^== osslsigncode add' "$calls" | grep -c -F -- "-ts $1 "; }
check "the server that is down was asked once, the next one for each of the three programs" \
  [ "$(asked http://127.0.0.1:9/)/$(asked "$tsa_url")" = 1/3 ]
osslsigncode verify -CAfile "$keys/good.pem" -TSA-CAfile "$keys/tsa.pem" -in "$fallback/support/dbgrun.exe" \
  >"$tmp/verify.log" 2>&1
check "support/dbgrun.exe carries the second server's time stamp" \
  log_has "Timestamp Server Signature verification: ok" "Signature verification: ok"
check "BUILDINFO names the server that stamped" grep -q -F "signed     from the time-stamp server $tsa_url" "$fallback/BUILDINFO"
bad "time stamp that no trusted root vouches for" 1 \
  "the time stamp of Setup.exe from $tsa_url does not verify" TARNWICK_TIMESTAMP_URL="$tsa_url"

# The password: on no command line, in no environment and in no output of any run above.
shims_used() { grep -q '^== osslsigncode sign' "$calls" && grep -q '^== openssl pkcs12' "$calls"; }
check "openssl and osslsigncode ran through the recording shims" shims_used
check "the password and the PIN are on no command line, in no environment, in no output" \
  not grep -q -F -e "$password" -e "$pin" "$calls" "$tmp/all-output"

skipped=$(tr -d '\r' <"$tmp/checker.log" | grep -c -E '^\[  SKIPPED \] .* ms\)$')
note=""
[ "$skipped" -gt 0 ] && note=", $skipped Windows case(s) skipped (reason above)"
echo "release_test: $failures failed$note"
[ $failures = 0 ]
