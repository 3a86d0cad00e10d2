#!/usr/bin/env bash
# The Windows tool against the Linux tool: both write the sample records,
# decode and encode them, classify, query with a rendered picture and learn
# into a root folder; every output must be the same. Binary files are compared
# byte for byte, as is the console output; the JSON documents may differ only
# in that the Windows lines end in CR LF, and there every line must.
#   tool-compare.sh LINUX_TOOL RUNNER WINDOWS_TOOL
set -uo pipefail
linux=$1
runner=$2
windows=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for side in linux windows; do mkdir -p "$scratch/$side/"{encoded,classified,rendered}; done
passed=0
failed=0
fail() {
  echo "FAIL $*"
  failed=$((failed + 1))
}

# both NAME ARGS...: runs the command with each tool in its own folder; the
# exit codes and the console output must agree.
both() {
  local name=$1
  shift
  (cd "$scratch/linux" && "$linux" "$@" >"out-$name.txt" 2>"err-$name.txt"; echo $? >"code-$name.txt")
  (cd "$scratch/windows" && "$runner" "$windows" "$@" >"out-$name.txt" 2>"err-$name.txt"; echo $? >"code-$name.txt")
  if ! cmp -s "$scratch/linux/code-$name.txt" "$scratch/windows/code-$name.txt"; then
    fail "$name: exit $(cat "$scratch/linux/code-$name.txt") on Linux, $(cat "$scratch/windows/code-$name.txt") on Windows"
    return
  fi
  local file
  for file in "out-$name.txt" "err-$name.txt"; do
    if ! cmp -s "$scratch/linux/$file" "$scratch/windows/$file"; then
      fail "$name: $file differs"
      diff "$scratch/linux/$file" "$scratch/windows/$file" | head -n 10
      return
    fi
  done
  passed=$((passed + 1))
}

# same_text LINUX WINDOWS: the Windows text is the Linux text with CR LF line ends.
same_text() {
  awk '!/\r$/ { bare = 1 } END { exit bare }' "$2" && cmp -s "$1" <(tr -d '\r' <"$2")
}

# same_trees FOLDER: the files below FOLDER are the same in both runs.
same_trees() {
  local folder=$1
  local listing_linux listing_windows
  listing_linux=$(cd "$scratch/linux" && find "$folder" -type f | LC_ALL=C sort)
  listing_windows=$(cd "$scratch/windows" && find "$folder" -type f | LC_ALL=C sort)
  if [ "$listing_linux" != "$listing_windows" ] || [ -z "$listing_linux" ]; then
    fail "$folder: other files"
    diff <(echo "$listing_linux") <(echo "$listing_windows") | head -n 10
    return
  fi
  local file ok=1
  while IFS= read -r file; do
    case $file in
      *.json) same_text "$scratch/linux/$file" "$scratch/windows/$file" || { fail "$file differs"; ok=0; } ;;
      *) cmp -s "$scratch/linux/$file" "$scratch/windows/$file" || { fail "$file differs"; ok=0; } ;;
    esac
  done <<<"$listing_linux"
  [ $ok = 1 ] && passed=$((passed + 1))
}

both sample sample samples
same_trees samples
for file in samples/classify/camera0.bin samples/defects/result2.bin samples/learn/stage1/ccd0.bin \
  samples/learn/stage2/ccd1.bin samples/learn/stage3/ccd2.bin; do
  case $file in
    */classify/*) kind=classify ;;
    */defects/*) kind=defects ;;
    *) kind=learn ;;
  esac
  name=$(basename "$file" .bin)
  both "decode-$kind-$name" decode "$kind" "$file"
  cp "$scratch/linux/out-decode-$kind-$name.txt" "$scratch/linux/form-$name.json"
  cp "$scratch/linux/out-decode-$kind-$name.txt" "$scratch/windows/form-$name.json"
  both "encode-$kind-$name-bin" encode "$kind" "form-$name.json" -o "encoded/$name.bin"
  both "encode-$kind-$name-png" encode "$kind" "form-$name.json" -o "encoded/$name.png"
done
same_trees encoded
both classify classify samples/classify/camera0.bin samples/classify/camera1.bin samples/classify/camera2.bin \
  samples/classify/camera3.bin --out classified/info.bin
same_trees classified
both query query samples/defects/result1.bin samples/defects/result2.bin samples/defects/result3.bin \
  --render rendered/panel.png --show-input
same_trees rendered
for stage in 1 2 3; do
  both "learn-stage$stage" learn samples/learn/stage$stage/ccd0.bin samples/learn/stage$stage/ccd1.bin \
    samples/learn/stage$stage/ccd2.bin samples/learn/stage$stage/ccd3.bin --root learnt
done
both learn-plot learn samples/learn/stage2/ccd0.bin samples/learn/stage2/ccd1.bin --plot charts
same_trees learnt
same_trees charts
# The export's tables: rows end in LF on both systems, so byte for byte.
both export --quiet export samples --out exported --format both --partition product
same_trees exported

echo "tool under Wine against the Linux tool: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
