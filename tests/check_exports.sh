#!/usr/bin/env bash
# Checks what the shared libraries export: libcorvane the public classes and
# the two-text Jotrail::put but none of its internals, libjotrail the
# three-text put.  Usage: check_exports.sh NM LIBCORVANE LIBJOTRAIL
set -euo pipefail
nm=$1
corvane=$(  "$nm" -D -C --defined-only "$2" | cut -d' ' -f3-)
jotrail=$(  "$nm" -D -C --defined-only "$3" | cut -d' ' -f3-)
failed=0

# A std::string parameter, as nm prints it, holds no '&'.
two_text_put='^Jotrail::put\([^&]*&, [^&]*&\)$'
three_text_put='^Jotrail::put\([^&]*&, [^&]*&, [^&]*&\)$'

expect() {  # symbols, pattern, what
    grep -Eq "$2" <<<"$1" || { echo "not exported: $3"; failed=1; }
}
refuse() {  # symbols, pattern, what
    local hits
    hits=$(grep -E "$2" <<<"$1" || true)
    [ -z "$hits" ] || { printf 'exported by mistake (%s):\n%s\n' "$3" "$hits"; failed=1; }
}

expect "$corvane" "$two_text_put" "two-text Jotrail::put in libcorvane"
expect "$corvane" '^PCBClassifyCollector::getPCBImageInfo\(\) const$' "PCBClassifyCollector members"
expect "$corvane" '^PCBOfflineDataRef::valid\(\) const$' "PCBOfflineDataRef::valid"
refuse "$corvane" 'corvane::|Impl\b' "library internals"
refuse "$corvane" "$three_text_put" "the logging library's put inside libcorvane"
expect "$jotrail" "$three_text_put" "three-text Jotrail::put in libjotrail"
exit $failed
