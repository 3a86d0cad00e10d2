#!/usr/bin/env bash
# Exit codes and error lines of the corvane command.
#   tool_test.sh CORVANE_BINARY
set -u
corvane=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
passed=0
failed=0

# expect NAME CODE PATTERN COMMAND...: the command exits with CODE and its
# stderr matches PATTERN (an extended regular expression, or "" for any).
expect() {
  local name=$1 code=$2 pattern=$3
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" -ne "$code" ] || { [ -n "$pattern" ] && ! grep -Eq "$pattern" err.txt; }; then
    echo "FAIL $name: exit $got (want $code); stderr: $(head -c 300 err.txt)"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

printf '\x01\x00\x00\x00\x00\x01\x00' > short.bin
expect "no subcommand is a usage error" 2 "" "$corvane"
expect "unknown option is a usage error" 2 "" "$corvane" classify short.bin --bogus
expect "missing file names the file" 1 "^corvane: missing\.bin: cannot open" "$corvane" classify missing.bin
expect "cut record names file, field and offset" 1 "^corvane: short\.bin: resultState at byte 5" "$corvane" classify short.bin
cat > camera.json <<'JSON'
{"cameraId": 2, "resultState": 1, "productScores": [{"productName": "P1", "productSubName": "S1", "scores": [0.875]}]}
JSON
expect "encode a classification record" 0 "" "$corvane" encode classify camera.json -o camera.png
expect "classify writes the serialized answer" 0 "" "$corvane" classify camera.png --out info.bin
grep -q '"productName": "P1"' out.txt || { echo "FAIL classify answer: $(cat out.txt)"; failed=$((failed + 1)); }
expect "decode the serialized answer" 0 "ends at byte 42 of 49" "$corvane" decode imageinfo info.bin
grep -q '"confidence": 0.875' out.txt || { echo "FAIL decoded answer: $(cat out.txt)"; failed=$((failed + 1)); }
echo '{"cameraId": 1, "colour": 2}' > unknown.json
expect "unknown keys are named" 1 'unknown keys: \$\.colour' "$corvane" encode classify unknown.json -o x.bin
expect "unknown kind is a usage error" 2 "" "$corvane" decode nosuchkind camera.png
expect "demo runs" 0 "" "$corvane" demo
expect "version" 0 "" "$corvane" --version

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
