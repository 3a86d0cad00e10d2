#!/usr/bin/env bash
# Exit codes and error lines of the corvane command.
#   tool_test.sh CORVANE_BINARY
set -u
corvane=$1
. "$(cd "$(dirname "$0")" && pwd)/support/tool_checks.sh"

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
# A float that would not come back from its 32-bit field is refused by path.
for number in 1e40 -1e40 1e-50; do
  echo "{\"confidence\": $number}" > float.json
  expect "float $number refused" 1 '\$\.confidence: .* 32-bit float' "$corvane" encode imageinfo float.json -o x.bin
done
echo '{"productScores": [{"scores": [0.5, 1e-46]}]}' > floats.json
expect "float in a list refused" 1 '\$\.productScores\[0\]\.scores\[1\]: .* 32-bit float' \
  "$corvane" encode classify floats.json -o x.bin
expect "demo runs" 0 "" "$corvane" demo
"$corvane" decode learn demo-root/records/stage2/ccd1.bin > demo-form.json 2> /dev/null &&
  "$corvane" encode learn demo-form.json --square -o demo-again.bin 2> /dev/null
check "round trip of a record the demo wrote" cmp -s demo-root/records/stage2/ccd1.bin demo-again.bin
expect "version" 0 "" "$corvane" --version
grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' out.txt || { echo "FAIL version: $(cat out.txt)"; failed=$((failed + 1)); }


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
# encode names what the querier would leave out (a warning) or refuse (an
# error, nothing written), by the field's path.
expect "a box without a centre is named" 0 'panel\.json: panelDefects\[0\]\.center: not given, so \(0, 0\)' \
  "$corvane" encode defects panel.json -o panel-again.bin
cat > dropped.json <<'JSON'
{"sourceId": 2, "unitCountA": 1, "unitsA": [{"header": {"index": 0, "present": false},
  "defectsD": [{"type": 3, "center": {"x": 1, "y": 1}}]}], "panelDefects": [{"type": 43, "center": {"x": 5, "y": 5}}]}
JSON
expect "a unit not marked present is named" 0 \
  '^corvane: warning: dropped\.json: unitsA\[0\]\.header\.present: unit not marked present \(present is 0; its 1 defect is not collected\)$' \
  "$corvane" encode defects dropped.json -o dropped.bin
check "a type code without a bucket is named" grep -q 'panelDefects\[0\]\.type: type code outside 0 to 42 (type is 43' err.txt
expect "--strict refuses what would be left out" 1 'not written \(--strict\)' "$corvane" --strict encode defects dropped.json -o strict.bin
check "nothing written under --strict" test ! -e strict.bin
expect "the field in JSON errors" 0 '"field":"unitsA\[0\]\.header\.present"' \
  "$corvane" --json-errors encode defects dropped.json -o dropped.bin
echo '{"sourceId": 1, "unitCountA": 1048577}' > slots.json
expect "unit slots over the limit are refused" 1 \
  '^corvane: slots\.json: unitCountA: unit slots exceed the limit of 1048576 \(1048577 slots' \
  "$corvane" encode defects slots.json -o slots.bin
check "a refused record is not written" test ! -e slots.bin
expect "--unchecked writes it" 0 'warning: slots\.json: unitCountA' "$corvane" encode defects slots.json -o slots.bin --unchecked
expect "and query refuses it" 1 "unitCountA: 1048577 unit slots exceed the limit" "$corvane" query slots.bin
echo '{"panelDefects": [{"type": 3, "center": {"x": 0, "y": 0}}]}' > nosource.json
expect "a result without a source is named" 0 '^corvane: warning: nosource\.json: sourceId: result without a source' \
  "$corvane" encode defects nosource.json -o nosource.bin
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
expect "mixed stages are named" 1 "the records do not make one collected stage: they are of stages 1 and 2, one stage a run" \
  "$corvane" learn samples/learn/stage1/ccd0.bin samples/learn/stage2/ccd1.bin --root mixed
