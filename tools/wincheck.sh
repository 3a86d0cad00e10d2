#!/usr/bin/env bash
# Windows check. The library ships as corvane.dll and jotrail.dll, but is
# built and tested on Linux; this keeps its Windows branches compiling.
#
# Every source file of the library that the Windows build compiles
# (src/**/*.cpp but the platform layer's POSIX file, src/platform/posix.cpp)
# and of the logging stand-in (jotrail/*.cpp), and the public header as a
# host sees it, is compiled with the MinGW-w64 cross compiler, syntax only,
# with the definitions and include folders of the real build (so _WIN32 is
# set and the export marks expand to dllexport/dllimport), and with the
# stricter warnings of the real build where it uses them (CMakeLists.txt's
# CORVANE_STRICT_WARNINGS, for the modules of src/CMakeLists.txt's
# CORVANE_STRICT_MODULES, jotrail and the public headers). Warnings are
# shown; with CORVANE_WERROR=ON they fail.
#
# OpenCV and nlohmann-json come from Debian's header packages through an
# include folder that holds links to those trees only, so no Linux system
# header can be picked up. Debian's OpenCV headers need nothing for
# MinGW: the Linux-configured cvconfig.h is read only when OpenCV itself is
# built, and opencv_modules.hpp merely lists the modules Debian built.
#
# MinGW also ships POSIX headers and calls that MSVC lacks (unistd.h, stat,
# fileno, chdir, ...), so a clean compile alone does not show that code is
# free of them. Each translation unit's own files (the source and the project
# headers it includes) are therefore also read as the Windows build sees them
# (inactive preprocessor branches and comments dropped; each file on its own,
# so macros of other files are not seen) and must not use a
# POSIX-only header or call there: such code belongs in the platform layer,
# whose POSIX file has a Windows twin.
#
# Usage: tools/wincheck.sh            check everything, one line per file
# Environment: WINCHECK_DIR (default build-win), JOBS (default 6),
#              WINCHECK_CXX (default x86_64-w64-mingw32-g++-posix),
#              CORVANE_WERROR=ON to fail on warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${WINCHECK_CXX:-x86_64-w64-mingw32-g++-posix}
OUT=${WINCHECK_DIR:-build-win}
JOBS=${JOBS:-6}

# Headers that exist on POSIX systems only (or, like sys/stat.h, whose
# Windows namesake works differently), and the POSIX-only calls; a call is a
# name followed by arguments, so a member declared as stat() is no call.
POSIX_HEADERS='^(sys/.*|linux/.*|arpa/.*|netinet/.*|unistd|dirent|dlfcn|pthread|libgen|pwd|grp|glob|fnmatch|poll|termios|syslog|strings|fcntl|spawn|semaphore|sched|netdb)\.h$'
# MSVC has sys/types.h and fcntl.h too (the latter for _O_BINARY).
ALLOWED_HEADERS='^(sys/types|fcntl)\.h$'
POSIX_CALLS='mkdtemp|mkstemps?|localtime_r|gmtime_r|ctime_r|asctime_r|strerror_r|fileno|fdopen|stat|fstat|lstat|chdir|getcwd|realpath|readlink|symlink|unlink|rmdir|mkdir|opendir|readdir|closedir|setenv|unsetenv|popen|pclose|dlopen|dlsym|dlclose|strcasecmp|strncasecmp|ftruncate|fsync|usleep|sysconf|pipe'

# The value of the first "set(NAME ...)" on a line of its own in CMake file
# $2 that is not empty.
cmake_list() {
    sed -n -E "s/^[[:space:]]*set\($1 ([^\"].*)\)[[:space:]]*\$/\1/p" "$2" | head -n 1
}
STRICT_WARNINGS=$(cmake_list CORVANE_STRICT_WARNINGS CMakeLists.txt)
STRICT_MODULES=$(cmake_list CORVANE_STRICT_MODULES src/CMakeLists.txt)
[ -n "$STRICT_WARNINGS" ] && [ -n "$STRICT_MODULES" ] ||
    { echo "wincheck: CORVANE_STRICT_WARNINGS or CORVANE_STRICT_MODULES not found" >&2; exit 1; }

