#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is needed, makes a throw-away
# certificate authority, publishes the demo application, serves it with nginx over HTTPS on
# localhost:8443, builds the bootstrapper to trust that authority and runs it twice: the first
# run installs and starts the application, the second takes the up-to-date shortcut.
#
#   bash scripts/demo.sh [--windows]
#
# --windows runs the Windows program instead, cross-built with MinGW-w64, under Wine (the
# build of the Windows tests, made for their loopback port and authority), with a small
# Windows launcher in the package, and photographs its window on each run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

windows=0
case ${1:-} in
  --windows) windows=1 ;;
  "") ;;
  *) echo "usage: demo.sh [--windows]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
bash scripts/build-deps.sh linux

work=$top/build/demo-run
pki=$top/build/pki
port=8443
# The demo preset's build trusts this authority, so it exists before the configure.
bash scripts/pki.sh "$pki"
www=$work/www
cache=$work/cache
mkdir -p "$work"

if ((windows)); then
  # The publisher is the Linux one (the vendor's side); the player's program is Windows'.
  cmake --preset demo >/dev/null
  cmake --build --preset demo --target mossgate-publish
  bash scripts/windows-test.sh --deps-only >/dev/null
  export MOSSGATE_WINDOWS_DEPS=$top/build/windows-deps/prefix
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target mossgate-bootstrap-e2e mossgate_e2e_app \
    mossgate_run_with_cache
  pki=$top/build/windows/e2e-pki
  port=$(<tests/e2e/port.txt)
  e2e=$top/build/windows/tests/e2e_windows
  export WINEPREFIX=$top/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -d $WINEPREFIX ]] || /usr/lib/wine/wine64 wineboot --init
  # Windows sees Linux paths under Z:; the cache is set inside Windows (see run_with_cache).
  winpath() { printf 'Z:%s' "${1//\//\\}"; }
  bootstrap=(/usr/lib/wine/wine64 "$e2e/mossgate_run_with_cache.exe" "$(winpath "$cache")"
    "$(winpath "$e2e/mossgate-bootstrap-e2e.exe")")
else
  cmake --preset demo >/dev/null
  cmake --build --preset demo --target mossgate-bootstrap mossgate-publish
  bootstrap=("$top/build/demo/bootstrap/mossgate-bootstrap")
fi
publish=$top/build/demo/tools/publish/mossgate-publish

# A fresh start each time the demo runs: new cache, new web root.
rm -rf "$www" "$cache" "$work/app-src"
if ((windows)); then
  mkdir -p "$work/app-src" "$cache"
  cp "$e2e/app/MossgateApp.exe" "$work/app-src/"
else
  cp -r demo/app "$work/app-src"
fi
echo "1.0.0" >"$work/app-src/version.txt"
"$publish" "$work/app-src" 1.0.0 "$www"

bash scripts/serve.sh start "$www" "$port" "$pki" "$work/nginx"
xvfb_started=0
cleanup() {
  bash scripts/serve.sh stop "$work/nginx" || true
  if ((windows)); then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  if ((xvfb_started)); then bash scripts/xvfb.sh stop "$work/xvfb"; fi
}
trap cleanup EXIT

# Without a display the window goes to a virtual one (the first free) and is photographed
# while it is open; the Windows demo photographs it on any display.
screenshots=$windows
if [[ -z ${DISPLAY:-} ]]; then
  DISPLAY=$(bash scripts/xvfb.sh start "$work/xvfb")
  export DISPLAY
  xvfb_started=1
  screenshots=1
fi

# The cache goes to a demo folder instead of the user's own.
export LOCALAPPDATA=$cache
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
launched=$cache/Mossgate/app/launched.txt

package_requests() {
  local count
  count=$(grep -c "/mossgate/mg-app.zip" "$work/nginx/access.log" 2>/dev/null) || true
  echo "${count:-0}"
}

run_bootstrapper() {
  local name=$1 shot=$work/$1.png before=0 requests_before
  [[ -f $launched ]] && before=$(wc -l <"$launched")
  requests_before=$(package_requests)
  echo
  echo "== $name: running the bootstrapper"
  "${bootstrap[@]}" &
  local pid=$!
  if ((screenshots)); then
    rm -f "$shot" "$work"/frame-*.xwd # a picture of an earlier demo is no picture of this run
    # The window closes a quarter second after success: grab frames as fast as the screen
    # gives them (xwd is quick; checking each frame is not) into a ring of four, and keep the
    # newest with a picture.
    local frames=0 frame
    while kill -0 "$pid" 2>/dev/null; do
      xwd -root -silent >"$work/frame-$((frames % 4)).xwd" 2>/dev/null && frames=$((frames + 1))
    done
    for ((frame = frames - 1; frame >= 0 && frame >= frames - 4; frame--)); do
      # A frame taken before the window appeared, or after it closed, is all black.
      if convert "xwd:$work/frame-$((frame % 4)).xwd" "$shot.tmp.png" 2>/dev/null &&
        [[ $(convert "$shot.tmp.png" -format '%[fx:maxima]' info: 2>/dev/null) != 0 ]]; then
        mv "$shot.tmp.png" "$shot"
        break
      fi
    done
    rm -f "$work"/frame-*.xwd
  fi
  local status=0
  wait "$pid" || status=$?
  rm -f "$shot.tmp.png"
  echo "bootstrapper exit status: $status"
  ((screenshots)) && [[ -f $shot ]] && echo "screenshot of the window: $shot"
  for _ in $(seq 100); do
    [[ -f $launched ]] && (($(wc -l <"$launched") > before)) && break
    sleep 0.1
  done
  echo "-- the application says (from $launched):"
  tail -n 1 "$launched" 2>/dev/null || echo "(the application did not start)"
  echo "-- requests for the package during this run: $(($(package_requests) - requests_before))" \
    "(a probe and a download when installing, none when up to date)"
  echo "-- install state ($cache/Mossgate/state.json):"
  cat "$cache/Mossgate/state.json" 2>/dev/null || echo "(none)"
  echo
}

if ((windows)); then
  # One Wine server for both runs, its services started before the first.
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
fi
run_bootstrapper first-run
run_bootstrapper second-run
echo "Done. The first run installed version 1.0.0 and started it; the second found it up to date."