expect "stage one has no histograms" 1 "only stage two has histograms" \
  "$corvane" learn samples/learn/stage1/*.bin --plot charts1

# Usage errors name the word that is not known, each in one line.
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$pattern" "$corvane" $args
  check "$name: one line" test "$(wc -l < err.txt)" -eq 1
done <<'CASES'
no record files|^corvane: files is required \(see corvane classify --help\)$|classify
an option without its value|^corvane: --render: 1 required TEXT missing \(see corvane query --help\)$|query samples/defects --render
an option of another subcommand|^corvane: The following argument was not expected: --root \(see corvane classify --help\)$|classify samples/classify --root r
a bad region|^corvane: --region: a,b: not X,Y,W,H with W and H above zero \(see corvane query --help\)$|query samples/defects --render r.png --region a,b
a region of three numbers|--region: 1,2,3: not X,Y,W,H|query samples/defects --render r.png --region 1,2,3
a value that is no number|^corvane: Could not convert: --position = x \(see corvane query --help\)$|query samples/defects --position x
samples to standard output|^corvane: folder: - \(standard output\) cannot take a folder of files \(see corvane sample --help\)$|sample -
charts to standard output|^corvane: --plot: - \(standard output\) cannot take a folder|learn samples/learn/stage2 --plot -
a learn folder on standard output|^corvane: --root: - \(standard output\) cannot take a folder|learn samples/learn/stage2 --root -
a CFX value after the options are read|^corvane: --unique-id "x" is not a UUID \(see corvane cfx --help\)$|cfx samples --unique-id x
CASES
check "sample - makes no folder named -" test ! -e ./-
check "nor does --plot -" test ! -e ./-
# An empty name is no file: refused, never taken for "not given".
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$pattern" "$corvane" $args ""
  check "$name: one line" test "$(wc -l < err.txt)" -eq 1
done <<'CASES'
an empty log name|^corvane: --log: an empty name \(see corvane classify --help\)$|classify samples/classify --log
an empty learn root|^corvane: --root: an empty name \(see corvane learn --help\)$|learn samples/learn/stage2 --root
an empty chart folder|^corvane: --plot: an empty name|learn samples/learn/stage2 --plot
an empty serialized answer|^corvane: --out: an empty name|classify samples/classify --out
an empty picture|^corvane: --render: an empty name|query samples/defects --render
an empty encode output|^corvane: --out: an empty name|encode classify camera.json -o
an empty page|^corvane: out: an empty name|report --board samples
an empty sample folder|^corvane: folder: an empty name|sample
CASES
expect "unknown subcommand is named" 2 "unknown subcommand 'frobnicate'" "$corvane" frobnicate
expect "unknown option is named" 2 "unknown option '--bogus'" "$corvane" --bogus
# With --json-errors usage errors are JSON objects too.
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$pattern" "$corvane" --json-errors $args
  check "$name: one line" test "$(wc -l < err.txt)" -eq 1
done <<'CASES'
a usage error as JSON|^\{"level":"error","file":null,"offset":null,"field":null,"reason":"files is required \(see corvane query --help\)"\}$|query
an unknown option as JSON|^\{"level":"error",.*"reason":"unknown option '--bogus' \(see corvane --help\)"\}$|--bogus query
a value that fails as JSON|^\{"level":"error",.*"reason":"--region: a,b: not X,Y,W,H|query samples/defects --render r.png --region a,b
CASES

# Error lines: one line, the file named once, the system's reason.
mkdir -p adir outs/adir
printf '{\n' > broken.json
head -c 60 samples/classify/camera0.png > broken.png 2>/dev/null || "$corvane" sample --png pngs 2>/dev/null
[ -s broken.png ] || head -c 60 pngs/classify/camera0.png > broken.png
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 1 "$pattern" "$corvane" $args
  check "$name: one line" test "$(wc -l < err.txt)" -eq 1
done <<'CASES'
a folder as input|^corvane: adir: folder holds no record files$|classify adir
a broken JSON gives the place|^corvane: broken\.json: not JSON: parse error at line 2, column 1: [^[]*$|encode classify broken.json -o x.bin
a missing JSON gives the reason|^corvane: nojson\.json: cannot open: No such file or directory$|encode classify nojson.json -o x.bin
a cut PNG gives one line|^corvane: broken\.png: not a readable image: PNG cut short|classify broken.png
a picture onto a folder|^corvane: outs/adir: is a folder$|query panel.png --render outs/adir
raw bytes onto a folder|^corvane: outs/adir: is a folder$|encode classify camera.json -o outs/adir
a serialized answer onto a folder|^corvane: outs/adir: is a folder$|classify camera.png --out outs/adir
CASES
# A pipe at an output's name stays (the Windows tool, which has no pipes in
# folders, is left out).
if [[ "$corvane" != *-emulated ]] && mkfifo outs/fifo 2> /dev/null; then
  expect "raw bytes onto a pipe" 1 "^corvane: outs/fifo: cannot write: not a regular file$" \
    "$corvane" encode classify camera.json -o outs/fifo
  check "the pipe stays" test -p outs/fifo
fi

# A count that claims too much and the same count cut short are reported at
# the byte where the count starts.
printf '\x01\x00\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\x7f' > bigcount.bin
printf '\x01\x00\x00\x00\x00\x01\x00\x00\x00\xff' > cutcount.bin
expect "too large a count" 1 "^corvane: bigcount\.bin: [A-Za-z]+ at byte 9: " "$corvane" classify bigcount.bin
expect "a count cut short" 1 "^corvane: cutcount\.bin: [A-Za-z]+ at byte 9: " "$corvane" classify cutcount.bin
expect "errors as JSON for scripts" 1 '^\{"level":"error","file":"cutcount\.bin","offset":9,"field":"[A-Za-z]+","reason":' \
  "$corvane" --json-errors classify cutcount.bin

# Bytes after the record: zero padding of a square matrix is expected;
# anything else, or an empty file, is a warning (an error with --strict).
: > empty.bin
expect "another kind of record is a warning" 0 "^corvane: warning: samples/defects/result3\.bin: the record ends at byte [0-9]+ of" \
  "$corvane" classify samples/defects/result3.bin
expect "with --strict it is an error" 1 "samples/defects/result3\.bin: the record ends at byte" \
  "$corvane" --strict classify samples/defects/result3.bin
expect "an empty file is a warning" 0 "^corvane: warning: empty\.bin: empty, holds no record \(skipped\)$" \
  "$corvane" classify camera.png empty.bin
expect "with --strict an empty file is an error, not skipped" 1 "^corvane: empty\.bin: empty, holds no record$" \
  "$corvane" --strict classify camera.png empty.bin
expect "decode of another kind warns" 0 "^corvane: warning: samples/defects/result3\.bin: classify record ends at byte" \
  "$corvane" decode classify samples/defects/result3.bin
expect "square padding is no warning" 0 "" "$corvane" classify camera.png
check "no warning for square padding" test ! -s err.txt
# A record of another kind, or an image, is named as what it looks like:
# the kind whose decoder reads the bytes whole.
cp pngs/classify/camera0.png png-bytes.bin
while IFS='|' read -r code name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" "$code" "$pattern" "$corvane" $args
done <<'CASES'
1|a defect result as classify|^corvane: samples/defects/result1\.bin: resultText at byte 9: .*; this looks like a defects record$|decode classify samples/defects/result1.bin
1|a learn record to the querier|^corvane: samples/learn/stage2/ccd1\.bin: .*; this looks like a learn record$|query samples/learn/stage2/ccd1.bin
1|a classification record as learn|; this looks like a classify record$|learn samples/classify/camera0.bin --root r
1|a classification record as imageinfo|; this looks like a classify record$|decode imageinfo samples/classify/camera0.bin
1|the serialized answer to the classifier|^corvane: info\.bin: .*; this looks like an imageinfo record$|classify info.bin
1|the bytes of a PNG file|; this looks like a PNG image, not a record matrix|classify png-bytes.bin
1|a picture|; this looks like a picture \([0-9]+ x [0-9]+ pixels, 3 channels of 8 bits\), not a record matrix$|classify panel-picture.png
0|bytes after a record that make another kind|^corvane: warning: samples/defects/result3\.bin: the record ends at byte [0-9]+ of [0-9]+; the bytes after it are not part of it; this looks like a defects record$|classify samples/defects/result3.bin
0|decode of another kind names it|^corvane: warning: samples/defects/result3\.bin: classify record ends .*; this looks like a defects record$|decode classify samples/defects/result3.bin
CASES
expect "a cut record looks like no kind" 1 "" "$corvane" classify cut.bin
check "no kind is named for a cut record" sh -c '! grep -q "looks like" err.txt'

# Every file the tool writes decodes and encodes back to the same bytes.
"$corvane" classify camera.png --out info.bin > /dev/null 2>&1
"$corvane" classify camera.png --out info.png > /dev/null 2>&1
expect "square padding is named" 0 "42 of 49; 7 bytes left after it \(the zero padding of a 7 x 7 square record matrix\)" \
  "$corvane" decode imageinfo info.bin
cp out.txt info.json
"$corvane" encode imageinfo info.json --square -o info-again.bin 2> /dev/null
check "round trip of the serialized answer" cmp -s info.bin info-again.bin
"$corvane" decode imageinfo info.png > info2.json 2> /dev/null
check "the answer as png decodes alike" cmp -s info.json info2.json
"$corvane" sample --png pngs > /dev/null 2>&1
for file in pngs/classify/camera1.png pngs/defects/result1.png pngs/learn/stage3/ccd1.png; do
  case $file in */classify/*) kind=classify ;; */defects/*) kind=defects ;; *) kind=learn ;; esac
  "$corvane" decode "$kind" "$file" > form.json 2> /dev/null &&
    "$corvane" encode "$kind" form.json -o again.png 2> /dev/null
  check "png sample $file written again alike" cmp -s "$file" again.png
done

# Standard input and output, folders as inputs, --quiet.
expect "decode from stdin" 0 "" sh -c "'$corvane' decode learn - < samples/learn/stage2/ccd1.bin"
cp out.txt stdin-form.json
"$corvane" decode learn samples/learn/stage2/ccd1.bin > file-form.json 2> /dev/null
check "stdin decodes as the file" cmp -s stdin-form.json file-form.json
expect "png from stdin" 0 "" sh -c "'$corvane' decode classify - < camera.png"
expect "encode to stdout" 0 "" sh -c "'$corvane' encode learn - -o - < file-form.json"
check "stdout holds the record" cmp -s out.txt samples/learn/stage2/ccd1.bin
expect "a picture to stdout" 0 "" "$corvane" query panel.png --render -
check "stdout holds only the picture" sh -c 'head -c 4 out.txt | grep -q PNG && ! grep -q "\"count\"" out.txt'
"$corvane" query samples/defects/*.bin > by-name.json 2> /dev/null
"$corvane" query samples/defects > by-folder.json 2> /dev/null
check "a folder means its files in name order" cmp -s by-name.json by-folder.json
expect "quiet prints no notes" 0 "" "$corvane" --quiet sample quiet-samples
check "quiet stderr is empty" test ! -s err.txt

# Samples written over those of the other form replace them: every sample
# once in a folder.
"$corvane" sample --png mixed > /dev/null 2>&1
expect "raw samples replace png ones" 0 "; they replace 19 samples as \.png files$" "$corvane" sample mixed
check "no png sample is left" test -z "$(find mixed -name '*.png')"
expect "query the replaced samples" 0 "" "$corvane" query mixed/defects
grep -q '"collected": 13' out.txt || { echo "FAIL replaced samples: $(grep collected out.txt)"; failed=$((failed + 1)); }
expect "png samples replace raw ones" 0 "; they replace 19 samples as \.bin files$" "$corvane" sample --png mixed
check "no raw sample is left" test -z "$(find mixed -name '*.bin')"

# One order of a folder's files in every command: digit runs by value. Of
# two stage-two cameras of state 2 the first in input order is the
# reference, whose values the third camera takes.
mkdir -p order/learn/stage2
cp samples/learn/stage2/ccd1.bin order/learn/stage2/ccd2.bin
cp samples/learn/stage2/ccd2.bin order/learn/stage2/ccd10.bin
cp samples/learn/stage2/ccd3.bin order/learn/stage2/ccd3.bin
"$corvane" learn order/learn/stage2 --root order-root > /dev/null 2>&1
"$corvane" learn order/learn/stage2/ccd2.bin order/learn/stage2/ccd3.bin order/learn/stage2/ccd10.bin \
  --root named-root > /dev/null 2>&1
check "a folder's files go in name order, digit runs by value" diff -rq order-root/Learn named-root/Learn
"$corvane" learn order/learn/stage2/ccd10.bin order/learn/stage2/ccd2.bin order/learn/stage2/ccd3.bin \
  --root reversed-root > /dev/null 2>&1
check "the order decides the reference camera" sh -c '! diff -rq order-root/Learn reversed-root/Learn > /dev/null'

# query: counts per category, the results dropped and why, clamped positions.
expect "query the samples" 0 "" "$corvane" query samples/defects
grep -q '"categories": {' out.txt || { echo "FAIL categories: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
grep -q '"collected": 13' out.txt || { echo "FAIL collected: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
grep -q '"withoutSource": 1' out.txt || { echo "FAIL dropped: $(grep -A6 dropped out.txt)"; failed=$((failed + 1)); }
grep -q '"differentUnitLayout": 0' out.txt || { echo "FAIL layout: $(grep -A6 dropped out.txt)"; failed=$((failed + 1)); }
# The querier's account: the defects left out by reason and the final ones
# add up to those in the records.
for want in '"reported": 17' '"unitNotPresent": 1' '"secondBList": 1' '"typeOutside": 1' '"mergedOverlapping": 2' \
  '"mergedNear": 1' '"suppressed": 1' '"count": 9'; do
  grep -q "$want" out.txt || { echo "FAIL account $want: $(grep -A30 '"account"' out.txt)"; failed=$((failed + 1)); }
done
expect "a position beyond the list is clamped aloud" 0 "--position 99 is outside 1\.\.[0-9]+; clamped to" \
  "$corvane" query samples/defects --position 99
expect "a region of the panel" 0 "^picture of 1 defects \(8 outside the region\) written to region\.png" \
  "$corvane" query samples/defects --render region.png --region 0,0,50,50
grep -q '"outsideRegion": ' out.txt || { echo "FAIL region: $(grep -A4 picture out.txt)"; failed=$((failed + 1)); }

# query: a board whose results were all dropped says so, never a clean 0.
expect "query of results all dropped warns" 0 "^corvane: warning: all results dropped: result without a source: the querier collects no defect$" \
  "$corvane" query nosource.bin
check "and its answer names why" grep -q '"allDropped": "all results dropped: result without a source"' out.txt

# check: each reason a record, a result or a defect is left out, as the
# line that names it (FILE: WHERE: REASON), and the exit code.
cat > slots-a.json <<'JSON'
{"sourceId": 1, "unitCountA": 2, "unitsA": [
 {"header": {"index": 0, "present": true}, "defectsD": [{"type": 3, "center": {"x": 1, "y": 1}}]},
 {"header": {"index": 5, "present": true}, "defectsD": [{"type": 3, "center": {"x": 2, "y": 2}}, {"type": 4, "center": {"x": 3, "y": 3}}]}]}
JSON
echo '{"sourceId": 2, "unitCountA": 2, "unitsA": [{"header": {"index": 0, "present": true}, "defectsD": [{"type": 5}]}]}' > slots-b.json
echo '{"sourceId": 3, "unitCountA": 3, "panelDefects": [{"type": 5}]}' > layout.json
for f in slots-a slots-b layout; do "$corvane" encode defects $f.json -o $f.bin 2> /dev/null; done
"$corvane" encode defects panel.json --square -o panel-square.bin 2> /dev/null
{ cat slots-b.bin; printf 'xyz'; } > tail.bin
head -c 20 slots-b.bin > cut-defects.bin
"$corvane" decode learn samples/learn/stage1/ccd0.bin 2> /dev/null | sed 's/"firstCameraId": [0-9]*/"firstCameraId": 7/' > noref.json
"$corvane" encode learn noref.json -o noref.bin 2> /dev/null
echo '{"stage": 7}' > nostage.json
"$corvane" encode learn nostage.json -o nostage.bin 2> /dev/null
while IFS='|' read -r name code pattern args; do
  # shellcheck disable=SC2086
  expect "check: $name" "$code" "" "$corvane" check $args
  grep -Eq -- "$pattern" out.txt || { echo "FAIL check: $name: $(cat out.txt)"; failed=$((failed + 1)); }
