#!/usr/bin/env bash
# Cross-builds the engine and its tests for 64-bit Windows with MinGW-w64 and runs the tests
# under Wine, headless. libcurl (Schannel), libzip, libsodium, GoogleTest and the single-header
# cpp-httplib are built from the source archives in ../shared/third_party (never downloaded)
# into build/windows-deps, which is reused while the archives' checksums match its stamp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

third_party=${MOSSGATE_THIRD_PARTY:-$root/../shared/third_party}
if [ ! -d "$third_party" ]; then
  echo "windows-test: the source archives folder $third_party is missing;" \
       "the Windows build needs libcurl, libzip, libsodium and cpp-httplib from it" >&2
  exit 1
fi
third_party=$(cd "$third_party" && pwd)

bash scripts/setup.sh wine64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest

deps=$root/build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
export MOSSGATE_WINDOWS_DEPS=$prefix
host=x86_64-w64-mingw32
jobs=${MOSSGATE_JOBS:-2}

now() { date +%s; }
stage_times=()
timed() {
  local name=$1 start
  shift
  start=$(now)
  "$@"
  stage_times+=("$name: $(($(now) - start)) s")
}

# Bumped when the recipe below changes, so that a cached prefix is rebuilt.
recipe=1
archives=(curl-8.21.0.tar.xz libzip-1.11.4.tar.xz libsodium-1.0.20.tar.xz cpp-httplib-0.11.4.tar.xz)

stamp_text() {
  echo "recipe $recipe"
  (cd "$third_party" && sha256sum "${archives[@]}")
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
}

unpack() {
  local archive=$1 into=$2
  rm -rf "$into"
  mkdir -p "$into"
  tar -xf "$third_party/$archive" -C "$into" --strip-components=1
}

cmake_dep() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_deps() {
  (cd "$third_party" && sha256sum -c --quiet SHA256SUMS)
  rm -rf "$deps"
  mkdir -p "$deps/src" "$prefix/include"

  echo "windows-test: building libcurl (Schannel)"
  unpack curl-8.21.0.tar.xz "$deps/src/curl"
  cmake_dep "$deps/src/curl" "$deps/build/curl" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DHTTP_ONLY=ON \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DENABLE_UNICODE=ON

  echo "windows-test: building libzip"
  unpack libzip-1.11.4.tar.xz "$deps/src/libzip"
  cmake_dep "$deps/src/libzip" "$deps/build/libzip" \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_OSSFUZZ=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=ON

  echo "windows-test: building libsodium"
  unpack libsodium-1.0.20.tar.xz "$deps/src/libsodium"
  (cd "$deps/src/libsodium" &&
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --enable-minimal CC="$host-gcc-posix" >/dev/null &&
    make -j "$jobs" >/dev/null && make install >/dev/null)

  echo "windows-test: building GoogleTest"
  cmake_dep /usr/src/googletest "$deps/build/googletest" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON

  unpack cpp-httplib-0.11.4.tar.xz "$deps/src/cpp-httplib"
  cp "$deps/src/cpp-httplib/httplib.h" "$prefix/include/"

  rm -rf "$deps/src" "$deps/build"
  stamp_text >"$deps/stamp"
}

if [ -f "$deps/stamp" ] && [ "$(stamp_text)" = "$(cat "$deps/stamp")" ]; then
  echo "windows-test: reusing the libraries in $prefix"
  stage_times+=("deps build: reused")
else
  timed "deps build" build_deps
fi

# Header-only nlohmann/json from Debian, placed where the cross build's package search looks
# (its CMake package finds the headers relative to itself).
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

if [ "${1:-}" = "--deps-only" ]; then
  printf '%s\n' "${stage_times[@]}"
  exit 0
fi

# Wine, headless and quiet, with its own prefix inside the build folder; the first start
# creates it (several seconds).
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -d "$WINEPREFIX" ]; then
  timed "wine prefix" /usr/lib/wine/wine64 wineboot --init
fi

build_engine() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
}
timed "engine and tests build" build_engine

# One wineserver for the whole run: test programs started together would otherwise race to
# start their own.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
# The first program of a session starts Wine's background services, which keep the output
# pipes they inherit open for as long as the server lives: started by the first test, they
# would hold ctest waiting on that test until its timeout. Started here, they hold nothing.
timed "wine services start" /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

set +e
start=$(now)
ctest --preset windows -j "$jobs" "$@"
status=$?
stage_times+=("test run under Wine: $(($(now) - start)) s")
set -e

echo "windows-test: stage times"
printf '  %s\n' "${stage_times[@]}"
exit $status
