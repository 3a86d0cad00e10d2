#!/usr/bin/env bash
# One entry point for building and running Corvane on a Debian machine.
#   ./run.sh demo    install missing packages, build, run the demo
#   ./run.sh test    install missing packages, build, run the whole test suite
#   ./run.sh build   install missing packages and build only
#   ./run.sh sanitize  the whole test suite under AddressSanitizer and
#                    UndefinedBehaviorSanitizer (build-asan/)
#   ./run.sh tsan    the concurrency test under ThreadSanitizer (build-tsan/)
#   ./run.sh fuzz [SECONDS]  build the fuzz targets (clang) and run each for
#                    SECONDS (default 60) on the devkit's seed corpora
#   ./run.sh bench   build in Release and run the benchmarks (build-bench/);
#                    exits non-zero when a goal of the ratio table is missed
#   ./run.sh wincheck  install the MinGW-w64 cross compiler if missing and
#                    compile every library source for Windows (tools/wincheck.sh)
#   ./run.sh browser install chromium and Node if missing, build, and check the
#                    pages of corvane report in headless chromium
#                    (tests/browser; ./run.sh test runs them when a browser is
#                    installed); prints the figures measured at 100,000
#                    defects and at a run of 1,000 boards
#   ./run.sh broker  install RabbitMQ and Qpid Proton for Python if missing,
#                    build, and run the tests of corvane cfx --publish against
#                    a RabbitMQ on 127.0.0.1 that the test starts and stops
#                    (tests/broker; ./run.sh test runs them when RabbitMQ is
#                    installed)
#   ./run.sh duckdb  install Node if missing, build, and read the tables of
#                    corvane export with DuckDB (tests/duckdb; @duckdb/node-api
#                    from npm into a cache outside the clone)
#   ./run.sh records-doc  write docs/RECORDS.md, the byte layout reference, from
#                    the record descriptions (the records_doc test checks it)
#   ./run.sh windows  cross-build library, tool, tests and host example for
#                    Windows and run them under Wine (tools/windows/check.sh;
#                    dependencies cached in CORVANE_WIN_DEPS)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

# Debian packages the build and the tests need.
PACKAGES=(
  cmake ninja-build g++ pkg-config
  libopencv-core-dev libopencv-imgcodecs-dev libopencv-imgproc-dev
  nlohmann-json3-dev libcli11-dev
  libgtest-dev libbenchmark-dev libqpid-proton-cpp12-dev
  python3-dev pybind11-dev python3-numpy python3-pytest python3-pandas python3-matplotlib
)

# Installs the packages of the arguments that are missing, with one
# apt-get update when anything is missing.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "run.sh: installing ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  # A server package (rabbitmq-server) starts no service of the system's while
  # it is installed: the tests start private ones on 127.0.0.1 themselves.
  local policy=/usr/sbin/policy-rc.d placed=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && placed=1
  fi
  local status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [ $placed = 1 ] && $sudo rm -f "$policy"
  return $status
}

# Configures and builds into $1 with the remaining arguments as CMake options.
build_into() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  build)
    ensure_packages "${PACKAGES[@]}"
    build_into "$BUILD_DIR"
    ;;
  demo)
    # The build's progress goes to a log; its errors still show.
    ensure_packages "${PACKAGES[@]}"
    mkdir -p "$BUILD_DIR"
    if ! build_into "$BUILD_DIR" > "$BUILD_DIR/build.log" 2>&1; then
      grep -E -A5 'error|FAILED|Error' "$BUILD_DIR/build.log" | head -60 >&2
      echo "run.sh: the build failed; its whole output is in $BUILD_DIR/build.log" >&2
      exit 1
    fi
    echo "run.sh: built (output in $BUILD_DIR/build.log)" >&2
    mkdir -p "$BUILD_DIR/demo"
    cd "$BUILD_DIR/demo" && ../tools/cli/corvane demo "$@"
    ;;
  test)
    ensure_packages "${PACKAGES[@]}"
    build_into "$BUILD_DIR"
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
    ;;
  sanitize)
    ensure_packages "${PACKAGES[@]}"
    build_into build-asan -DCORVANE_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$JOBS"
    ;;
  tsan)
    # Only the test program: the concurrency test is the one that runs
    # threads.
    ensure_packages "${PACKAGES[@]}"
    cmake -S . -B build-tsan -G Ninja -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" -DCORVANE_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j "$JOBS" --target corvane_tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      ctest --test-dir build-tsan -R '^Concurrency\.' --output-on-failure --no-tests=error
    ;;
  fuzz)
    ensure_packages "${PACKAGES[@]}" clang libclang-rt-14-dev
    CC=clang CXX=clang++ build_into build-fuzz -DCORVANE_BUILD_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF
    tools/fuzz.sh build-fuzz "${1:-60}"
    ;;
  bench)
    ensure_packages "${PACKAGES[@]}"
    build_into build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON -DCORVANE_BUILD_TESTS=OFF
    (cd build-bench && ./bench/corvane_bench --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
      --benchmark_report_aggregates_only=true "$@")
    ;;
  wincheck)
    ensure_packages g++-mingw-w64-x86-64-posix \
      libopencv-core-dev libopencv-imgcodecs-dev libopencv-imgproc-dev nlohmann-json3-dev
    JOBS=$JOBS tools/wincheck.sh
    ;;
  browser)
    ensure_packages "${PACKAGES[@]}" chromium nodejs
    # Debian's nodejs comes without npm; other builds of nodejs carry it.
    command -v npm >/dev/null || ensure_packages npm
    build_into "$BUILD_DIR"
    CORVANE_BROWSER_REQUIRED=1 ctest --test-dir "$BUILD_DIR" -R '^report_browser$' --output-on-failure --no-tests=error
    # The figures the test measured (open, first paint, hover, pan).
    cat "$BUILD_DIR/tests/browser/out/figures.txt"
    ;;
  broker)
    ensure_packages "${PACKAGES[@]}" rabbitmq-server python3-qpid-proton
    build_into "$BUILD_DIR"
    CORVANE_BROKER_REQUIRED=1 ctest --test-dir "$BUILD_DIR" -R '^cfx_broker$' --output-on-failure --no-tests=error
    ;;
  duckdb)
    ensure_packages "${PACKAGES[@]}" nodejs
    command -v npm >/dev/null || ensure_packages npm
    build_into "$BUILD_DIR"
    CORVANE_DUCKDB_REQUIRED=1 ctest --test-dir "$BUILD_DIR" -R '^export_duckdb$' --output-on-failure --no-tests=error
    ;;
  records-doc)
    ensure_packages "${PACKAGES[@]}"
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS" --target corvane_records_doc
    "$BUILD_DIR/tools/records_doc/corvane_records_doc" --write docs/RECORDS.md
    echo "run.sh: docs/RECORDS.md written" >&2
    ;;
  windows)
    # The Linux tool too: the Windows tool's outputs are compared with its.
    ensure_packages "${PACKAGES[@]}" g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev googletest dpkg-dev \
      xz-utils unzip locales
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS" --target corvane_cli
    JOBS=$JOBS tools/windows/check.sh "$BUILD_DIR/tools/cli/corvane"
    ;;
  *)
    echo "usage: ./run.sh demo|test|build|sanitize|tsan|fuzz [SECONDS]|bench|wincheck|browser|broker|duckdb|records-doc|windows" >&2
    exit 2
    ;;
esac