done <<'CASES'
a clean set|0|^2 defects record files: 2 of 2 results kept, 6 of 6 defects collected; everything is collected$|panel.png panel-square.bin
no source|1|^nosource\.bin: sourceId: result without a source \(1 defect\)$|nosource.bin panel.png
unit not marked present|1|^dropped\.bin: unitsA\[0\] \(index 0\): unit not marked present \(1 defect\)$|dropped.bin
type code out of range|1|^dropped\.bin: panelDefects: type code outside 0 to 42 \(1 defect\)$|dropped.bin
second B list|1|^samples/defects/result2\.bin: unitsA\[0\]\.groups\[0\]\.moreDefectsB: second B list of a group \(never collected\) \(1 defect\)$|samples/defects
no slot|1|^slots-a\.bin: unitsA\[1\] \(index 5\): unit index outside the unit slots \(2 defects\)$|slots-a.bin slots-b.bin
slot given again|1|^slots-a\.bin: unitsA\[0\] \(index 0\): unit slot given again by a later unit \(1 defect\)$|slots-a.bin slots-b.bin
unit counts differ|1|^layout\.bin: unitCountA, unitCountB, unitCountC: unit counts differ between the results \(3, 0, 0\) \(1 defect\)$|slots-b.bin layout.bin
unit slots over the limit|1|^slots\.bin: unitCountA: 1048577 unit slots exceed the limit of 1048576; the querier refuses the panel$|slots.bin
wrong record kind|1|^samples/classify/camera0\.bin: wrong record kind \(this looks like a classify record\): |--kind defects samples/classify/camera0.bin slots-b.bin
a record that does not decode|1|^cut-defects\.bin: does not decode: unitsA at byte 12: |cut-defects.bin slots-b.bin
bytes left over warn|0|^tail\.bin: byte 568: warning: 3 bytes left over after the record \(of 571\); the collector ignores them$|tail.bin
a camera state not usable|1|^samples/classify/camera3\.bin: resultState: camera state not usable|samples/classify
no usable camera|1|^all files: no usable result: the collector decides no product$|samples/classify/camera3.bin
a clean learn stage|0|^4 learn record files: stage 2 collected; everything is collected$|samples/learn/stage2
mixed stages|1|^all files: the records are of stages 1 and 2, one stage a run: no stage is collected$|samples/learn/stage1 samples/learn/stage2
a record of no stage|1|^nostage\.bin: stage: record of no stage \(stage is 7|nostage.bin samples/learn/stage2/ccd1.bin
no reference camera|1|^all files: learn stage one can't find first camera info$|noref.bin
CASES
expect "check --json" 1 "" "$corvane" check --json cut-defects.bin slots-b.bin
check "check --json names field and offset" sh -c 'grep -q "\"field\": \"unitsA\"" out.txt && grep -q "\"offset\": 12" out.txt && grep -q "\"collected\": false" out.txt'

# The log: where it goes, and this run's lines on stderr.
mkdir -p quietdir
(cd quietdir && "$corvane" --log ../logs/corvane.log query ../samples/defects > /dev/null 2>&1)
check "--log keeps DebugMessage out of the current folder" test ! -e quietdir/DebugMessage
check "--log writes the named file" grep -q "PCBPanelResultQuerierImpl" logs/corvane.log
mkdir -p logdir
expect "a log that cannot be written is a warning" 0 "^corvane: warning: logdir: is a folder: the collectors' log lines are lost$" \
  "$corvane" --log logdir query samples/defects
expect "decode runs no collector and warns of no log" 0 "" "$corvane" --log logdir decode classify camera.png
check "no log warning from decode" sh -c '! grep -q "log lines" err.txt'
expect "--verbose echoes the log" 0 "^log: \[PCBPanelResultQuerierImpl\] start collect defects" \
  "$corvane" --verbose query samples/defects
mkfifo fifo.log
expect "--verbose with a pipe at the log's path neither hangs nor reads it" 0 "" \
  timeout 20 "$corvane" --log fifo.log --verbose query samples/defects
touch logfile
expect "a log whose folder is a file is a warning" 0 \
  "^corvane: warning: logfile/log\.txt: a file is in the way of its folder \(logfile\): the collectors' log lines are lost$" \
  "$corvane" --log logfile/log.txt query samples/defects
# --log none: no log file anywhere, and the run's lines still reach stderr.
# (Wine keeps its own temporary folder, and its server's, in TMPDIR: the
# emulated tool runs with the usual one.)
mkdir -p nolog nolog-tmp
temporary=(env TMPDIR="$scratch/nolog-tmp")
[[ "$corvane" == *-emulated ]] && temporary=()
(cd nolog && "${temporary[@]}" "$corvane" --log none --verbose query ../samples/defects > /dev/null 2> ../err.txt)
check "--log none writes no DebugMessage" test ! -e nolog/DebugMessage
check "--log none leaves no log among the temporary files" test -z "$(ls -A nolog-tmp)"
check "--log none still echoes with --verbose" grep -q "^log: \[PCBPanelResultQuerierImpl\] start collect defects" err.txt
# --verbose in every command that runs a collector; a log the environment
# names (JOTRAIL_FILE) is the one read back.
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 0 "$pattern" "$corvane" --verbose $args
done <<'CASES'
--verbose echoes the review page's collectors|^log: \[PCBClassifyCollectorImpl\] collect 4 results$|report page.html --board samples
--verbose echoes the demo's collectors|^log: \[~PCBLearnCollectorImpl\] stage three have|demo
CASES
expect "--verbose reads the log the environment names" 0 "^log: \[PCBPanelResultQuerierImpl\] start collect defects" \
  env JOTRAIL_FILE=env.log "$corvane" --verbose query samples/defects

for sub in classify query learn report demo; do
  "$corvane" "$sub" --help > help.txt 2>&1
  check "help of $sub says where the log goes" grep -q "DebugMessage/Corvane.log" help.txt
done

# learn: one JSON document on stdout whatever fails; the files this run
# wrote; the library's reasons on stderr.
touch sfile
expect "learn into a file as root" 1 "not every file of the stage was written" \
  "$corvane" learn samples/learn/stage2 --root sfile
check "no library line on stdout" sh -c '! grep -q "failed!" out.txt && grep -q "failed!" err.txt'
check "stdout is one JSON document" sh -c 'head -c 1 out.txt | grep -q "{" && tail -n 1 out.txt | grep -qx "}"'
grep -q '"failed": \[$' out.txt || { echo "FAIL failed list: $(head -c 400 out.txt)"; failed=$((failed + 1)); }
if command -v python3 > /dev/null; then check "python reads it" python3 -m json.tool out.txt /dev/null; fi
# The system's reason for the first failure, on stderr and as the answer's
# error, also as JSON errors (and then nothing but JSON objects on stderr).
check "the reason of a file in the way" grep -qx "corvane: sfile: cannot create a folder there: a file is in the way" err.txt
check "the reason is the answer's error" grep -q '"error": "sfile: cannot create a folder there: a file is in the way"' out.txt
expect "the reason as a JSON error" 1 \
  '^\{"level":"error","file":"sfile","offset":null,"field":null,"reason":"cannot create a folder there: a file is in the way"\}$' \
  "$corvane" --json-errors learn samples/learn/stage2 --root sfile
check "only JSON objects on stderr" sh -c '! grep -qv "^{" err.txt'
mkdir -p taken/Learn/PX-2041/TOP/Stage2/ccd1.json
expect "a document's name taken by a folder" 1 "^corvane: taken/Learn/PX-2041/TOP/Stage2/ccd1\.json: is a folder$" \
  "$corvane" learn samples/learn/stage2 --root taken
check "that reason is the answer's error" grep -q '"error": "taken/Learn/PX-2041/TOP/Stage2/ccd1.json: is a folder"' out.txt
mkdir -p stale/Learn/PX-2041/TOP/Stage2
echo '{}' > stale/Learn/PX-2041/TOP/Stage2/old.json
expect "learn writes a stage" 0 "" "$corvane" learn samples/learn/stage2 --root stale
check "stale files are not listed" sh -c '! grep -q old.json out.txt && grep -q "\"data1/ccd0.json\"" out.txt'
grep -q '"folder": "stale/Learn/PX-2041/TOP/Stage2"' out.txt || { echo "FAIL native folder: $(grep folder out.txt)"; failed=$((failed + 1)); }
grep -q '"charts": null' out.txt || { echo "FAIL charts key: $(head -c 300 out.txt)"; failed=$((failed + 1)); }
sed 's/"folderName": "B1"/"folderName": "..\/..\/etc"/' camera1.json > escape.json
"$corvane" encode learn escape.json -o escape.bin 2> /dev/null
expect "the library's reason reaches stderr" 1 "leads outside the learn folder, nothing written" \
  "$corvane" learn escape.bin --root escape-root
check "and is the answer's error" grep -q '"error": "folder \.\./\.\./etc/TOP of camera 1 leads outside the learn folder' out.txt
expect "the library's reason reaches stderr with --log none" 1 "leads outside the learn folder, nothing written" \
  "$corvane" --log none learn escape.bin --root escape-root
expect "a chart that cannot be written is the answer's error" 1 "^corvane: sfile: cannot create a folder there" \
  "$corvane" learn samples/learn/stage2 --plot sfile/charts
check "its reason is the answer's error" grep -q '"error": "sfile: cannot create a folder there: a file is in the way"' out.txt

# demo never aborts.
mkdir -p blocked && touch blocked/demo-root
expect "demo with a file where its folder should be" 1 "^corvane: blocked/demo-root|^corvane: demo-root" \
  sh -c "cd blocked && '$corvane' demo > /dev/null"
check "demo error is one line" test "$(wc -l < err.txt)" -eq 1

# Full disk and read-only folder: a memory file system in a mount namespace
# of its own. Every write fails with one line naming the file and the
# system's reason, and leaves no file behind.
"$corvane" decode learn samples/learn/stage2/ccd1.bin > l2.json 2> /dev/null
in_sandbox() {  # in_sandbox OPTIONS COMMAND...: COMMAND with ./box a tmpfs mounted with OPTIONS, filled up
  local mount_options=$1
  shift
  mkdir -p box
  "${unshare_as[@]}" bash -c '
    mount -t tmpfs -o "$0" tmpfs box || exit 99
    { head -c 1048576 /dev/zero > box/filler; } 2> /dev/null
    "$@" > out.txt 2> err.txt; code=$?
    rm -f box/filler; find box -type f > left.txt; exit $code' "$mount_options" "$@"
}
# As root a mount namespace is enough; others need a user namespace too.
unshare_as=(unshare --mount --propagation private)
in_sandbox size=64k true 2> /dev/null || unshare_as=(unshare --user --map-root-user --mount --propagation private)
if [[ "$corvane" == *-emulated ]]; then
  # Wine's server, which makes the Windows tool's files and folders, runs
  # outside the mount namespace and never sees its file system.
  echo "SKIP full-disk and read-only cases: the emulated tool's files are made outside the mount namespace"
elif ! in_sandbox size=64k true 2> /dev/null; then
  echo "SKIP full-disk and read-only cases: no private mount namespace with a tmpfs here (needs root, CAP_SYS_ADMIN or unprivileged user namespaces)"
else
  while IFS='|' read -r options name args; do
    case $options in ro) reason="Read-only file system" ;; *) reason="No space left on device" ;; esac
    # shellcheck disable=SC2086
    in_sandbox "$options" "$corvane" --log log.txt $args
    got=$?
    if [ "$got" -ne 1 ] || ! grep -Eq "^corvane: box/[^:]*: cannot (write|create the folder): $reason\$" err.txt ||
      [ -s left.txt ]; then
      echo "FAIL $name ($options): exit $got; stderr: $(head -c 300 err.txt); left: $(cat left.txt)"
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done <<'CASES'
size=64k|encode a png|encode learn l2.json -o box/l2.png
size=64k|encode raw|encode learn l2.json -o box/l2.bin
size=64k|sample png|sample --png box/s
size=64k|sample raw|sample box/s
size=64k|classify png|classify camera.png --out box/info.png
size=64k|classify raw|classify camera.png --out box/info.bin
size=64k|render|query panel.png --render box/p.png
size=64k|plot|learn samples/learn/stage2 --plot box/charts
ro|encode into a read-only folder|encode learn l2.json -o box/l2.png
ro|render into a read-only folder|query panel.png --render box/p.png
ro|a sample into a read-only folder|sample box/s
ro|a serialized answer into a read-only folder|classify camera.png --out box/info.bin
size=64k|review page|report box/r.html --board samples
ro|review page into a read-only folder|report box/r.html --board samples
size=64k|learn on a full disk|learn samples/learn/stage2 --root box/root
ro|learn into a read-only folder|learn samples/learn/stage2 --root box/root
size=64k|export on a full disk|export samples --out box/t.jsonl
ro|export into a read-only folder|export samples --out box/t --format both
CASES
  in_sandbox size=64k "$corvane" --log log.txt learn samples/learn/stage2 --root box/root
  check "learn on a full disk fails" test $? -eq 1
  check "learn on a full disk lists the failures" grep -q '"written": false' out.txt
  check "learn on a full disk names the reason as its error" grep -q '"error": "box/.*: No space left on device"' out.txt
  in_sandbox ro "$corvane" --log box/log.txt classify camera.png
  check "a log in a read-only folder is a warning" \
    grep -qx "corvane: warning: box/log.txt: cannot write: Read-only file system: the collectors' log lines are lost" err.txt
  in_sandbox size=64k sh -c "cd box && '$corvane' --log ../log.txt demo" > /dev/null
  check "demo on a full disk fails with a line" sh -c '! grep -q terminate err.txt && grep -q "^corvane: " err.txt'
