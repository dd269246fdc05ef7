#!/usr/bin/env bash
# Local HTTPS distribution server (nginx) for the demo and the end-to-end tests. Listens on
# 127.0.0.1 only; config, pid file, logs and temp folders all live in <run-dir>.
#
#   serve.sh start  [--host <name>] <web-root> <port> <pki-dir> <run-dir> [<snippet>]
#   serve.sh stop   <run-dir>
#   serve.sh status <run-dir>                                (exit 0 running, 3 not running)
#
# <pki-dir> from `pki.sh <dir> [<name>]`: its <name>.pem and <name>.key are served, as the
# server_name <name> (localhost unless --host is given). The configuration is
# scripts/nginx-mossgate.conf with its "# site" lines replaced.
# <snippet>: an optional file of nginx directives included in the server block (a test may
# slow the transfer with limit_rate, for example).
set -euo pipefail

NGINX=${NGINX:-/usr/sbin/nginx}
TEMPLATE=$(cd "$(dirname "$0")" && pwd -P)/nginx-mossgate.conf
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

# The shipped configuration with its "# site" lines replaced by this server's: the headers and
# the served names stay the ones a vendor's server is given.
write_config() {
  local web_root=$1 port=$2 pki_dir=$3 run_dir=$4 host=$5 snippet=${6:-} line
  local main_lines http_lines server_lines
  main_lines=$(main_site_lines "$run_dir")
  http_lines=$(temp_path_lines "$run_dir")
  http_lines="  access_log \"$run_dir/access.log\";"$'\n'$http_lines
  server_lines="    listen 127.0.0.1:$port ssl;
    server_name $host;
    ssl_certificate \"$pki_dir/$host.pem\";
    ssl_certificate_key \"$pki_dir/$host.key\";
    root \"$web_root\";"
  [[ -n $snippet ]] && server_lines+=$'\n'"    include \"$snippet\";"
  {
    echo "# Written by serve.sh from $TEMPLATE; rewritten at every start."
    echo "$main_lines"
    while IFS= read -r line; do
      [[ $line == *"# site" ]] && continue
      printf '%s\n' "$line"
      case $line in
        "http {") echo "$http_lines" ;;
        "  server {") echo "$server_lines" ;;
      esac
    done <"$TEMPLATE"
  } >"$run_dir/nginx.conf"
}

main_site_lines() {
  local run_dir=$1
  # Workers of a root master would run as nobody and might not read the web root; a
  # loopback-only demo server may keep root's rights.
  (($(id -u) == 0)) && echo "user root;"
  echo "worker_processes 1;"
  echo "daemon on;"
  echo "pid \"$run_dir/nginx.pid\";"
  echo "lock_file \"$run_dir/nginx.lock\";"
  echo "error_log \"$run_dir/error.log\" notice;"
}

start() {
  local host=localhost
  if [[ ${1:-} == --host ]]; then
    (($# >= 2)) || usage
    host=$2
    shift 2
  fi
  (($# == 4 || $# == 5)) || usage
  local web_root port=$2 pki_dir run_dir snippet="" pid i
  [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || die "bad host name: $host"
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
  for f in "$host.pem" "$host.key"; do
    [[ -r $pki_dir/$f ]] || die "$pki_dir/$f missing (make it with scripts/pki.sh $pki_dir $host)"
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
  [[ -r $TEMPLATE ]] || die "$TEMPLATE missing"
  write_config "$web_root" "$port" "$pki_dir" "$run_dir" "$host" "$snippet"
  echo "$port" >"$run_dir/port"
  echo "$host" >"$run_dir/host"
  # -e: nginx opens its error log before reading the config; keep even that out of /var/log.
  if ! "$NGINX" -p "$run_dir" -c "$run_dir/nginx.conf" -e "$run_dir/error.log"; then
    die "nginx did not start (config and log in $run_dir)"
  fi
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    if port_answers "$port" && pid=$(running_pid "$run_dir"); then
      echo "serving $web_root at https://$host:$port/ (pid $pid, run folder $run_dir)"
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
  local run_dir=$1 pid port="?" host=localhost
  if pid=$(running_pid "$run_dir"); then
    [[ -s $run_dir/port ]] && port=$(<"$run_dir/port")
    [[ -s $run_dir/host ]] && host=$(<"$run_dir/host")
    echo "running (pid $pid, https://$host:$port/)"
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
