#!/usr/bin/env bash
# Builds the Windows dependencies of the cross build once, into a cache folder
# outside the clone, and prints the prefix that holds them:
#   OpenCV (core, imgproc, imgcodecs; PNG the only codec) and libpng, both
#   from Debian's source packages (Debian's patches applied);
#   zlib from Debian's libz-mingw-w64-dev;
#   GoogleTest from the sources of Debian's googletest package;
#   nlohmann-json and CLI11 (header-only) with their CMake packages.
# The prefix is named by a key of the source versions, the compiler's version
# and this script and the toolchain file; a later run with the same key
# reuses it. A prefix is built in a scratch folder and renamed into place
# when complete, so an interrupted build leaves nothing that looks finished.
#
# Usage: tools/windows/deps.sh     (prints the prefix on stdout)
# Environment: CORVANE_WIN_DEPS (cache folder, default /var/cache/corvane/win-deps,
#              or ~/.cache/corvane/win-deps where that cannot be made),
#              JOBS (default nproc).
set -euo pipefail
cd "$(dirname "$0")/../.."
SOURCE=$PWD
CACHE=${CORVANE_WIN_DEPS:-/var/cache/corvane/win-deps}
if [ -z "${CORVANE_WIN_DEPS:-}" ] && ! mkdir -p "$CACHE" 2>/dev/null; then
  CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/corvane/win-deps  # a user without rights on /var/cache
fi
JOBS=${JOBS:-$(nproc)}
TOOLCHAIN=$SOURCE/cmake/mingw-w64-x86_64.cmake

log() { echo "windows deps: $*" >&2; }

# apt with a source list of its own (deb-src of Debian's main suite), so the
# system's apt configuration stays as it is.
mkdir -p "$CACHE/apt/lists/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$CACHE/apt/sources.list"
APT_OPTIONS=(-o "Dir::Etc::SourceList=$CACHE/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$CACHE/apt/lists" -o APT::Get::List-Cleanup=0 -o Debug::NoLocking=1)
source_version() {
  apt-cache "${APT_OPTIONS[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}
if [ -z "$(source_version opencv)" ]; then
  apt-get -qq "${APT_OPTIONS[@]}" update >&2
fi
opencv_version=$(source_version opencv)
libpng_version=$(source_version libpng1.6)
[ -n "$opencv_version" ] && [ -n "$libpng_version" ] || { log "no source versions of opencv and libpng1.6"; exit 1; }
installed() { dpkg-query -W -f='${Version}' "$1"; }

key_text="opencv $opencv_version
libpng1.6 $libpng_version
googletest $(installed googletest)
libz-mingw-w64-dev $(installed libz-mingw-w64-dev)
nlohmann-json3-dev $(installed nlohmann-json3-dev)
libcli11-dev $(installed libcli11-dev)
g++-mingw-w64-x86-64-posix $(installed g++-mingw-w64-x86-64-posix)
script $(cat "$0" "$TOOLCHAIN" | sha256sum | cut -c1-16)"
key=$(sha256sum <<<"$key_text" | cut -c1-16)
PREFIX=$CACHE/$key
if [ -f "$PREFIX/corvane-deps.txt" ]; then
  log "reusing $PREFIX"
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "$CACHE/.build-$key.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
STAGE=$WORK/prefix
mkdir -p "$STAGE" "$WORK/src"
log "building into $PREFIX"

cmake_build() {
  local name=$1 source=$2
  shift 2
  local started=$SECONDS
  cmake -S "$source" -B "$WORK/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_PREFIX_PATH="$STAGE" "$@" \
    >"$WORK/$name-configure.log" 2>&1 || { cat "$WORK/$name-configure.log" >&2; return 1; }
  cmake --build "$WORK/build-$name" -j "$JOBS" >"$WORK/$name-build.log" 2>&1 ||
    { tail -n 50 "$WORK/$name-build.log" >&2; return 1; }
  cmake --install "$WORK/build-$name" >/dev/null
  log "$name built in $((SECONDS - started)) s"
}

# Sources, Debian's patches applied.
(cd "$WORK/src" && apt-get -qq "${APT_OPTIONS[@]}" source --download-only \
  "opencv=$opencv_version" "libpng1.6=$libpng_version" >/dev/null 2>&1) ||
  { log "cannot download the sources of opencv $opencv_version and libpng1.6 $libpng_version"; exit 1; }
(cd "$WORK/src" && dpkg-source --no-check -x opencv_*.dsc opencv >/dev/null &&
  dpkg-source --no-check -x libpng1.6_*.dsc libpng >/dev/null)

# zlib: the import library and DLL of libz-mingw-w64-dev, found through the
# sysroot. Copied into the prefix so that it holds every DLL the programs need.
mkdir -p "$STAGE/bin"
cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$STAGE/bin/"

cmake_build libpng "$WORK/src/libpng" -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON

cmake_build opencv "$WORK/src/opencv" -DBUILD_SHARED_LIBS=ON -DBUILD_LIST=core,imgproc,imgcodecs \
  -DOPENCV_INSTALL_BINARIES_PREFIX= -DOPENCV_BIN_INSTALL_PATH=bin -DOPENCV_LIB_INSTALL_PATH=lib \
  -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_3P_LIB_INSTALL_PATH=lib/opencv4/3rdparty \
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DBUILD_opencv_apps=OFF \
  -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
  -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DWITH_PNG=ON -DWITH_JPEG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF \
  -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF \
  -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_GDAL=OFF \
  -DWITH_GDCM=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_OPENCLAMDFFT=OFF \
  -DWITH_OPENCLAMDBLAS=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_PTHREADS_PF=OFF -DWITH_OPENMP=OFF \
  -DWITH_TBB=OFF -DWITH_HPX=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF \
  -DWITH_QUIRC=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF \
  -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF -DWITH_VTK=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_1394=OFF \
  -DWITH_OBSENSOR=OFF -DWITH_CAROTENE=OFF -DCV_TRACE=OFF -DOPENCV_ENABLE_MEMALIGN=OFF

cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON

# The header-only libraries as their Debian packages install them; their CMake
# packages find the headers relative to their own folder.
mkdir -p "$STAGE/include" "$STAGE/share/cmake"
cp -r /usr/include/nlohmann "$STAGE/include/"
cp -r /usr/share/cmake/nlohmann_json "$STAGE/share/cmake/"
cp -r /usr/include/CLI "$STAGE/include/"
cp -r /usr/share/cmake/CLI11 "$STAGE/share/cmake/"

echo "$key_text" >"$STAGE/corvane-deps.txt"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
log "ready: $PREFIX"
echo "$PREFIX"
