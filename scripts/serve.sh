#!/usr/bin/env bash
# Local HTTPS distribution server (nginx) for the demo and the end-to-end tests. Listens on
# 127.0.0.1 only; config, pid file, logs and temp folders all live in <run-dir>.
#
#   serve.sh start  <web-root> <port> <pki-dir> <run-dir> [<snippet>]  (<pki-dir> from pki.sh)
#   serve.sh stop   <run-dir>
#   serve.sh status <run-dir>                                (exit 0 running, 3 not running)
#
# <snippet>: an optional file of nginx directives included in the server block (a test may
# slow the transfer with limit_rate, for example).
set -euo pipefail

NGINX=${NGINX:-/usr/sbin/nginx}
WAIT_SECONDS=10

die() {
  echo "serve.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '5,7s/^#   /usage: /p' "$0" >&2
  exit 2
}

# The pid of the nginx master recorded in <run-dir>, when that process is still nginx.
running_pid() {
  local pid_file=$1/nginx.pid pid
  [[ -s $pid_file ]] || return 1
  pid=$(<"$pid_file")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # A stale pid file may name a process that reused the number.
  if [[ -r /proc/$pid/cmdline ]] && ! tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q nginx; then
    return 1
  fi
  echo "$pid"
}

port_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# nginx takes paths as quoted strings and expands '$' in some of them.
check_conf_path() {
  [[ $1 != *[\"\$\\]* && $1 != *$'\n'* ]] || die "path not usable in an nginx config: $1"
}

# Temp folders of every module compiled in, so nginx never falls back to /var/lib/nginx.
temp_path_lines() {
  local run_dir=$1 version module
  version=$("$NGINX" -V 2>&1)
  echo "  client_body_temp_path \"$run_dir/temp/client_body\";"
  for module in proxy fastcgi uwsgi scgi; do
    if [[ $version != *"--without-http_${module}_module"* ]]; then
      echo "  ${module}_temp_path \"$run_dir/temp/$module\";"
    fi
  done
}

write_config() {
  local web_root=$1 port=$2 pki_dir=$3 run_dir=$4 snippet=${5:-} user_line="" include_line=""
  [[ -n $snippet ]] && include_line="    include \"$snippet\";"
  # Workers of a root master would run as nobody and might not read the web root; a
  # loopback-only demo server may keep root's rights.
  (($(id -u) == 0)) && user_line="user root;"
  cat >"$run_dir/nginx.conf" <<CONF
# Written by serve.sh; rewritten at every start.
$user_line
worker_processes 1;
daemon on;
pid "$run_dir/nginx.pid";
lock_file "$run_dir/nginx.lock";
error_log "$run_dir/error.log" notice;

events {
  worker_connections 256;
}

http {
  access_log "$run_dir/access.log";
$(temp_path_lines "$run_dir")

  types {
    application/zip zip;
    application/json json;
    text/plain txt;
  }
  default_type application/octet-stream;
  sendfile on;
  server_tokens off;
  # The client judges package changes by these headers and the exact bytes: never re-encode.
  gzip off;
  etag on;

  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate "$pki_dir/localhost.pem";
    ssl_certificate_key "$pki_dir/localhost.key";
    ssl_protocols TLSv1.2 TLSv1.3;

    root "$web_root";
$include_line

    # Caches on the way (a CDN edge, a proxy) must ask again every time: a version answer
    # newer than the package an edge still holds would have players record the new number
    # beside the old package. ETag and Last-Modified keep each revalidation a 304.
    location ~ ^/mossgate/(app|launcher)-version\$ {
      types {}
      default_type application/json;
      add_header Cache-Control no-cache;
    }
    location ~ "^/mossgate/mg-app\\.zip(\\.([0-9A-F]{16}\\.)?minisig)?\$" {
      add_header Cache-Control no-cache;
    }
  }
}
CONF
}

start() {
  (($# == 4 || $# == 5)) || usage
  local web_root port=$2 pki_dir run_dir snippet="" pid i
  [[ -d $1 ]] || die "web root $1 is not a folder"
  [[ -d $3 ]] || die "PKI folder $3 is not a folder (make it with scripts/pki.sh)"
  if [[ ! $port =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
    die "bad port: $port"
  fi
  port=$((10#$port))
  [[ -x $NGINX ]] || die "$NGINX not found (install nginx-light)"
  web_root=$(cd "$1" && pwd -P)
  pki_dir=$(cd "$3" && pwd -P)
  mkdir -p "$4"
  run_dir=$(cd "$4" && pwd -P)
  for f in localhost.pem localhost.key; do
    [[ -r $pki_dir/$f ]] || die "$pki_dir/$f missing (make it with scripts/pki.sh)"
  done
  if (($# == 5)); then
    [[ -r $5 && -f $5 ]] || die "snippet $5 is not a readable file"
    snippet=$(cd "$(dirname "$5")" && pwd -P)/$(basename "$5")
  fi
  for p in "$web_root" "$pki_dir" "$run_dir" "$snippet"; do check_conf_path "$p"; done

  if pid=$(running_pid "$run_dir"); then
    die "already running from $run_dir (pid $pid); stop it first"
  fi
  rm -f "$run_dir/nginx.pid"
  if port_answers "$port"; then
    die "port $port on 127.0.0.1 is already taken"
  fi

  mkdir -p "$run_dir/temp"
  write_config "$web_root" "$port" "$pki_dir" "$run_dir" "$snippet"
  echo "$port" >"$run_dir/port"
  # -e: nginx opens its error log before reading the config; keep even that out of /var/log.
  if ! "$NGINX" -p "$run_dir" -c "$run_dir/nginx.conf" -e "$run_dir/error.log"; then
    die "nginx did not start (config and log in $run_dir)"
  fi
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    if port_answers "$port" && pid=$(running_pid "$run_dir"); then
      echo "serving $web_root at https://localhost:$port/ (pid $pid, run folder $run_dir)"
      return 0
    fi
    sleep 0.1
  done
  tail -n 5 "$run_dir/error.log" >&2 || true
  stop "$run_dir" >/dev/null 2>&1 || true
  die "nginx did not answer on port $port within ${WAIT_SECONDS} s"
}

stop() {
  (($# == 1)) || usage
  local run_dir=$1 pid i
  if ! pid=$(running_pid "$run_dir"); then
    echo "not running ($run_dir)"
    return 0
  fi
  kill -QUIT "$pid" # graceful: finish the requests in flight
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || {
      echo "stopped (pid $pid)"
      return 0
    }
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 30; i++)); do
    kill -0 "$pid" 2>/dev/null || {
      echo "stopped (pid $pid, after a forced shutdown)"
      return 0
    }
    sleep 0.1
  done
  die "nginx (pid $pid) did not stop"
}

status() {
  (($# == 1)) || usage
  local run_dir=$1 pid port="?"
  if pid=$(running_pid "$run_dir"); then
    [[ -s $run_dir/port ]] && port=$(<"$run_dir/port")
    echo "running (pid $pid, https://localhost:$port/)"
    return 0
  fi
  echo "not running ($run_dir)"
  return 3
}

(($# >= 1)) || usage
command=$1
shift
case $command in
  start) start "$@" ;;
  stop) stop "$@" ;;
  status) status "$@" ;;
  *) usage ;;
esac
