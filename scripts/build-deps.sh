#!/usr/bin/env bash
# Builds the libraries the bootstrapper links statically from the source archives in
# ../shared/third_party (never downloaded), into build/<platform>-deps/prefix, and reuses that
# prefix while the archives' checksums and this recipe match its stamp.
#
#   build-deps.sh linux     libcurl (OpenSSL, HTTPS only) and libzip (zlib; AES through
#                           OpenSSL) for this machine: two libraries instead of the thirty or
#                           so that Debian's libcurl and libzip bring in, whose loading the
#                           player waits for at every start. Without the archives folder the build falls back to
#                           Debian's libraries, and this says so.
#   build-deps.sh windows   libcurl (Schannel), libzip, libsodium, GoogleTest and the
#                           single-header cpp-httplib, cross-built with MinGW-w64, and
#                           Debian's header-only nlohmann/json beside them: everything the
#                           windows and windows-release presets look for.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

platform=${1:-}
case $platform in
  linux | windows) ;;
  *)
    echo "usage: build-deps.sh linux|windows" >&2
    exit 2
    ;;
esac

third_party=${MOSSGATE_THIRD_PARTY:-$root/../shared/third_party}
if [ ! -d "$third_party" ]; then
  if [ "$platform" = linux ]; then
    echo "build-deps: no source archives at $third_party; building with Debian's libcurl and libzip" >&2
    exit 0
  fi
  echo "build-deps: the source archives folder $third_party is missing;" \
       "the Windows build needs libcurl, libzip, libsodium and cpp-httplib from it" >&2
  exit 1
fi
third_party=$(cd "$third_party" && pwd)

# MOSSGATE_DEPS_FOLDER: another folder than build/<platform>-deps (a test's scratch copy).
deps=${MOSSGATE_DEPS_FOLDER:-$root/build/$platform-deps}
prefix=$deps/prefix
host=x86_64-w64-mingw32
jobs=${MOSSGATE_JOBS:-2}

# Bumped when a recipe below changes, so that a cached prefix is rebuilt.
recipe=2
if [ "$platform" = windows ]; then
  archives=(curl-8.21.0.tar.xz libzip-1.11.4.tar.xz libsodium-1.0.20.tar.xz cpp-httplib-0.11.4.tar.xz)
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
  export MOSSGATE_WINDOWS_DEPS=$prefix
else
  archives=(curl-8.21.0.tar.xz libzip-1.11.4.tar.xz)
  toolchain=()
fi

stamp_text() {
  echo "$platform recipe $recipe"
  (cd "$third_party" && sha256sum "${archives[@]}")
  if [ "$platform" = windows ]; then
    echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
  else
    echo "openssl $(dpkg-query -W -f='${Version}' libssl-dev) zlib $(dpkg-query -W -f='${Version}' zlib1g-dev)"
  fi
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
  cmake -S "$source" -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# Only what the bootstrapper speaks: HTTP/1.1 over TLS, no compression in transit, no
# international domain names or public-suffix lists, no other protocols.
curl_options=(
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_LIBCURL_DOCS=OFF
  -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBPSL=OFF
  -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON
)
libzip_options=(
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_OSSFUZZ=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
)

build_deps() {
  (cd "$third_party" && sha256sum -c --quiet SHA256SUMS)
  rm -rf "$deps"
  mkdir -p "$deps/src" "$prefix/include"

  echo "build-deps: building libcurl for $platform"
  unpack curl-8.21.0.tar.xz "$deps/src/curl"
  if [ "$platform" = windows ]; then
    cmake_dep "$deps/src/curl" "$deps/build/curl" "${curl_options[@]}" -DCURL_USE_SCHANNEL=ON \
      -DENABLE_UNICODE=ON
  else
    # The system's certificate store, found where Debian keeps it.
    cmake_dep "$deps/src/curl" "$deps/build/curl" "${curl_options[@]}" -DCURL_USE_OPENSSL=ON \
      -DCURL_CA_BUNDLE=auto -DCURL_CA_PATH=auto
  fi

  echo "build-deps: building libzip for $platform"
  unpack libzip-1.11.4.tar.xz "$deps/src/libzip"
  # AES through the system's own crypto (OpenSSL is loaded anyway on Linux): the bootstrapper
  # refuses encrypted entries, and the tests make such entries to show it.
  if [ "$platform" = windows ]; then
    cmake_dep "$deps/src/libzip" "$deps/build/libzip" "${libzip_options[@]}" \
      -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON
  else
    cmake_dep "$deps/src/libzip" "$deps/build/libzip" "${libzip_options[@]}" -DENABLE_OPENSSL=ON
  fi

  if [ "$platform" = windows ]; then
    echo "build-deps: building libsodium for $platform"
    unpack libsodium-1.0.20.tar.xz "$deps/src/libsodium"
    (cd "$deps/src/libsodium" &&
      ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
        --enable-minimal CC="$host-gcc-posix" >/dev/null &&
      make -j "$jobs" >/dev/null && make install >/dev/null)

    echo "build-deps: building GoogleTest for $platform"
    cmake_dep /usr/src/googletest "$deps/build/googletest" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON

    unpack cpp-httplib-0.11.4.tar.xz "$deps/src/cpp-httplib"
    cp "$deps/src/cpp-httplib/httplib.h" "$prefix/include/"
  fi

  rm -rf "$deps/src" "$deps/build"
  stamp_text >"$deps/stamp"
}

if [ -f "$deps/stamp" ] && [ "$(stamp_text)" = "$(cat "$deps/stamp")" ]; then
  echo "build-deps: reusing the libraries in $prefix"
else
  build_deps
fi

# Header-only nlohmann/json from Debian, placed where the cross build's package search looks
# (its CMake package finds the headers relative to itself). Copied at every run, also into a
# prefix built before it was part of it, and with the files' times, so that a copy made again
# does not make everything that includes them build again.
if [ "$platform" = windows ]; then
  if [ ! -f /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake ]; then
    echo "build-deps: nlohmann/json is missing (bash scripts/setup.sh installs nlohmann-json3-dev)" >&2
    exit 1
  fi
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -rp /usr/include/nlohmann "$prefix/include/"
  cp -rp /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
fi
