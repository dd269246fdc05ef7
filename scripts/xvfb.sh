#!/usr/bin/env bash
# A virtual screen for windows on a machine without one.
#   xvfb.sh start <run-dir>   starts Xvfb on the first free display, prints it (":N")
#   xvfb.sh stop <run-dir>    stops the one started there
set -euo pipefail
action=${1:-}
run_dir=${2:-}
[[ -n $action && -n $run_dir ]] || { echo "usage: xvfb.sh start|stop <run-dir>" >&2; exit 2; }

case $action in
  start)
    mkdir -p "$run_dir"
    for n in $(seq 90 140); do
      [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb.log" 2>&1 &
      echo $! >"$run_dir/xvfb.pid"
      for _ in $(seq 100); do
        if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
          echo ":$n"
          exit 0
        fi
        kill -0 "$(cat "$run_dir/xvfb.pid")" 2>/dev/null || break
        sleep 0.1
      done
    done
    echo "xvfb: no display could be started (see $run_dir/xvfb.log)" >&2
    exit 1
    ;;
  stop)
    if [[ -f $run_dir/xvfb.pid ]]; then
      kill "$(cat "$run_dir/xvfb.pid")" 2>/dev/null || true
      rm -f "$run_dir/xvfb.pid"
    fi
    ;;
  *)
    echo "usage: xvfb.sh start|stop <run-dir>" >&2
    exit 2
    ;;
esac
