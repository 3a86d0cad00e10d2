#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds each, on the
# devkit's seed corpora, and reports executions and findings per target.
#   tools/fuzz.sh BUILD_DIR SECONDS
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
seeds=$build/fuzz-seeds
findings=$build/fuzz-findings
rm -rf "$seeds"
mkdir -p "$findings"
"$build/fuzz/corvane_fuzz_seeds" "$seeds" || exit 1

failed=0
passed=0
for target in $(tr ';' ' ' < "$build/fuzz/targets.txt"); do
  corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus"
  # The target's scratch folder, memory-backed where the machine has one
  # (the learn target writes files for every input); removed afterwards,
  # also when the target ends in a finding.
  scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
  log=$build/fuzz-$target.log
  # Memory limits: a count that makes the library allocate far more than the
  # input accounts for is a finding. Time limit: the querier's seeds include
  # two panels of 40,000 defects with hostile floats, which the near-linear
  # merge passes take under a second for with the sanitizers (an all-pairs
  # pass took 26 s for the one of NaN boxes): an input that runs past the
  # limit is a finding. libFuzzer cuts inputs to 1 MiB unless told
  # otherwise; those seeds take 3.7 MiB each.
  limits=(-timeout=10)
  [ "$target" = querier_fuzz ] && limits=(-timeout=5 -max_len=4194304)
  (cd "$scratch" && TMPDIR="$scratch" "$build/fuzz/$target" -max_total_time="$seconds" "${limits[@]}" \
      -rss_limit_mb=512 -malloc_limit_mb=256 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$corpus" "$seeds/$target") >"$log" 2>&1
  status=$?
  rm -rf "$scratch"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz $target: $runs executions in ${seconds}s, no finding"
  else
    failed=$((failed + 1))
    echo "fuzz $target: FINDING after $runs executions (exit $status); see $log and $findings"
    grep -m 5 -E 'ERROR|SUMMARY|runtime error|terminate' "$log" | sed 's/^/  /'
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
