#!/usr/bin/env bash
# A certificate authority and a server certificate signed by it, for the local demo server,
# the end-to-end tests, or a vendor's first private authority. Existing files are kept.
#
#   pki.sh <dir> [<host> [<days>]]  ->  <dir>/ca.pem, ca.key, <host>.pem, <host>.key
#
# <host>: the server's name (a DNS name or an IPv4 address; default localhost, which also
# covers 127.0.0.1). <days>: the server certificate's lifetime (default 397). The authority
# lasts 3650 days: every bootstrapper has it built in, so a new one needs a new bootstrapper
# build in players' hands, while a server certificate is renewed on the server alone (delete
# <host>.pem and run this again).
set -euo pipefail

CA_DAYS=3650

if (($# < 1 || $# > 3)); then
  echo "usage: $(basename "$0") <dir> [<host> [<days>]]" >&2
  exit 2
fi
dir=$1
host=${2:-localhost}
days=${3:-397}
if [[ ! $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ || $host == *..* ]]; then
  echo "pki.sh: \"$host\" is not a host name or an IPv4 address" >&2
  exit 2
fi
if [[ ! $days =~ ^[1-9][0-9]{0,4}$ ]]; then
  echo "pki.sh: the lifetime \"$days\" is not a number of days" >&2
  exit 2
fi
mkdir -p "$dir"
cd "$dir"

# Tests may run this concurrently for the same folder.
exec 9>.pki.lock
flock 9

umask 077
tmp=$(mktemp -d .pki.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

if [[ ! -s ca.key || ! -s ca.pem ]]; then
  new_key "$tmp/ca.key"
  openssl req -x509 -new -key "$tmp/ca.key" -out "$tmp/ca.pem" -days "$CA_DAYS" -sha256 \
    -subj "/CN=Mossgate throw-away CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  mv "$tmp/ca.key" ca.key
  mv "$tmp/ca.pem" ca.pem
  # Every server certificate here was signed by the authority that is gone.
  for old in *.pem; do
    if [[ $old != ca.pem && -f ${old%.pem}.key ]]; then
      rm -f "$old" "${old%.pem}.key"
    fi
  done
fi

if [[ ! -s $host.key || ! -s $host.pem ]] ||
  ! openssl verify -CAfile ca.pem "$host.pem" >/dev/null 2>&1; then
  # A certificate that outlives its authority stops being trusted with it.
  if ! openssl x509 -noout -checkend $((days * 86400)) -in ca.pem >/dev/null; then
    echo "pki.sh: a certificate for $days days would outlive the authority" \
      "($(openssl x509 -noout -enddate -in ca.pem)); give fewer days or a new authority" >&2
    exit 1
  fi
  if [[ $host == localhost ]]; then
    names="DNS:localhost,IP:127.0.0.1"
  elif [[ $host =~ ^[0-9.]+$ ]]; then
    names="IP:$host"
  else
    names="DNS:$host"
  fi
  new_key "$tmp/server.key"
  openssl req -new -key "$tmp/server.key" -out "$tmp/server.csr" -subj "/CN=$host"
  cat >"$tmp/ext.cnf" <<EXT
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $names
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  openssl x509 -req -in "$tmp/server.csr" -CA ca.pem -CAkey ca.key \
    -set_serial "0x$(openssl rand -hex 16)" -days "$days" -sha256 \
    -extfile "$tmp/ext.cnf" -out "$tmp/server.pem" 2>/dev/null
  mv "$tmp/server.key" "$host.key"
  mv "$tmp/server.pem" "$host.pem"
fi

chmod 600 ca.key "$host.key"
chmod 644 ca.pem "$host.pem"
echo "PKI ready in $(pwd -P): ca.pem, $host.pem, $host.key"
