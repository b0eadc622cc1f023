#!/usr/bin/env bash
# Builds the shipping programs from the checked-out commit and signs them for release
# (Authenticode, SHA-256, osslsigncode):
#   dist/release/Setup.exe, Launcher.exe   the signed programs
#   dist/release/support/dbgrun.exe        the signed support tool that shows Setup's trace
#   dist/release/SHA256SUMS                their checksums, in sha256sum's format
#   dist/release/BUILDINFO                 the commit, the version, the sources' date
#                                          (SOURCE_DATE_EPOCH, else the commit's time), the signing
#                                          time, the versions of the compiler, resource compiler,
#                                          linker, CMake and signing tool, the Debian packages of
#                                          the toolchain and the runtime linked in, and the SHA-256
#                                          of each program before it was signed (what a rebuild
#                                          without the key gives)
# The build is the preset "release" (the i686 programs without tests) in its own folder, its
# configuration made afresh each time; the folder is emptied when the toolchain has changed. A
# build with a program over its size budget (cmake/size-budgets.txt) fails. A tree with changes
# not committed (untracked files too) is refused: the release is the commit's. Two releases of
# one commit with the same key are the same bytes. dist/x86/ is not touched.
# Everything is made and verified in a temporary folder beside dist/release/ and moved into
# place only when it has all passed: a failed run leaves dist/release/ as it was. The release's
# modes are its own, whatever the umask: folders 755, files 644.
#
# Environment: the key either as a PKCS#12 file or in a hardware token or HSM through its
# PKCS#11 module (exactly one of the two ways):
#   TARNWICK_SIGN_PFX            the signing key with its certificate, a PKCS#12 file
#   TARNWICK_SIGN_PKCS11_MODULE  the token's PKCS#11 module (a .so file), with:
#   TARNWICK_SIGN_KEY            the key's PKCS#11 URI ("pkcs11:token=...;object=...;type=private",
#                                without a PIN in it)
#   TARNWICK_SIGN_CERT           the key's certificate, PEM, followed by its intermediates
#   TARNWICK_SIGN_PASSWORD_FILE  a file whose first line is the PKCS#12 file's password or the
#                                token's PIN (required)
#   TARNWICK_TIMESTAMP_URL       RFC 3161 time-stamp servers, separated by blanks, tried in this
#                                order: a server that fails is passed over for the next, and
#                                the rest of the release keeps to the one that answered
#                                (optional). Without any the signing time is SOURCE_DATE_EPOCH
#                                when set, else the commit's time, so that two releases of the
#                                same sources with the same key are the same bytes.
#   TARNWICK_TIMESTAMP_CAFILE    the roots that server's certificate chains to, PEM (optional;
#                                default: the system's)
#   TARNWICK_RELEASE_DIR         where the release goes (default dist/release)
#   TARNWICK_BUILD               the build folder (default build), as for scripts/build.sh; the
#                                release builds in its release/
# The key and password paths count from the folder the script is started in; the release and
# build folders, like dist/, from the repository.
#
# The password and the PIN only ever travel as the name of their file: they are never put on a
# command line or into the environment, and never printed.
# Exit codes: 0 released; 2 not configured (a variable above missing, or both ways named); 1 any
# other failure, with one line on stderr that says what was wrong.
set -euo pipefail

me=release.sh
fail() { echo "$me: $1" >&2; exit "${2:-1}"; }
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

