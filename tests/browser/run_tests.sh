#!/usr/bin/env bash
# Writes review pages of the sample board, a run of generated boards, a run
# of 1,000 boards and a 100,000-defect panel, then checks them in headless
# chromium (report.test.js). The figures it measures (open, first paint,
# hover, pan) land in OUT_DIR/figures.txt.
# usage: run_tests.sh CORVANE REPORT_BOARDS OUT_DIR
# Exits 77 (skipped) when chromium, node or npm is missing or puppeteer-core
# cannot be installed, unless CORVANE_BROWSER_REQUIRED is set. node_modules live in a cache folder outside
# the clone: $CORVANE_NODE_CACHE, else ~/.cache/corvane-browser.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corvane=$1
boards=$2
out=$3

browser=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$browser" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "report_browser: chromium, node or npm not installed; skipped"
  [ -n "${CORVANE_BROWSER_REQUIRED:-}" ] && exit 1
  exit 77
fi

cache=${CORVANE_NODE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane-browser}
. "$here/../support/node_packages.sh"
if ! node_packages "$cache" "$here"; then
  echo "report_browser: puppeteer-core could not be installed from the npm registry; skipped"
  [ -n "${CORVANE_BROWSER_REQUIRED:-}" ] && exit 1
  exit 77
fi

rm -rf "$out"
mkdir -p "$out"
"$corvane" sample "$out/sample" 2>/dev/null
"$boards" run "$out/run" 8
"$boards" line "$out/line" 1000
"$boards" big "$out/big" 112000

NODE_PATH="$cache/node_modules" CORVANE="$corvane" CHROMIUM="$browser" REPORT_OUT="$out" \
  node --test --test-reporter=spec "$here/report.test.js"
