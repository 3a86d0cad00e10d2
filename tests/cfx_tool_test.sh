#!/usr/bin/env bash
# corvane cfx without a broker: the messages it writes, its errors and exit
# codes. (The broker tests are in tests/broker/.)
#   cfx_tool_test.sh CORVANE_BINARY
set -u
corvane=$1
. "$(cd "$(dirname "$0")" && pwd)/support/tool_checks.sh"

id=0f8fad5b-d9cb-469f-a165-70867728950e
stamp=2024-05-01T08:15:30.5+02:00
"$corvane" sample board -q
fixed=(--unique-id "$id" --time-stamp "$stamp" --source Corvane.AOI.Line1 --recipe P1)

expect "one board" 0 "" "$corvane" cfx board "${fixed[@]}" --barcode PCB-0001
check "one board: one line" test "$(wc -l < out.txt)" -eq 1
check "one board: the envelope first" grep -q '^{"MessageName":"CFX.Production.TestAndInspection.UnitsInspected","Version":"2.0","TimeStamp":"2024-05-01T08:15:30.5+02:00","UniqueID":"0f8fad5b-d9cb-469f-a165-70867728950e","Source":"Corvane.AOI.Line1","Target":null,"RequestID":null,"MessageBody":{"$type":"CFX.Production.TestAndInspection.UnitsInspected, CFX","PrimaryIdentifier":"PCB-0001",' out.txt
check "one board: the barcode is the unit" grep -q '"InspectedUnits":\[{"UnitIdentifier":"PCB-0001","UnitPositionNumber":1,"OverallResult":"Failed","ActiveRecipeName":"P1"' out.txt
"$corvane" query board/defects > query.json 2> /dev/null
check "one board: a defect per final defect of the querier" \
  test "$(grep -o '"DefectCode"' out.txt | wc -l)" -eq "$(sed -n 's/^  "count": \([0-9]*\),$/\1/p' query.json)"
cp out.txt first.txt
expect "the same options again" 0 "" "$corvane" cfx board "${fixed[@]}" --barcode PCB-0001
check "given id and time stamp: the same message" cmp -s first.txt out.txt
expect "pretty" 0 "" "$corvane" cfx board "${fixed[@]}" --barcode PCB-0001 --pretty
check "pretty: indented" sh -c 'head -1 out.txt | grep -qx "{" && grep -q "^  \"MessageName\": " out.txt'

# A run: the folder's name is the unit, the UniqueIDs count up from the one
# given, and a board that does not decode gets an error while the others go on.
mkdir -p run/b1 run/bad/defects run/b3 run/nodefects
cp -r board/defects run/b1/ && cp -r board/defects run/b3/
printf '\x01\x00\x00\x00' > run/bad/defects/result1.bin
expect "a run with a broken board" 1 '^corvane: run/bad/defects/result1\.bin: unitCountA at byte 4: ' \
  "$corvane" cfx run/b1 run/bad run/nodefects run/b3 --unique-id 0f8fad5b-d9cb-469f-a165-7086772895ff
check "a run: a line per good board" test "$(wc -l < out.txt)" -eq 2
check "a run: boards by folder name" sh -c 'grep -q "\"UnitIdentifier\":\"b1\"" out.txt && tail -1 out.txt | grep -q "\"UnitIdentifier\":\"b3\""'
check "a run: UniqueIDs counted on, past a carry" sh -c \
  'head -1 out.txt | grep -q "\"UniqueID\":\"0f8fad5b-d9cb-469f-a165-7086772895ff\"" && tail -1 out.txt | grep -q "\"UniqueID\":\"0f8fad5b-d9cb-469f-a165-708677289602\""'
check "a run: no defects folder named" grep -Eq '^corvane: run/nodefects: no defect result files in run/nodefects[/\\]defects.?$' err.txt

# Boards the querier collects nothing from get no message rather than "Passed".
mkdir -p layout/defects unsourced/defects
echo '{"sourceId": 1, "unitCountA": 1}' > a.json
echo '{"sourceId": 2, "unitCountA": 2}' > b.json
echo '{"sourceId": 0}' > c.json
"$corvane" encode defects a.json -o layout/defects/r1.bin 2> /dev/null
"$corvane" encode defects b.json -o layout/defects/r2.bin 2> /dev/null
"$corvane" encode defects c.json -o unsourced/defects/r1.bin 2> /dev/null
expect "results of different unit layouts" 1 "^corvane: layout: the results carry different unit counts" "$corvane" cfx layout
check "no message for them" test ! -s out.txt
expect "results without a source" 1 "^corvane: unsourced: no defect result with a source" "$corvane" cfx unsourced

# Usage errors: one line, exit 2.
while IFS='|' read -r name pattern args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$pattern" "$corvane" cfx $args
done <<'CASES'
no board||
--board-id for two boards|--board-id and --barcode name one board; 2 boards given|board board --board-id x
a time stamp without zone|--time-stamp: time stamp "2024-05-01T08:15:30" is not|board --time-stamp 2024-05-01T08:15:30
a UUID too short|--unique-id "0f8fad5b" is not a UUID|board --unique-id 0f8fad5b
another scheme|--publish http://127.0.0.1/x: not an amqp://HOST:PORT/ADDRESS address|board --publish http://127.0.0.1/x
TLS|amqps \(AMQP over TLS\) is not supported|board --publish amqps://127.0.0.1:5671/queue/x
no address|no address after the broker|board --publish amqp://127.0.0.1:5672
a port out of range|the port "70000" is not a number from 1 to 65535|board --publish amqp://127.0.0.1:70000/queue/x
a password is not shown|--publish amqp://user:\*\*\*@127.0.0.1:x/queue/y: the port "x"|board --publish amqp://user:secret@127.0.0.1:x/queue/y
a timeout of a year|--timeout must be above 0 and at most 86400 seconds|board --publish amqp://127.0.0.1:1/queue/x --timeout 31536000
a timeout without --publish|--timeout|board --timeout 3
pretty with --publish|excludes|board --pretty --publish amqp://127.0.0.1:1/queue/x
CASES

# Nothing listens on port 1: one line, exit 1, nothing accepted (or, built
# without Qpid Proton, the line that says so).
expect "no broker" 1 '^corvane: (amqp://127\.0\.0\.1:1/queue/x: .*(refused|Connection)|--publish: this corvane was built without Qpid Proton C\+\+)' \
  "$corvane" cfx board --publish amqp://127.0.0.1:1/queue/x --timeout 5
check "no broker: one error line" test "$(grep -c '^corvane: ' err.txt)" -eq 1
if [ -s out.txt ]; then
  check "no broker: nothing accepted" grep -q '"accepted": 0,' out.txt
  check "no broker: the board not sent" grep -q '"outcome": "not sent"' out.txt
fi
expect "help" 0 "" "$corvane" cfx --help

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
