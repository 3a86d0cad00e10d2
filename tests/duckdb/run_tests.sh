#!/usr/bin/env bash
# Reads what corvane export writes with DuckDB's own readers (export.test.js).
# usage: run_tests.sh CORVANE REPORT_BOARDS OUT_DIR
# Exits 77 (skipped) when node or npm is missing or @duckdb/node-api cannot
# be installed, unless CORVANE_DUCKDB_REQUIRED is set. node_modules live in a
# cache folder outside the clone, keyed by the lock file's hash:
# $CORVANE_NODE_CACHE/duckdb, else ~/.cache/corvane-duckdb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corvane=$(realpath "$1")
boards=$(realpath "$2")
out=$3

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "export_duckdb: node or npm not installed; skipped"
  [ -n "${CORVANE_DUCKDB_REQUIRED:-}" ] && exit 1
  exit 77
fi

cache=${CORVANE_NODE_CACHE:+$CORVANE_NODE_CACHE/duckdb}
cache=${cache:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane-duckdb}
. "$here/../support/node_packages.sh"
if ! node_packages "$cache" "$here"; then
  echo "export_duckdb: @duckdb/node-api could not be installed from the npm registry; skipped"
  [ -n "${CORVANE_DUCKDB_REQUIRED:-}" ] && exit 1
  exit 77
fi

rm -rf "$out"
mkdir -p "$out"
# A handful of boards: the sample board, and a generated run with a board
# whose cameras are all unusable, one with non-finite boxes, one whose
# records do not decode and one whose results have no source.
"$boards" run "$out/run" 8
"$corvane" sample "$out/run/sample" -q
# A name that CSV has to quote: a comma, quotes and a line end.
cp -r "$out/run/sample" "$out/run/odd, \"name\"
two lines"

NODE_PATH="$cache/node_modules" CORVANE="$corvane" EXPORT_OUT="$out" \
  node --test --test-reporter=spec "$here/export.test.js"
