#!/usr/bin/env bash
# Throw-away certificate authority and a "localhost" server certificate signed by it, for the
# local demo server and the end-to-end tests. Existing files are kept.
#
#   pki.sh <dir>   ->  <dir>/ca.pem, ca.key, localhost.pem, localhost.key
set -euo pipefail

if (($# != 1)); then
  echo "usage: $(basename "$0") <dir>" >&2
  exit 2
fi
dir=$1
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
  openssl req -x509 -new -key "$tmp/ca.key" -out "$tmp/ca.pem" -days 3650 -sha256 \
    -subj "/CN=Mossgate throw-away CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  mv "$tmp/ca.key" ca.key
  mv "$tmp/ca.pem" ca.pem
  rm -f localhost.pem localhost.key # signed by a CA that is gone
fi

if [[ ! -s localhost.key || ! -s localhost.pem ]] ||
  ! openssl verify -CAfile ca.pem localhost.pem >/dev/null 2>&1; then
  new_key "$tmp/localhost.key"
  openssl req -new -key "$tmp/localhost.key" -out "$tmp/localhost.csr" -subj "/CN=localhost"
  cat >"$tmp/ext.cnf" <<'EXT'
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  openssl x509 -req -in "$tmp/localhost.csr" -CA ca.pem -CAkey ca.key \
    -set_serial "0x$(openssl rand -hex 16)" -days 825 -sha256 \
    -extfile "$tmp/ext.cnf" -out "$tmp/localhost.pem" 2>/dev/null
  mv "$tmp/localhost.key" localhost.key
  mv "$tmp/localhost.pem" localhost.pem
fi

chmod 600 ca.key localhost.key
chmod 644 ca.pem localhost.pem
echo "PKI ready in $(pwd -P): ca.pem, localhost.pem, localhost.key"
