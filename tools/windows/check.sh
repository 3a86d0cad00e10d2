#!/usr/bin/env bash
# The Windows build, checked under Wine: cross-builds the library, the tool,
# the tests and the host example with MinGW-w64 against the dependencies of
# tools/windows/deps.sh, runs the test suite and the tool's test under Wine,
# compares the tool's outputs with those of the Linux tool, checks the DLLs'
# export tables, builds the Windows package and runs the host example and the
# upstream example (a module on the records library, a host) built against
# it. Prints how long each step took.
#
# Usage: tools/windows/check.sh LINUX_TOOL
#   LINUX_TOOL: the Linux build's corvane, whose outputs the Windows tool's
#   must match.
# Environment: WINDOWS_BUILD_DIR (default build-windows), JOBS (default
#              nproc), CORVANE_WERROR, CORVANE_WIN_DEPS (see deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
SOURCE=$PWD
LINUX_TOOL=$(realpath "$1")
OUT=${WINDOWS_BUILD_DIR:-build-windows}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

timings=()
step_started=$SECONDS
step_name="start"
step() {
  echo "== windows: $1" >&2
  step_started=$SECONDS
  step_name=$1
}
step_done() {
  timings+=("$(printf '%-50s %5d s' "$step_name" $((SECONDS - step_started)))")
}
report_timings() {
  local status=$?
  [ $status -eq 0 ] || timings+=("$(printf '%-50s %5d s  FAILED' "$step_name" $((SECONDS - step_started)))")
  echo "windows: step timings" >&2
  local line
  for line in "${timings[@]}"; do echo "  $line" >&2; done
  "$WINESERVER" -k 2>/dev/null || true
  return $status
}
trap report_timings EXIT

step "dependencies (built or reused)"
DEPS=$(JOBS=$JOBS tools/windows/deps.sh)
step_done

# Runs a Windows program under Wine with the DLLs of the dependencies and of
# the MinGW runtime on its path, in a Wine prefix inside the build tree.
RUNNER=$OUT/wine-run
winpath() { echo "Z:${1//\//\\}"; }
cat >"$RUNNER" <<EOF
#!/bin/sh
export WINEPREFIX='$OUT/wineprefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=\${LC_ALL:-C.UTF-8}
export WINEPATH='$(winpath "$DEPS/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)'
# A Chinese Windows' ANSI code page (936) where a test asks for it: Wine takes
# it from the locale, made here from glibc's locale sources.
case \${LC_ALL:-} in zh_CN.*) export LOCPATH='$OUT/locale' ;; esac
exec '$WINE' "\$@"
EOF
chmod +x "$RUNNER"