fi

# report: records that do not decode are on the page and named on stderr.
mkdir -p run/good run/bad/classify
cp -r samples/classify samples/defects run/good/
cp samples/defects/result1.bin run/bad/classify/
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 0 "$pattern" "$corvane" report page.html $args
  check "$name: page written" test -s page.html
done <<'CASES'
report of a missing file|^corvane: warning: missing\.bin: cannot open: No such file or directory$|--defects samples/defects/result1.bin missing.bin
report of another kind|^corvane: warning: samples/defects/result1\.bin: [A-Za-z]+ at byte 9: |--classify samples/defects/result1.bin
report of a run|^corvane: warning: run/bad/classify/result1\.bin: |--boards run/good run/bad
report of one board|review page of 1 board written|--boards run/good
a run's progress off a terminal|^report: 33 % 1/3 boards|--boards run/good run/good run/good
folders by kind|^review page of board \(9 final defects\) written to page\.html$|--classify samples/classify --defects samples/defects
CASES
rm -f page.html
expect "with --strict a record that does not decode fails the report" 1 "^corvane: missing\.bin: cannot open" \
  "$corvane" --strict report page.html --defects samples/defects/result1.bin missing.bin
check "the page is written all the same" test -s page.html
# No record file at all makes no page.
rm -f page.html
expect "report of files none of which exist" 1 "^corvane: none of the record files can be read; no page written$" \
  "$corvane" report page.html --defects missing1.bin --classify missing2.bin
