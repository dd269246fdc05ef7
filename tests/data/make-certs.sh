#!/bin/sh
# Regenerates the throw-away certificates of the network tests. The outputs are committed;
# run this only to replace them. Keys are unencrypted and valid for 100 years on purpose.
set -eu
cd "$(dirname "$0")"
days=36500
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_ca() {  # name, common name
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1-key.pem" -out "$1-cert.pem" -days "$days" -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}

make_leaf() {  # name, signing CA name, subjectAltName
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1-key.pem" -out "$tmp/$1.csr" -subj "/CN=$1"
    cat > "$tmp/$1.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$3
EXT
    openssl x509 -req -in "$tmp/$1.csr" -CA "$2-cert.pem" -CAkey "$2-key.pem" \
        -set_serial "0x$(openssl rand -hex 16)" -days "$days" -extfile "$tmp/$1.ext" \
        -out "$1-cert.pem"
}

make_ca test-ca "Mossgate Test CA"
make_ca other-ca "Unrelated Test CA"
make_leaf localhost test-ca "DNS:localhost,IP:127.0.0.1"
make_leaf other-localhost other-ca "DNS:localhost,IP:127.0.0.1"
make_leaf wrong-host test-ca "DNS:example.invalid"
