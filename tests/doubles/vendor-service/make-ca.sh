#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 and localhost signed by it, for foldmix-vendor-service:
#   make-ca.sh DIR   ->  DIR/ca.pem DIR/ca.key DIR/server.pem DIR/server.key
# Files that are still good (the server certificate matches its key, chains to
# the CA and is valid for another day) are left as they are.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"

still_good() {
  [[ -s ca.pem && -s ca.key && -s server.pem && -s server.key ]] || return 1
  openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 || return 1
  openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1 || return 1
  [[ $(openssl x509 -in server.pem -noout -pubkey) == $(openssl pkey -in server.key -pubout) ]]
}

if still_good; then
  echo "make-ca: $dir already holds a valid CA and server certificate"
  exit 0
fi

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ca.key" 2>/dev/null
openssl req -x509 -new -key "$work/ca.key" -sha256 -days 3650 -subj "/CN=Foldmix Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" \
  -out "$work/ca.pem"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key" 2>/dev/null
openssl req -new -key "$work/server.key" -subj "/CN=127.0.0.1" -out "$work/server.csr"
cat >"$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
authorityKeyIdentifier=keyid:always
subjectKeyIdentifier=hash
EXT
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
  -days 825 -sha256 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# Certificates are public; keys stay private to the owner.
chmod 644 "$work/ca.pem" "$work/server.pem"
mv -f "$work/ca.key" "$work/ca.pem" "$work/server.key" "$work/server.pem" .
echo "make-ca: wrote ca.pem, ca.key, server.pem and server.key in $dir"
