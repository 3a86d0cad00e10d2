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
grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' out.txt || { echo "FAIL version: $(cat out.txt)"; failed=$((failed + 1)); }

# check NAME CONDITION...: a test that is not an exit code.
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}

# A sample record of each kind and stage decodes and encodes back to its
# bytes (raw) and to the same form (through a square .png record matrix).
expect "sample records" 0 "19 sample records" "$corvane" sample samples
for file in samples/classify/camera0.bin samples/defects/result2.bin samples/learn/stage1/ccd0.bin \
  samples/learn/stage2/ccd1.bin samples/learn/stage3/ccd2.bin; do
  case $file in
    */classify/*) kind=classify ;;
    */defects/*) kind=defects ;;
    *) kind=learn ;;
  esac
  "$corvane" decode "$kind" "$file" > form.json 2> /dev/null &&
    "$corvane" encode "$kind" form.json -o again.bin 2> /dev/null &&
    "$corvane" encode "$kind" form.json -o again.png 2> /dev/null &&
    "$corvane" decode "$kind" again.png > form2.json 2> /dev/null
  check "round trip of $file" cmp -s "$file" again.bin
  check "form through png of $file" cmp -s form.json form2.json
done
expect "decode reports the end of the record" 0 "defects record ends at byte 1900 of 1900; 0 bytes left" \
  "$corvane" decode defects samples/defects/result2.bin
head -c 700 samples/learn/stage2/ccd1.bin > cut.bin
expect "cut learn record names field and offset" 1 "^corvane: cut\.bin: conductorHist1D at byte [0-9]+: " \
  "$corvane" decode learn cut.bin

# Hand-written forms: missing members take the defaults.
cat > panel.json <<'JSON'
{"sourceId": 4, "panelDefects": [
  {"type": 3, "rect": {"x": 10, "y": 10, "width": 20, "height": 20}},
  {"type": 3, "rect": {"x": 25, "y": 25, "width": 10, "height": 10}},
  {"type": 38, "rect": {"x": 100, "y": 5, "width": 30, "height": 2}}]}
JSON
expect "encode a hand-written defect result" 0 "" "$corvane" encode defects panel.json -o panel.png
expect "query it" 0 "" "$corvane" query panel.png
grep -q '"count": 2' out.txt || { echo "FAIL merged count: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
expect "render it" 0 "picture of 2 defects over 3 collected input defects written to panel-picture\.png" \
  "$corvane" query panel.png --render panel-picture.png --show-input
check "picture written" test -s panel-picture.png
expect "show-input needs render" 2 "" "$corvane" query panel.png --show-input
expect "unwritable picture" 1 "^corvane: nodir/p\.png: cannot write" "$corvane" query panel.png --render nodir/p.png
cat > unit.json <<'JSON'
{"sourceId": 1, "unitCountC": 1, "unitsC": [{"header": {"index": 0, "present": true},
  "defectsG": [{"type": 19, "rect": {"x": 0, "y": 0, "width": 4, "height": 4}}]}]}
JSON
expect "encode a hand-written unit" 0 "" "$corvane" encode defects unit.json -o unit.bin
expect "its defect is collected" 0 "" "$corvane" query unit.bin
grep -q '"type": 19' out.txt || { echo "FAIL unit defect: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
for camera in 1 2; do
  cat > camera$camera.json <<JSON
{"stage": 2, "camera": {"cameraId": $camera, "folderName": "B1", "subFolderName": "TOP"},
 "body": {"conductorHist1D": {"type": 5, "width": 1, "height": 8, "data": [0, 1, 4, 9, 4, 1, 0, 0]}}}
JSON
  expect "encode a hand-written stage-two record" 0 "" "$corvane" encode learn camera$camera.json -o camera$camera.bin
done
expect "plot hand-written histograms" 0 "" "$corvane" learn camera1.bin camera2.bin --plot hand-charts
check "two hand-written charts" test -s hand-charts/ccd1_histograms.png -a -s hand-charts/ccd2_histograms.png
echo '{"stage": 1, "body": {"imageWidth": 4096, "colour": 1}}' > stage1.json
expect "unknown body key is named" 1 'unknown keys: \$\.body\.colour' "$corvane" encode learn stage1.json -o x.bin

# learn: the folder, the charts, and the options it needs.
expect "learn writes and plots stage two" 0 "" \
  "$corvane" learn samples/learn/stage2/*.bin --root root --plot charts
check "four charts" test "$(ls charts/*_histograms.png | wc -l)" -eq 4
grep -q '"written": true' out.txt || { echo "FAIL learn answer: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
expect "learn needs root or plot" 2 "" "$corvane" learn samples/learn/stage2/ccd0.bin
expect "stage one has no histograms" 1 "only stage two has histograms" \
  "$corvane" learn samples/learn/stage1/*.bin --plot charts1

# Help of every subcommand.
for sub in classify query learn decode encode sample demo; do
  expect "help of $sub" 0 "" "$corvane" "$sub" --help
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
