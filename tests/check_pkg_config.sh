#!/usr/bin/env bash
# corvane.pc of the build: pkg-config gives the library's flags and takes
# OpenCV's from OpenCV's own opencv4.pc (a stand-in here, so that the test
# needs no OpenCV development package with a .pc file).
#   check_pkg_config.sh PKG_CONFIG BUILD_DIR
set -euo pipefail
pkg_config=$1
build=$2
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT
cat > "$stub/opencv4.pc" <<'PC'
Name: OpenCV
Description: stand-in
Version: 4.6.0
Libs: -lopencv_stand_in
Cflags: -I/opencv-stand-in/include
PC
flags=$(PKG_CONFIG_LIBDIR="$stub:$build" "$pkg_config" --cflags --libs corvane)
echo "pkg-config --cflags --libs corvane: $flags"
for want in -lcorvane -ljotrail -lopencv_stand_in -I/opencv-stand-in/include; do
  [[ " $flags " == *" $want "* ]] || { echo "FAIL: $want missing"; exit 1; }
done
# Without OpenCV's .pc file corvane's is refused, not taken without OpenCV.
if PKG_CONFIG_LIBDIR="$build" "$pkg_config" --exists corvane 2> /dev/null; then
  echo "FAIL: corvane.pc found without opencv4.pc"
  exit 1
fi