if [ -n "${TARNWICK_SIGN_PKCS11_MODULE:-}" ]; then
  [ -z "${TARNWICK_SIGN_PFX:-}" ] || fail "both TARNWICK_SIGN_PFX and TARNWICK_SIGN_PKCS11_MODULE are set: name the key one way only" 2
  [ -n "${TARNWICK_SIGN_KEY:-}" ] || fail "TARNWICK_SIGN_KEY is not set: export TARNWICK_SIGN_KEY='pkcs11:token=...;object=...;type=private' (the key's URI in the token of $TARNWICK_SIGN_PKCS11_MODULE)" 2
  [ -n "${TARNWICK_SIGN_CERT:-}" ] || fail "TARNWICK_SIGN_CERT is not set: export TARNWICK_SIGN_CERT=/path/to/certificate.pem (the key's certificate, then its intermediates)" 2
  [ -n "${TARNWICK_SIGN_PASSWORD_FILE:-}" ] || fail "TARNWICK_SIGN_PASSWORD_FILE is not set: export TARNWICK_SIGN_PASSWORD_FILE=/path/to/pin.txt (its first line is the token's PIN)" 2
  way=pkcs11
  module=$(absolute "$TARNWICK_SIGN_PKCS11_MODULE")
  key_uri=$TARNWICK_SIGN_KEY
  certs=$(absolute "$TARNWICK_SIGN_CERT")
  key_name="the key $key_uri"
else
  [ -n "${TARNWICK_SIGN_PFX:-}" ] || fail "TARNWICK_SIGN_PFX is not set: export TARNWICK_SIGN_PFX=/path/to/signing.pfx (a PKCS#12 file with the code-signing key and certificate) and TARNWICK_SIGN_PASSWORD_FILE=/path/to/its-password.txt" 2
  [ -n "${TARNWICK_SIGN_PASSWORD_FILE:-}" ] || fail "TARNWICK_SIGN_PASSWORD_FILE is not set: export TARNWICK_SIGN_PASSWORD_FILE=/path/to/password.txt (its first line is the password of $TARNWICK_SIGN_PFX)" 2
  way=pkcs12
  pfx=$(absolute "$TARNWICK_SIGN_PFX")
  key_name=$pfx
fi
module=${module:-}
password_file=$(absolute "$TARNWICK_SIGN_PASSWORD_FILE")
read -r -a timestamp_urls <<<"${TARNWICK_TIMESTAMP_URL:-}"
timestamp_url=${timestamp_urls[*]}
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

if [ $way = pkcs11 ]; then
  readable "$module" "the PKCS#11 module"
  readable "$certs" "the certificate file"
  case $key_uri in
    pkcs11:*) ;;
    *) fail "TARNWICK_SIGN_KEY '$key_uri' is not a PKCS#11 URI (pkcs11:...)" ;;
  esac
  case ";${key_uri#pkcs11:}" in
    *[\;?]pin-value=* | *[\;?]pin-source=*) fail "TARNWICK_SIGN_KEY holds a PIN: name the key only, the PIN goes into TARNWICK_SIGN_PASSWORD_FILE" ;;
  esac
else
  readable "$pfx" "the signing key"
fi
readable "$password_file" "the password file"
[ -z "$timestamp_roots" ] || readable "$timestamp_roots" "the time-stamp roots file"

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$(dirname "$out")/.release.XXXXXX")
old=""
trap 'rm -rf "$work" ${old:+"$old"}' EXIT

# The certificate: from the key file, which the password opens (openssl reads it from the file,
# file:, as osslsigncode does below, -readpass), or the first one of the certificate file; it
# must be one for signing code. The chain the signatures must chain to: every certificate of
# the key or certificate file plus the system's roots.
if [ $way = pkcs12 ]; then
  if ! openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -clcerts -out "$work/leaf.pem" \
       2>"$work/openssl.log"; then
    grep -q -i -E 'mac verify|invalid password' "$work/openssl.log" &&
      fail "wrong password for the signing key $pfx (read from TARNWICK_SIGN_PASSWORD_FILE)"
    fail "$pfx is not a PKCS#12 file that can be read"
  fi
  openssl x509 -in "$work/leaf.pem" -noout >/dev/null 2>&1 || fail "$pfx holds no certificate"
  openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -out "$work/chain.pem" 2>/dev/null
  cert_name="the certificate in $pfx"
  sign_key=(-pkcs12 "$pfx")
