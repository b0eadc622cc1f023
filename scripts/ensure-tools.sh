#!/usr/bin/env bash
# Installs what building, testing and releasing need, when it is missing (Debian packages).
set -euo pipefail
need=()
command -v i686-w64-mingw32-g++-posix   >/dev/null || need+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
[ -x /usr/lib/wine/wine64 ]             || need+=(wine64)
command -v xvfb-run >/dev/null          || need+=(xvfb)
command -v xauth >/dev/null             || need+=(xauth)
command -v wixl >/dev/null              || need+=(wixl msitools)
command -v wrestool >/dev/null          || need+=(icoutils)
command -v cmake >/dev/null             || need+=(cmake)
# The test machine's sandbox (scripts/prefix.sh) is a private mount namespace.
command -v unshare >/dev/null && command -v nsenter >/dev/null || need+=(util-linux)
command -v python3 >/dev/null           || need+=(python3)
[ -d /usr/src/googletest ]              || need+=(googletest)
command -v clang++ >/dev/null           || need+=(clang)
command -v clang-tidy >/dev/null        || need+=(clang-tidy)
command -v clang-format >/dev/null      || need+=(clang-format)
command -v openssl >/dev/null           || need+=(openssl)
command -v osslsigncode >/dev/null      || need+=(osslsigncode)
# Signing through a token's PKCS#11 module: OpenSSL's pkcs11 engine, which osslsigncode loads, and
# SoftHSM2, the software token release_test signs with.
[ -e "$(openssl version -e 2>/dev/null | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so" ] \
                                        || need+=(libengine-pkcs11-openssl)
command -v softhsm2-util >/dev/null     || need+=(softhsm2)
command -v import >/dev/null            || need+=(imagemagick)  # the demo's picture of a window
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null \
                                        || need+=(libclang-rt-14-dev)
# The 32-bit Wine runs the shipping flavour's tests, but only where the machine runs 32-bit x86
# code at all (scripts/flavour.sh); elsewhere it could not start and is not installed.
i386=no
if [ "$("$(dirname "$0")/flavour.sh")" = x86 ] && [ ! -x /usr/lib/wine/wine ]; then
  i386=yes
  need+=(wine32:i386 wine)
fi
for extra in "$@"; do need+=("$extra"); done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [ $i386 = no ] || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