check "each missing file is named" sh -c 'grep -qx "corvane: missing1.bin: cannot open: No such file or directory" err.txt &&
  grep -qx "corvane: missing2.bin: cannot open: No such file or directory" err.txt'
check "and no page is written" test ! -e page.html
mkdir -p run/none1 run/none2
expect "a run of board folders without records" 1 "^corvane: no record files in any board folder; no page written$" \
  "$corvane" report page.html --boards run/none1 run/none2
check "and no page is written for it" test ! -e page.html
expect "a board without records in a run is a warning" 0 "^corvane: warning: run/none1: no record files in classify/, defects/ or learn/$" \
  "$corvane" report page.html --boards run/good run/none1
# On a terminal the progress bar is redrawn in place; a warning starts a
# line of its own. (A Windows tool under the emulator sees no terminal here.)
if command -v script > /dev/null && [[ "$corvane" != *-emulated ]]; then
  mkdir -p run/empty/classify && : > run/empty/classify/camera0.bin
  script -qc "'$corvane' report page.html --boards run/good run/empty run/good" /dev/null > tty.txt 2>&1
  check "a warning under the progress bar starts its line" sh -c 'grep -a "warning: run/empty" tty.txt | grep -aq "^corvane: warning"'
fi

# Help of every subcommand, with the options every subcommand takes and,
# where folders are read, their order.
for sub in classify query learn check decode encode sample report cfx demo; do
  expect "help of $sub" 0 "" "$corvane" "$sub" --help
  check "help of $sub lists the tool's options" sh -c 'grep -q -- "--json-errors" out.txt && grep -q -- "--log FILE" out.txt && grep -q "^Exit codes" out.txt'
done
for sub in "" classify query learn report; do
  # shellcheck disable=SC2086
  "$corvane" $sub --help > help.txt 2>&1
  check "help of '$sub' says the order of a folder's files" grep -q "digit runs by value (ccd2 before ccd10)" help.txt
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
