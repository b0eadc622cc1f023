#!/usr/bin/env bash
# Builds the shipping programs from the checked-out commit and signs them for release
# (Authenticode, SHA-256, osslsigncode):
#   dist/release/Setup.exe, Launcher.exe   the signed programs
#   dist/release/support/dbgrun.exe        the signed support tool that shows Setup's trace
#   dist/release/SHA256SUMS                their checksums, in sha256sum's format
#   dist/release/BUILDINFO                 the commit, the sources' date (SOURCE_DATE_EPOCH, else
#                                          the commit's time), the signing time, and the versions
#                                          of the compiler, resource compiler, linker, CMake and
#                                          signing tool
# The build is the preset "release" (the i686 programs without tests) in its own folder, its
# configuration made afresh each time; the folder is emptied when the toolchain has changed. A
# build with a program over its size budget (cmake/size-budgets.txt) fails. A tree with changes
# not committed (untracked files too) is refused: the release is the commit's. Two releases of
# one commit with the same key are the same bytes. dist/x86/ is not touched.
# Everything is made and verified in a temporary folder beside dist/release/ and moved into
# place only when it has all passed: a failed run leaves dist/release/ as it was.
#
# Environment:
#   TARNWICK_SIGN_PFX            the signing key with its certificate, a PKCS#12 file (required)
#   TARNWICK_SIGN_PASSWORD_FILE  a file whose first line is that file's password (required)
#   TARNWICK_TIMESTAMP_URL       an RFC 3161 time-stamp server (optional). Without one the signing
#                                time is SOURCE_DATE_EPOCH when set, else the commit's time, so
#                                that two releases of the same sources with the same key are the
#                                same bytes.
#   TARNWICK_TIMESTAMP_CAFILE    the roots that server's certificate chains to, PEM (optional;
#                                default: the system's)
#   TARNWICK_RELEASE_DIR         where the release goes (default dist/release)
#   TARNWICK_BUILD               the build folder (default build), as for scripts/build.sh; the
#                                release builds in its release/
# The key and password paths count from the folder the script is started in; the release and
# build folders, like dist/, from the repository.
#
# The password only ever travels as the name of its file: it is never put on a command line or
# into the environment, and never printed.
# Exit codes: 0 released; 2 not configured (a variable above missing); 1 any other failure, with
# one line on stderr that says what was wrong.
set -euo pipefail

me=release.sh
fail() { echo "$me: $1" >&2; exit "${2:-1}"; }
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

