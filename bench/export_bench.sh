#!/usr/bin/env bash
# corvane export's figures (not run in CI):
#   - throughput (boards/s) and peak memory exporting generated runs of
#     1,000 and 10,000 boards as a line inspects them (about 15 final
#     defects each), both forms;
#   - DuckDB's time for a Pareto of the defect categories over about
#     1,000,000 defect rows, made by exporting a run of 100 boards of about
#     10,734 final defects each, from JSON Lines, CSV and Parquet.
# usage: bench/export_bench.sh [BUILD_DIR] (default build; it needs the tool
# and tests/browser's report_boards, so a build with the tests)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build}")
corvane=$build/tools/cli/corvane
boards=$build/tests/browser/report_boards
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Peak resident memory (MB) and seconds of one command.
measure() {
  /usr/bin/time -f '%M %e' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    cat "$work/err.txt" >&2
    return 1
  }
  read -r kb seconds <"$work/time.txt"
  echo "$((kb / 1024)) $seconds"
}

for n in 1000 10000; do
  "$boards" line "$work/line$n" "$n"
  read -r mb seconds < <(measure "$corvane" -q export "$work/line$n"/* --out "$work/out$n" --format both)
  rows=$(wc -l <"$work/out$n/defects.jsonl")
  echo "export: $n boards ($rows defect rows, both forms): $seconds s, $(awk "BEGIN {printf \"%.0f\", $n / $seconds}") boards/s, peak RSS $mb MB"
  rm -rf "$work/line$n" "$work/out$n"
done

# One generated board of about 10,700 final defects, in 100 board folders
# (hard links).
"$boards" big "$work/big" 12000
mkdir -p "$work/pareto"
for k in $(seq -w 1 100); do cp -al "$work/big" "$work/pareto/board$k"; done
read -r mb seconds < <(measure "$corvane" -q export "$work/pareto"/* --out "$work/rows" --format both)
echo "export: 100 boards of 10,734 defects: $seconds s, peak RSS $mb MB"

cache=${CORVANE_NODE_CACHE:+$CORVANE_NODE_CACHE/duckdb}
cache=${cache:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane-duckdb}
want=$(sha256sum "$here/tests/duckdb/package-lock.json" | cut -d' ' -f1)
if [ ! -d "$cache/node_modules" ] || [ "$(cat "$cache/lock.sha256" 2>/dev/null)" != "$want" ]; then
  mkdir -p "$cache"
  cp "$here/tests/duckdb/package.json" "$here/tests/duckdb/package-lock.json" "$cache/"
  (cd "$cache" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$want" >"$cache/lock.sha256"
fi
NODE_PATH="$cache/node_modules" ROWS="$work/rows" node - <<'JS'
const { DuckDBInstance } = require('@duckdb/node-api');
const rows = process.env.ROWS;
const pareto = (from) => `SELECT category, count(*) AS n,
  sum(count(*)) OVER (ORDER BY count(*) DESC) / sum(count(*)) OVER () AS cumulative
  FROM ${from} GROUP BY category ORDER BY n DESC`;
(async () => {
  const db = await (await DuckDBInstance.create(':memory:')).connect();
  const time = async (label, sql) => {
    const start = process.hrtime.bigint();
    const reader = await db.runAndReadAll(sql);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    console.log(`duckdb: ${label}: ${ms.toFixed(0)} ms`);
    return reader;
  };
  const count = (await db.runAndReadAll(`SELECT count(*)::INTEGER AS n FROM read_csv_auto('${rows}/defects.csv')`)).getRowObjectsJS()[0].n;
  console.log(`duckdb: ${count} defect rows`);
  await time('Pareto from defects.jsonl (read_json_auto)', pareto(`read_json_auto('${rows}/defects.jsonl')`));
  await time('Pareto from defects.csv (read_csv_auto)', pareto(`read_csv_auto('${rows}/defects.csv')`));
  await time('COPY defects.jsonl TO defects.parquet', `COPY (SELECT * FROM read_json_auto('${rows}/defects.jsonl')) TO '${rows}/defects.parquet' (FORMAT parquet)`);
  const r = await time('Pareto from defects.parquet', pareto(`read_parquet('${rows}/defects.parquet')`));
  console.log(r.getRowObjectsJson().slice(0, 3));
})();
JS