step "Wine prefix and locale"
# The locale gives Wine its ANSI code page (1252 for this one).
export WINEPREFIX=$OUT/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=C.UTF-8
if [ -d "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then  # left unfinished
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"
if "$WINESERVER" -k 2>/dev/null; then "$WINESERVER" -w; fi
# A new prefix is made whole before anything runs in it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  "$WINESERVER" -w
fi
# One server for the whole run, so that the programs do not each start one.
"$WINESERVER" -p || true
"$WINE" cmd /c exit >/dev/null 2>&1 || { echo "windows: Wine does not start" >&2; exit 1; }
if [ ! -d "$OUT/locale/zh_CN.UTF-8" ]; then
  mkdir -p "$OUT/locale"
  localedef -i zh_CN -f UTF-8 "$OUT/locale/zh_CN.UTF-8" 2>/dev/null || [ -d "$OUT/locale/zh_CN.UTF-8" ]
fi
step_done

step "cross build (library, tool, tests)"
# The DLLs the programs load besides the project's own: shipped in the package.
runtime_dlls=("$DEPS"/bin/*.dll /usr/lib/gcc/x86_64-w64-mingw32/12-posix/{libstdc++-6,libgcc_s_seh-1}.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
cmake -S . -B "$OUT/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SOURCE/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$DEPS" -DCORVANE_WINE_RUNNER="$RUNNER" -DCORVANE_BUILD_TESTS=ON \
  -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" -DCORVANE_RUNTIME_DLLS="$(IFS=';'; echo "${runtime_dlls[*]}")" >/dev/null
cmake --build "$OUT/build" -j "$JOBS"
step_done

step "test suite and tool test under Wine, DLL exports"
ctest --test-dir "$OUT/build" --output-on-failure -j "$JOBS"
echo "windows: $(ctest --test-dir "$OUT/build" -N | sed -n 's/^Total Tests: //p') tests run" >&2
step_done

step "tool under Wine against the Linux tool"
tools/windows/tool-compare.sh "$LINUX_TOOL" "$RUNNER" "$OUT/build/bin/corvane.exe"
step_done

step "Windows package"
rm -rf "$OUT/package"
(cd "$OUT/build" && cpack -G ZIP -B "$OUT/package" >/dev/null)
zip=$(ls "$OUT"/package/corvane-*.zip)
echo "windows: package $zip:" >&2
unzip -Z1 "$zip" | grep -v '/$' | sed 's/^/  /' >&2
rm -rf "$OUT/unpacked"
unzip -q "$zip" -d "$OUT/unpacked"
PACKAGE=$(ls -d "$OUT"/unpacked/corvane-*)
for file in bin/corvane.dll bin/jotrail.dll bin/corvane.exe lib/libcorvane.dll.a lib/libjotrail.dll.a \
  lib/libcorvane_cfx.a lib/libcorvane_records.a include/corvane/collect.h include/corvane/cfx.h include/corvane/records.h \
  lib/cmake/Corvane/CorvaneConfig.cmake \
  README.txt; do
  [ -f "$PACKAGE/$file" ] || { echo "windows: the package lacks $file" >&2; exit 1; }
done
step_done

step "host example against the package under Wine"
cmake -S examples/host -B "$OUT/host" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SOURCE/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$PACKAGE;$DEPS" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$OUT/host"
# Only the package's own DLLs on the path: it must hold everything it needs.
rm -rf "$OUT/host-run"
mkdir -p "$OUT/host-run"
(cd "$OUT/host-run" && WINEPATH="$(winpath "$PACKAGE/bin")" "$WINE" "$PACKAGE/bin/corvane.exe" sample records >/dev/null &&
  WINEPATH="$(winpath "$PACKAGE/bin")" "$WINE" "$OUT/host/corvane_host.exe" records learn-root >host.txt)
[ -s "$OUT/host-run/host.txt" ] && [ -d "$OUT/host-run/learn-root/Learn" ] ||
  { echo "windows: the host example wrote nothing" >&2; exit 1; }
echo "windows: host example built against the package and ran" >&2
step_done

step "upstream example against the package under Wine"
cmake -S examples/upstream -B "$OUT/upstream" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SOURCE/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$PACKAGE;$DEPS" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$OUT/upstream"
# The module imports nothing of the project's DLLs: the records library is static.
if x86_64-w64-mingw32-objdump -p "$OUT/upstream/upstream_module.exe" | grep -Eiq 'DLL Name: (corvane|jotrail)\.dll'; then
  echo "windows: the upstream module imports corvane.dll or jotrail.dll" >&2
  exit 1
fi
rm -rf "$OUT/upstream-run"
mkdir -p "$OUT/upstream-run/records/defects" "$OUT/upstream-run/records/learn"
(cd "$OUT/upstream-run" && WINEPATH="$(winpath "$PACKAGE/bin")" "$WINE" "$OUT/upstream/upstream_module.exe" records \
  >module.txt && WINEPATH="$(winpath "$PACKAGE/bin")" "$WINE" "$OUT/upstream/upstream_host.exe" records learn-root \
  >host.txt) || { echo "windows: the upstream example failed" >&2; cat "$OUT/upstream-run/"*.txt >&2; exit 1; }
echo "windows: upstream example built against the package and ran: $(head -n 1 "$OUT/upstream-run/host.txt")" >&2
step_done