[ -n "${TARNWICK_SIGN_PFX:-}" ] || fail "TARNWICK_SIGN_PFX is not set: export TARNWICK_SIGN_PFX=/path/to/signing.pfx (a PKCS#12 file with the code-signing key and certificate) and TARNWICK_SIGN_PASSWORD_FILE=/path/to/its-password.txt" 2
[ -n "${TARNWICK_SIGN_PASSWORD_FILE:-}" ] || fail "TARNWICK_SIGN_PASSWORD_FILE is not set: export TARNWICK_SIGN_PASSWORD_FILE=/path/to/password.txt (its first line is the password of $TARNWICK_SIGN_PFX)" 2
pfx=$(absolute "$TARNWICK_SIGN_PFX")
password_file=$(absolute "$TARNWICK_SIGN_PASSWORD_FILE")
timestamp_url=${TARNWICK_TIMESTAMP_URL:-}
timestamp_roots=${TARNWICK_TIMESTAMP_CAFILE:+$(absolute "$TARNWICK_TIMESTAMP_CAFILE")}
[[ ${SOURCE_DATE_EPOCH:-0} =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'"
cd "$(dirname "$0")/.."
out=$(absolute "${TARNWICK_RELEASE_DIR:-dist/release}")

# readable FILE WHAT: FILE exists and can be opened and read as a file.
readable() {
  [ -e "$1" ] || fail "$2 $1 does not exist"
  [ -f "$1" ] && { : <"$1"; } 2>/dev/null || fail "cannot read $2 $1"
}
# The release is the commit's: nothing changed, added or left untracked beside it.
git rev-parse --git-dir >/dev/null 2>&1 || fail "$PWD is not a git checkout: a release is made from a commit"
changes=$(git status --porcelain --untracked-files=normal) || fail "git status failed in $PWD"
[ -z "$changes" ] || fail "the tree has $(echo "$changes" | wc -l) change(s) not committed, first '$(echo "$changes" | head -n 1)': commit or remove them, a release is made from a commit"
commit=$(git rev-parse HEAD)
source_date=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}

readable "$pfx" "the signing key"
readable "$password_file" "the password file"
[ -z "$timestamp_roots" ] || readable "$timestamp_roots" "the time-stamp roots file"

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$(dirname "$out")/.release.XXXXXX")
old=""
trap 'rm -rf "$work" ${old:+"$old"}' EXIT

# The key file: the password opens it, and its certificate is one for signing code. openssl reads
# the password from the file (file:), as osslsigncode does below (-readpass).
if ! openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -clcerts -out "$work/leaf.pem" \
     2>"$work/openssl.log"; then
  grep -q -i -E 'mac verify|invalid password' "$work/openssl.log" &&
    fail "wrong password for the signing key $pfx (read from TARNWICK_SIGN_PASSWORD_FILE)"
  fail "$pfx is not a PKCS#12 file that can be read"
fi
openssl x509 -in "$work/leaf.pem" -noout >/dev/null 2>&1 || fail "$pfx holds no certificate"
subject=$(openssl x509 -in "$work/leaf.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
usage=$(openssl x509 -in "$work/leaf.pem" -noout -ext extendedKeyUsage 2>/dev/null |
  sed -n '2,$s/^ *//p')
case ",$usage," in
  *"Code Signing"*) ;;
  *) fail "the certificate in $pfx ($subject) is not for code signing (extended key usage: ${usage:-none})" ;;
esac
# Every certificate of the key file plus the system's roots: what the signatures must chain to.
openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -out "$work/chain.pem" 2>/dev/null
[ -r /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >>"$work/chain.pem"
leaf_hash=$(openssl x509 -in "$work/leaf.pem" -outform DER | sha256sum | cut -d' ' -f1)

# The build: the preset's configuration made afresh (no cache of an earlier run is kept), in a
# folder emptied first when the toolchain differs from the one that built it (objects made by
# another compiler are not reused).
build=$(absolute "${TARNWICK_BUILD:-build}")/release
configure() {
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  cmake --preset release -B "$build" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the release build failed (its output above)"; }
}
# toolchain: the tools that make the release's bytes, one line each, from the configured build.
toolchain() {
  local cxx rc ld
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  rc=$(sed -n 's/^set(CMAKE_RC_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeRCCompiler.cmake)
  [ -n "$cxx" ] && [ -n "$rc" ] || return 1
  ld=$("$cxx" -print-prog-name=ld)
  echo "compiler   $("$cxx" --version | head -n 1)"
  echo "resources  $("$rc" --version | head -n 1)"
  echo "linker     $("$ld" --version | head -n 1)"
  echo "cmake      $(cmake --version | head -n 1)"
}
configure
tools=$(toolchain) || fail "could not read the versions of the build's tools"
if [ -f "$build/toolchain.txt" ] && [ "$(cat "$build/toolchain.txt")" != "$tools" ]; then
  rm -rf "$build"
  configure
fi
printf '%s\n' "$tools" >"$build/toolchain.txt"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  grep -q "^size budget: .*, over its budget" "$work/build.log" &&
    fail "the build failed: $(sed -n 's/^size budget: \(.*, over its budget.*\)/\1/p' "$work/build.log" | head -n 1)"
  fail "the build failed (its output above)"
}
# What the release holds, by its names there, and where the build made each.
shipped=(Setup.exe Launcher.exe support/dbgrun.exe)
built() {
  case $1 in
    Setup.exe) echo "$build/setup/Setup.exe" ;;
    Launcher.exe) echo "$build/launcher/Launcher.exe" ;;
    support/dbgrun.exe) echo "$build/tools/dbgrun.exe" ;;
  esac
}
unsigned=$work/unsigned
mkdir -p "$unsigned/support" "$work/support"
for file in "${shipped[@]}"; do cp "$(built "$file")" "$unsigned/$file"; done