else
  openssl x509 -in "$certs" -out "$work/leaf.pem" 2>/dev/null || fail "$certs holds no PEM certificate"
  cp "$certs" "$work/chain.pem"
  cert_name="the certificate $certs"
  sign_key=(-pkcs11module "$module" -certs "$certs" -key "$key_uri")
fi
subject=$(openssl x509 -in "$work/leaf.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
usage=$(openssl x509 -in "$work/leaf.pem" -noout -ext extendedKeyUsage 2>/dev/null |
  sed -n '2,$s/^ *//p')
case ",$usage," in
  *"Code Signing"*) ;;
  *) fail "$cert_name ($subject) is not for code signing (extended key usage: ${usage:-none})" ;;
esac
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
# packages: the Debian packages (name and version) of the tools above and of the runtime
# libraries and start-up code the programs link, one line each; one line saying so where dpkg
# cannot tell.
packages() {
  local cxx rc file files=() owners
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  rc=$(sed -n 's/^set(CMAKE_RC_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeRCCompiler.cmake)
  command -v dpkg-query >/dev/null || { echo "package    (not known: no dpkg-query)"; return; }
  for file in "$(command -v "$cxx")" "$("$cxx" -print-prog-name=cc1plus)" \
      "$("$cxx" -print-prog-name=as)" "$("$cxx" -print-prog-name=ld)" "$(command -v "$rc")" \
      "$("$cxx" -print-file-name=libstdc++.a)" "$("$cxx" -print-file-name=libgcc.a)" \
      "$("$cxx" -print-file-name=libgcc_eh.a)" "$("$cxx" -print-file-name=crt2.o)" \
      "$("$cxx" -print-file-name=libmsvcrt.a)" "$("$cxx" -print-file-name=libwinpthread.a)" \
      "$("$cxx" -print-file-name=libkernel32.a)" "$(command -v cmake)" "$(command -v osslsigncode)" \
      ${module:+"$module" "$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so"}; do
    [ -e "$file" ] && files+=("$(readlink -f "$file")")
  done
  owners=$(dpkg-query -S "${files[@]}" 2>/dev/null | sed 's/: .*//; s/, /\n/g' | sort -u) || true
  [ -n "$owners" ] || { echo "package    (not known: dpkg-query names none)"; return; }
  # shellcheck disable=SC2086 # one name per word
  dpkg-query -W -f='package    ${Package} ${Version}\n' $owners | sort -u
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

# Signing: once with the key; then, when time-stamp servers are named, the time stamp is added
# from the first of them that answers (each asked for at most a minute). A server that fails is
# passed over for the rest of the release.
sign_options=(-h sha256)
[ ${#timestamp_urls[@]} -gt 0 ] || sign_options+=(-time "$source_date")
stamped_by=0
# stamp_failure LOG: why osslsigncode add got no time stamp, in a few words.
stamp_failure() {
  local why
  why=$(grep -o -m 1 -E 'Connection refused|Connection timed out|No route to host|Name or service not known' "$1") ||
    why=$(grep -m 1 -E 'HTTP failure|Timestamp' "$1") ||
    why=$(grep -v '^\s*$' "$1" | tail -n 1) || true
  echo "${why:-no answer within a minute}"
}
for file in "${shipped[@]}"; do
  if ! osslsigncode sign "${sign_key[@]}" -readpass "$password_file" "${sign_options[@]}" \
       -n "Orvane Volt Mira $(basename "$file" .exe)" -in "$unsigned/$file" -out "$work/$file.signed" \
       >"$work/sign.log" 2>&1; then
    grep -q -E 'PIN incorrect|CKR_PIN_INCORRECT' "$work/sign.log" &&
      fail "the token refused the PIN for $key_name (read from TARNWICK_SIGN_PASSWORD_FILE)"
    fail "signing $file failed: $(grep -v '^\s*$' "$work/sign.log" | tail -n 1)"
  fi
  if [ ${#timestamp_urls[@]} -eq 0 ]; then
    mv "$work/$file.signed" "$work/$file"
    continue
  fi
  refused=""
  while [ $stamped_by -lt ${#timestamp_urls[@]} ]; do
    url=${timestamp_urls[$stamped_by]}
    rm -f "$work/$file"
    timeout 60 osslsigncode add -h sha256 -ts "$url" -in "$work/$file.signed" -out "$work/$file" \
      >"$work/stamp.log" 2>&1 && break
    refused+="${refused:+; }$url: $(stamp_failure "$work/stamp.log")"
    stamped_by=$((stamped_by + 1))
  done
  [ $stamped_by -lt ${#timestamp_urls[@]} ] ||
    fail "signing $file failed: no time-stamp server answered ($refused)"
  [ -z "$refused" ] || echo "$me: time-stamp server passed over: $refused" >&2
  rm -f "$work/$file.signed"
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
    fail "the time stamp of $file from ${timestamp_urls[$stamped_by]} does not verify (TARNWICK_TIMESTAMP_CAFILE names the roots it chains to)"
  grep -q -F "Text description: Orvane Volt Mira $(basename "$file" .exe)" "$work/verify.log" ||
    fail "the signature of $file lacks its description"
  rm -f "$work/check.unsigned"
  osslsigncode remove-signature -in "$work/$file" -out "$work/check.unsigned" >/dev/null 2>&1 &&
    cmp -s "$work/check.unsigned" "$unsigned/$file" ||
    fail "signed $file differs from the built program in more than its signature"
done
(cd "$work" && sha256sum "${shipped[@]}" >SHA256SUMS && sha256sum --quiet -c SHA256SUMS) ||
  fail "SHA256SUMS does not check"
# What made it, beside the checksums (nothing in it changes between two releases of one commit
# signed without a time-stamp server): the tools' whole version lines, the packages they and the
# runtime came from, and the programs as built, before signing: what a rebuild of the commit
# without the key gives (osslsigncode remove-signature gives them back from the signed ones).
signing_time="$source_date ($(date -u -d "@$source_date" +%Y-%m-%dT%H:%M:%SZ))"
[ -z "$timestamp_url" ] || signing_time="from the time-stamp server ${timestamp_urls[$stamped_by]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
{
  echo "commit     $commit"
  echo "version    ${version:-unknown}"
  echo "date       $source_date ($(date -u -d "@$source_date" +%Y-%m-%dT%H:%M:%SZ))"
  echo "signed     $signing_time"
  printf '%s\n' "$tools"
  # osslsigncode's first line ends "using:", the libraries follow on indented lines.
  echo "signer     $(osslsigncode --version 2>&1 | awk 'NR == 1 || /^[ \t]/ { sub(/^[ \t]+/, ""); print; next } { exit }' |
    paste -s -d ' ' -)"
  packages
  (cd "$unsigned" && sha256sum "${shipped[@]}") | sed 's/^/unsigned   /'
} >"$work/BUILDINFO"

# Move into place: the finished folder replaces the previous release in two renames. Its modes
# are set here, not left to the umask.
rm -rf "$work"/*.pem "$work"/*.log "$work"/*.unsigned "$unsigned"
find "$work" -type d -exec chmod 755 {} + && find "$work" -type f -exec chmod 644 {} + ||
  fail "could not set the release's file modes"
if [ -e "$out" ]; then
  old=$(mktemp -d "$(dirname "$out")/.release-old.XXXXXX")
  mv "$out" "$old/"
fi
mv "$work" "$out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "$out/SHA256SUMS does not check after the move"
echo "$me: signed by $subject, verified; ${out#"$PWD/"}:"
sed 's/^/  /' "$out/SHA256SUMS"
echo "$me: made from commit $commit (BUILDINFO)"
