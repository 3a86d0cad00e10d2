#!/usr/bin/env bash
# Checks the export surface of the shared libraries against the interface:
# the demangled names of libcorvane's public classes and of the two-text
# Jotrail::put, and libjotrail's three-text put, exactly as listed in
# exports/; nothing of the library's internals.
# Usage: check_exports.sh NM LIBCORVANE LIBJOTRAIL
set -euo pipefail
here=$(dirname "$0")
nm=$1
exported() { "$nm" -D -C --defined-only "$1" | cut -d' ' -f3- | sort -u; }
corvane=$(exported "$2")
jotrail=$(exported "$3")
failed=0

# Every name of the public classes and of Jotrail, as the interface lists it.
same() {  # symbols, expected list, library
    local diff
    diff=$(diff <(grep -E '^(PCB[A-Za-z]*|Jotrail)::' <<<"$1" | sort) <(sort "$2") || true)
    [ -z "$diff" ] || { printf '%s exports other public names than listed (< exported, > listed):\n%s\n' "$3" "$diff"; failed=1; }
}
same "$corvane" "$here/exports/corvane.txt" libcorvane
same "$jotrail" "$here/exports/jotrail.txt" libjotrail

internals=$(grep -E 'corvane::|Impl\b' <<<"$corvane" || true)
[ -z "$internals" ] || { printf 'libcorvane exports internals:\n%s\n' "$internals"; failed=1; }
exit $failed
