#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is needed, makes a throw-away
# certificate authority, publishes the demo application, serves it with nginx over HTTPS on
# localhost:8443, builds the bootstrapper to trust that authority and runs it twice: the first
# run installs and starts the application, the second takes the up-to-date shortcut.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/setup.sh
bash scripts/build-deps.sh linux

work=$top/build/demo-run
pki=$top/build/pki
www=$work/www
cache=$work/cache
mkdir -p "$work"

bash scripts/pki.sh "$pki"
cmake --preset demo >/dev/null
cmake --build --preset demo --target mossgate-bootstrap mossgate-publish
bootstrap=$top/build/demo/bootstrap/mossgate-bootstrap
publish=$top/build/demo/tools/publish/mossgate-publish

# A fresh start each time the demo runs: new cache, new web root.
rm -rf "$www" "$cache" "$work/app-src"
cp -r demo/app "$work/app-src"
echo "1.0.0" >"$work/app-src/version.txt"
"$publish" "$work/app-src" 1.0.0 "$www"

bash scripts/serve.sh start "$www" 8443 "$pki" "$work/nginx"
xvfb_pid=""
cleanup() {
  bash scripts/serve.sh stop "$work/nginx" || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Without a display the window goes to a virtual one and is photographed while it is open.
if [[ -z ${DISPLAY:-} ]]; then
  display=:77
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  screenshots=1
else
  screenshots=0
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
  "$bootstrap" &
  local pid=$!
  if ((screenshots)); then
    # The window closes a quarter second after success, so keep the last picture taken.
    while kill -0 "$pid" 2>/dev/null; do
      # A picture taken before the window appeared is all black: keep the previous one.
      if import -window root "$shot.tmp.png" 2>/dev/null &&
        [[ $(convert "$shot.tmp.png" -format '%[fx:maxima]' info: 2>/dev/null) != 0 ]]; then
        mv "$shot.tmp.png" "$shot"
      fi
      sleep 0.05
    done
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

run_bootstrapper first-run
run_bootstrapper second-run
echo "Done. The first run installed version 1.0.0 and started it; the second found it up to date."
