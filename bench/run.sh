#!/usr/bin/env bash
# Runs every benchmark and writes docs/performance.md:
#
#   bash bench/run.sh [--runs N] [--only download,extract,...,publish,windows] [--no-xvfb] ...
#
# (--only extract-small or extract-large: one of the two extraction figures; --extract-before
# DRIVER: an earlier build of bench_extract timed beside the current one on the small files.)
# The rebuilt update's figures are measured apart, after this has built the drivers:
# python3 bench/delta.py (docs/performance.md, "Updates rebuilt from the last package").
#
# Installs the tools it compares against, builds the bootstrapper (default preset) and the
# benchmark drivers (build/bench, Release), then runs bench/bench.py. Its data (several GiB)
# lives in build/bench-data and is deleted however the run ends; so is every server it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
data=$root/build/bench-data

# The project's own packages, and the tools the benchmarks compare against.
bash scripts/setup.sh libarchive-tools unzip curl time zsync rsync
bash scripts/build-deps.sh linux

# What --only names decides what is built: the Linux programs, the Windows ones, or both.
only=""
previous=""
for arg in "$@"; do
  [[ $previous == --only ]] && only=$arg
  [[ $arg == --only=* ]] && only=${arg#--only=}
  previous=$arg
done
if [[ $only != windows ]]; then
  # The bootstrapper built for the end-to-end host and certificate authority, and the
  # publisher.
  cmake --preset default >/dev/null
  cmake --build --preset default --target mossgate-bootstrap-e2e mossgate-publish
  # The drivers, in a build folder of their own.
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOSSGATE_BUILD_BENCH=ON \
    -DMOSSGATE_BUILD_TESTS=OFF >/dev/null
  cmake --build build/bench --target bench_download bench_extract bench_verify minimal_qt \
    minimal_qt_linked make_text launch_stamp bench_delta
fi
if [[ -z $only || ,$only, == *,windows,* ]]; then
  bash scripts/windows-test.sh --deps-only >/dev/null
  export MOSSGATE_WINDOWS_DEPS=$root/build/windows-deps/prefix
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target mossgate-bootstrap mossgate-bootstrap-e2e \
    mossgate_run_with_cache minimal_win32 launch_stamp_win32
fi

harness=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n $harness ]] && kill -0 "$harness" 2>/dev/null; then
    kill -TERM "$harness" 2>/dev/null || true
    wait "$harness" 2>/dev/null || true
  fi
  # The harness stops its servers itself; this covers a harness that was killed outright.
  for run_dir in "$data"/nginx-*; do
    [[ -d $run_dir ]] && bash scripts/serve.sh stop "$run_dir" >/dev/null 2>&1 || true
  done
  if [[ -s $data/xvfb.pid ]]; then
    pid=$(<"$data/xvfb.pid")
    if [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q Xvfb; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$data"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# In the background so that a signal to this script is handled at once, not after the harness.
python3 bench/bench.py "$@" &
harness=$!
wait "$harness"