sign_options=(-h sha256)
if [ -n "$timestamp_url" ]; then
  sign_options+=(-ts "$timestamp_url")
else
  sign_options+=(-time "$source_date")
fi
for file in "${shipped[@]}"; do
  osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" "${sign_options[@]}" \
    -n "Orvane Volt Mira $(basename "$file" .exe)" -in "$unsigned/$file" -out "$work/$file" \
    >"$work/sign.log" 2>&1 ||
    fail "signing $file failed: $(grep -v '^\s*$' "$work/sign.log" | tail -n 1)"
done

# Verify what was written: each signature is intact and chains to a trusted root, was made with
# this key's certificate and carries the program's description, its time stamp (when one was
# asked for) is the server's and chains to a trusted root, and removing the signature gives back
# the unsigned program byte for byte. (osslsigncode verify still succeeds when only the time stamp
# fails, so that is read from its report.)
verify_options=(-CAfile "$work/chain.pem" -require-leaf-hash "sha256:$leaf_hash")
[ -z "$timestamp_roots" ] || verify_options+=(-TSA-CAfile "$timestamp_roots")
for file in "${shipped[@]}"; do
  osslsigncode verify "${verify_options[@]}" -in "$work/$file" >"$work/verify.log" 2>&1 ||
    fail "the signature of $file does not verify: $(grep -i -E 'fail|error' "$work/verify.log" | head -n 1)"
  [ -z "$timestamp_url" ] || grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" ||
    fail "the time stamp of $file from $timestamp_url does not verify (TARNWICK_TIMESTAMP_CAFILE names the roots it chains to)"
  grep -q -F "Text description: Orvane Volt Mira $(basename "$file" .exe)" "$work/verify.log" ||
    fail "the signature of $file lacks its description"
  rm -f "$work/check.unsigned"
  osslsigncode remove-signature -in "$work/$file" -out "$work/check.unsigned" >/dev/null 2>&1 &&
    cmp -s "$work/check.unsigned" "$unsigned/$file" ||
    fail "signed $file differs from the built program in more than its signature"
done
(cd "$work" && sha256sum "${shipped[@]}" >SHA256SUMS && sha256sum --quiet -c SHA256SUMS) ||
  fail "SHA256SUMS does not check"
# What made it, beside the checksums (nothing in it changes between two releases of one commit).
signing_time="$source_date ($(date -u -d "@$source_date" +%Y-%m-%dT%H:%M:%SZ))"
[ -z "$timestamp_url" ] || signing_time="from the time-stamp server"
{
  echo "commit     $commit"
  echo "date       $source_date ($(date -u -d "@$source_date" +%Y-%m-%dT%H:%M:%SZ))"
  echo "signed     $signing_time"
  printf '%s\n' "$tools"
  echo "signer     $(osslsigncode --version 2>&1 | head -n 1)"
} >"$work/BUILDINFO"

# Move into place: the finished folder replaces the previous release in two renames.
rm -rf "$work"/*.pem "$work"/*.log "$work"/*.unsigned "$unsigned"
chmod u=rwx,go=rx "$work"
if [ -e "$out" ]; then
  old=$(mktemp -d "$(dirname "$out")/.release-old.XXXXXX")
  mv "$out" "$old/"
fi
mv "$work" "$out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "$out/SHA256SUMS does not check after the move"
echo "$me: signed by $subject, verified; ${out#"$PWD/"}:"
sed 's/^/  /' "$out/SHA256SUMS"
echo "$me: made from commit $commit (BUILDINFO)"