# Compile definitions, include folders and warnings of the real build, per
# file. The records library (src/records) always has the strict warnings.
unit_flags() {
    case "$1" in
        src/*)
            local module=${1#src/}
            module=${module%%/*}
            echo "-DCORVANE_BUILDING_LIBRARY -Iinclude -Isrc"
            if [ "$module" = records ] || [[ " $STRICT_MODULES " == *" $module "* ]]; then echo "$STRICT_WARNINGS"; fi
            ;;
        jotrail/*) echo "-DJOTRAIL_BUILDING_LIBRARY -Iinclude $STRICT_WARNINGS" ;;
        # The headers that promise C++14 are compiled as C++14.
        include/corvane/collect.h | include/corvane/records.h) echo "-x c++ -std=c++14 -Iinclude $STRICT_WARNINGS" ;;
        include/*) echo "-x c++ -Iinclude $STRICT_WARNINGS" ;;
    esac
}

# Prints "LINE: TEXT" for each line of file $1 that the Windows build
# compiles, comments removed; includes are kept as "wincheck_include NAME".
windows_view() {
    local file=$1
    shift
    sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*(.*)$/wincheck_include \1/' "$file" |
        "$CXX" -std=c++17 -E -w -x c++ "$@" - |
        awk '/^# [0-9]+ "/ { line = $2 - 1; next } { line++; if ($0 ~ /[^[:space:]]/) print line ": " $0 }'
}

# Prints one line per POSIX-only header or call in the Windows view of $1.
posix_uses() {
    local file=$1
    shift
    local view
    if ! view=$(windows_view "$file" "$@"); then
        echo "$file: cannot be preprocessed on its own"
        return
    fi
    local line text name
    while IFS= read -r line; do
        text=${line#*: }
        if [[ $text == wincheck_include* ]]; then
            name=$(tr -d ' \t<>"' <<<"${text#wincheck_include}")
            if [[ $name =~ $POSIX_HEADERS && ! $name =~ $ALLOWED_HEADERS ]]; then
                echo "$file:${line%%:*}: POSIX-only header <$name>"
            fi
        elif grep -Eq "(^|[^[:alnum:]_.>:])(::[[:space:]]*)?($POSIX_CALLS)[[:space:]]*\([[:space:]]*[^)[:space:]]|struct[[:space:]]+stat([^[:alnum:]_]|$)" <<<"$text"; then
            echo "$file:${line%%:*}: POSIX-only call: ${text#"${text%%[![:space:]]*}"}"
        fi
    done <<<"$view"
}

# Checks one translation unit; writes its report to $OUT/units/NAME.log and
# "ok" or "failed" to $OUT/units/NAME.status.
check_unit() {
    local file=$1
    local name=${file//\//_}
    local log="$OUT/units/$name.log" deps="$OUT/units/$name.d"
    local flags
    read -r -a flags <<<"$(unit_flags "$file" | tr '\n' ' ')"
    local werror=()
    [ "${CORVANE_WERROR:-OFF}" = ON ] && werror=(-Werror)
    local status=ok
    if ! "$CXX" -std=c++17 -fsyntax-only -Wall -Wextra "${werror[@]}" "${flags[@]}" \
        -isystem "$OUT/include" -MMD -MF "$deps" -MT "$file" "$file" >"$log" 2>&1; then
        status=failed
    fi
    local defines=()
    local flag
    for flag in "${flags[@]}"; do [[ $flag == -D* ]] && defines+=("$flag"); done
    local own=("$file")
    if [ -s "$deps" ]; then
        local dep
        # shellcheck disable=SC2013  # make dependency lists are blank-separated
        for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$deps"); do
            [ "$dep" != "$file" ] && own+=("${dep#./}")
        done
    fi
    local found
    found=$(for dep in "${own[@]}"; do posix_uses "$dep" "${defines[@]}"; done)
    if [ -n "$found" ]; then
        echo "$found" >>"$log"
        status=failed
    fi
    echo "$status" >"$OUT/units/$name.status"
}

if [ "${1:-}" = --unit ]; then
    check_unit "$2"
    exit 0
fi

command -v "$CXX" >/dev/null || { echo "wincheck: $CXX not found" >&2; exit 1; }

# The include folder with the third-party headers only.
rm -rf "$OUT/units" "$OUT/include"
mkdir -p "$OUT/include" "$OUT/units"
for link in opencv2:/usr/include/opencv4/opencv2 nlohmann:/usr/include/nlohmann; do
    target=${link#*:}
    [ -e "$target" ] || { echo "wincheck: $target missing" >&2; exit 1; }
    ln -sfn "$target" "$OUT/include/${link%%:*}"
done

mapfile -t units < <({ find src -name '*.cpp' ! -path src/platform/posix.cpp; find jotrail -maxdepth 1 -name '*.cpp'; } |
    LC_ALL=C sort)
[ ${#units[@]} -gt 0 ] || { echo "wincheck: no source files found" >&2; exit 1; }
units+=(include/corvane/cfx.h include/corvane/collect.h include/corvane/defect_categories.h include/corvane/export.h
    include/corvane/jotrail.h include/corvane/record_errors.h include/corvane/records.h)

printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$JOBS" "$0" --unit

passed=0
failed=0
for file in "${units[@]}"; do
    name=${file//\//_}
    status=$(cat "$OUT/units/$name.status" 2>/dev/null || echo failed)
    label=$file
    [[ $file == include/* ]] && label="$file (as a host includes it)"
    if [ "$status" = ok ]; then
        passed=$((passed + 1))
        echo "wincheck: ok      $label"
    else
        failed=$((failed + 1))
        echo "wincheck: FAILED  $label"
    fi
    if [ -s "$OUT/units/$name.log" ]; then sed 's/^/    /' "$OUT/units/$name.log"; fi
done
echo "wincheck: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
