#!/usr/bin/env bash
# Cross-builds the engine and its tests for 64-bit Windows with MinGW-w64 and runs the tests
# under Wine, headless. libcurl (Schannel), libzip, libsodium, GoogleTest, the single-header
# cpp-httplib and nlohmann/json come from scripts/build-deps.sh (built from ../shared/third_party, reused while
# unchanged).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh wine64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest python3-pefile

prefix=$root/build/windows-deps/prefix
export MOSSGATE_WINDOWS_DEPS=$prefix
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

timed "deps build" bash scripts/build-deps.sh windows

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

# The window's tests and the end-to-end runs show real windows: Wine draws them on a virtual
# screen of their own.
display=$(bash scripts/xvfb.sh start "$root/build/windows-xvfb")
export DISPLAY=$display

# One wineserver for the whole run: test programs started together would otherwise race to
# start their own.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true; bash scripts/xvfb.sh stop "$root/build/windows-xvfb"' EXIT
# The first program of a session starts Wine's background services, which keep the output
# pipes they inherit open for as long as the server lives: started by the first test, they
# would hold ctest waiting on that test until its timeout. Started here, they hold nothing.
timed "wine services start" /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

set +e
start=$(now)
# A Wine process now and then fails to start at all (it ends within milliseconds, before the
# test program runs); such a test gets one more start. A test that fails in its own code fails
# both times.
ctest --preset windows -j "$jobs" --repeat until-pass:2 "$@"
status=$?
stage_times+=("test run under Wine: $(($(now) - start)) s")
set -e

echo "windows-test: stage times"
printf '  %s\n' "${stage_times[@]}"
exit $status
