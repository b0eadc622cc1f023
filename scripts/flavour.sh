#!/usr/bin/env bash
# Prints the flavour whose test programs run on this machine:
#   x86  the shipping 32-bit build, under Wine's 32-bit loader in a WoW64 prefix, where the
#        machine runs 32-bit x86 code;
#   x64  the same sources built for 64-bit Windows, under wine64, where it does not.
# TARNWICK_FLAVOUR=x86|x64 overrides the choice. With --why the reason goes to stderr.
# Some virtual machines run no 32-bit x86 code at all: their kernel refuses 32-bit programs with
# "Exec format error", and no 32-bit Windows program can run there, whatever Wine is installed.
set -euo pipefail
why=${1:-}

# True when the kernel runs a 32-bit x86 program: a 96-byte static i386 ELF that exits with 42.
runs_i386() {
  local probe rc=0
  probe=$(mktemp)
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || rc=$?
  rm -f "$probe"
  [ "$rc" = 42 ]
}

say() { [ "$why" = --why ] && echo "flavour.sh: $*" >&2 || true; }

case "${TARNWICK_FLAVOUR:-}" in
  x86|x64) say "TARNWICK_FLAVOUR chooses $TARNWICK_FLAVOUR"; echo "$TARNWICK_FLAVOUR"; exit 0 ;;
  "") ;;
  *) echo "flavour.sh: TARNWICK_FLAVOUR must be x86 or x64" >&2; exit 2 ;;
esac
if runs_i386; then
  say "this machine runs 32-bit x86 code: the tests run the shipping i686 build"
  echo x86
else
  say "this machine runs no 32-bit x86 code (the kernel refuses a 32-bit program):" \
      "the tests run the x86_64 build of the same sources"
  echo x64
fi
