#!/usr/bin/env bash
# The export tables of corvane.dll and jotrail.dll hold exactly the names
# listed in exports/ (the public classes' members, the two-text Jotrail::put;
# jotrail.dll's three-text put), and nothing else.
# Usage: check_dll_exports.sh OBJDUMP CXXFILT CORVANE_DLL JOTRAIL_DLL
set -euo pipefail
here=$(dirname "$0")
objdump=$1
cxxfilt=$2
failed=0

exported() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | "$cxxfilt" | sort -u
}
same() {  # dll, expected list
  local names diff
  names=$(exported "$1")
  [ -n "$names" ] || { echo "$1: no export table"; failed=1; return; }
  diff=$(diff <(echo "$names") <(sort -u "$2") || true)
  [ -z "$diff" ] || { printf '%s exports other names than listed (< exported, > listed):\n%s\n' "$1" "$diff"; failed=1; }
}
same "$3" "$here/exports/corvane.txt"
same "$4" "$here/exports/jotrail.txt"
exit $failed
