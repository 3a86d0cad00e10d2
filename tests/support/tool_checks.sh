# The harness of the tool's shell tests, sourced by each: a scratch folder
# as the working folder (removed at exit), and the pass/fail counts.
#   . tests/support/tool_checks.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
passed=0
failed=0

# expect NAME CODE PATTERN COMMAND...: the command exits with CODE and its
# stderr matches PATTERN (an extended regular expression, or "" for any).
expect() {
  local name=$1 code=$2 pattern=$3
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" -ne "$code" ] || { [ -n "$pattern" ] && ! grep -Eq -- "$pattern" err.txt; }; then
    echo "FAIL $name: exit $got (want $code); stderr: $(head -c 300 err.txt)"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

# check NAME CONDITION...: a test that is not an exit code.
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
