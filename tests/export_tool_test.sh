#!/usr/bin/env bash
# corvane export: the tables it writes, its errors and exit codes. (DuckDB
# reads the tables in tests/duckdb/.)
#   export_tool_test.sh CORVANE_BINARY
set -u
corvane=$1
. "$(cd "$(dirname "$0")" && pwd)/support/tool_checks.sh"

"$corvane" sample board -q
"$corvane" query board/defects > query.json 2> /dev/null
count=$(sed -n 's/^  "count": \([0-9]*\),$/\1/p' query.json)

expect "one board, both forms" 0 "export: $count defects of 1 board written to out$" \
  "$corvane" export board --out out --format both
check "one defect row per final defect" test "$(wc -l < out/defects.jsonl)" -eq "$count"
check "the CSV has a header and the same rows" test "$(wc -l < out/defects.csv)" -eq $((count + 1))
check "one board row" test "$(wc -l < out/boards.jsonl)" -eq 1
check "rows end in LF alone" sh -c '! grep -q "$(printf "\r")" out/defects.jsonl out/defects.csv out/boards.csv'
check "the board row counts the defects" grep -q "\"decoded\":true,\"allResultsDropped\":false,\"error\":null,\"inputDefects\":[0-9]*,\"collected\":[0-9]*,\"defects\":$count," out/boards.jsonl
check "the first defect names its source and lineage" grep -q '^{"board":"board","product":"PX-2041","file":"result2.bin","source":3,"unitKind":"A","unitIndex":0,"path":"unitsA\[0\]\.groups\[0\]\.defectsC\[0\]","position":1,.*"merged":1,"lineage":\["result2.bin#1","result2.bin#2"\]}$' out/defects.jsonl
check "the same defect in CSV" grep -q '^board,PX-2041,result2.bin,3,A,0,unitsA\[0\]\.groups\[0\]\.defectsC\[0\],1,.*,1,result2.bin#1|result2.bin#2$' out/defects.csv
check "no temporaries left" test -z "$(find out -name '.*')"
expect "the default form is JSON Lines" 0 "" "$corvane" export board --out jsonl-only
check "JSON Lines only" test "$(ls jsonl-only)" = "$(printf 'boards.jsonl\ndefects.jsonl')"

# A key with a comma and quotes: RFC 4180 quoting in CSV, escaped in JSON.
expect "an awkward board key" 0 "" "$corvane" export board --board-id 'A,"1"' --out key --format both
check "quoted in CSV" grep -q '^"A,""1""",PX-2041,' key/defects.csv
check "escaped in JSON" grep -q '^{"board":"A,\\"1\\"",' key/defects.jsonl

# One file: the defects there, the boards beside it; the ending is the form.
expect "one file" 0 "" "$corvane" export board --out one.csv
check "defects and boards files" test -s one.csv -a -s one-boards.csv
expect "a file and another form" 2 "^corvane: --out one\.csv is one file .*\(see corvane export --help\)$" \
  "$corvane" export board --out one.csv --format jsonl
expect "a file cannot be partitioned" 2 "^corvane: --partition writes folders" \
  "$corvane" export board --out one.jsonl --partition product
expect "--board-id with two boards" 2 "^corvane: --board-id names one board; 2 boards given" \
  "$corvane" export board board --board-id x
expect "an unknown form" 2 "" "$corvane" export board --format xml
expect "an unknown partition" 2 "" "$corvane" export board --partition line

# Bad boards: a row that says why, a warning each, exit 1; the others are written.
mkdir -p empty broken/defects
head -c 100 board/defects/result1.bin > broken/defects/result1.bin
expect "bad boards" 1 "warning: missing: not a folder" "$corvane" export board missing empty broken --out bad
check "the cut record is named" grep -Eq "warning: broken/defects/result1\.bin: .* at byte [0-9]+" err.txt
check "an empty board is named" grep -q "warning: empty: no record files in classify/, defects/ or learn/" err.txt
check "the run says it failed" grep -q "^corvane: some boards could not be read; their rows say why$" err.txt
check "a row per board" test "$(wc -l < bad/boards.jsonl)" -eq 4
check "the good board's defects" test "$(wc -l < bad/defects.jsonl)" -eq "$count"
check "the bad rows say why" test "$(grep -c '"decoded":false' bad/boards.jsonl)" -eq 3

# Partitions: product=NAME/ folders; a board without a product in the
# default one.
expect "partitioned" 1 "" "$corvane" export board broken --out parts --partition product --format both
check "a folder per product" test "$(ls parts)" = "$(printf 'product=PX-2041\nproduct=__HIVE_DEFAULT_PARTITION__')"
check "no product column inside" sh -c '! grep -q "\"product\"" parts/*/*.jsonl && ! head -1 parts/product=PX-2041/defects.csv | grep -q product'
check "a CSV without rows holds its header" test "$(wc -l < 'parts/product=__HIVE_DEFAULT_PARTITION__/defects.csv')" -eq 1

# Output that cannot be written: an error naming it, exit 1, nothing left
# beside it; a file there before is replaced whole.
echo old > taken
expect "a file where the folder goes" 1 "^corvane: taken: cannot create a folder there: a file is in the way$" "$corvane" export board --out taken
mkdir -p into/defects.jsonl
expect "a folder where a table goes" 1 "^corvane: into/defects\.jsonl: is a folder$" "$corvane" export board --out into
check "nothing left beside it" test -z "$(find into -name '.*')"
check "no table is placed when one cannot be" test ! -e into/boards.jsonl
echo stale > out/defects.jsonl
expect "written again" 0 "" "$corvane" export board --out out
check "replaced whole" test "$(wc -l < out/defects.jsonl)" -eq "$count"

# Progress: plain lines off a terminal, none with --quiet.
expect "progress lines" 0 "^export: 100 % 1/1 boards" "$corvane" export board --out out
expect "quiet" 0 "" "$corvane" --quiet export board --out out
check "quiet prints nothing" test ! -s err.txt

echo "export tool: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
