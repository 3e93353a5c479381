#!/usr/bin/env bash
# Test PKI for local servers, made with the openssl command line into folder $1:
#   ca.pem, ca.key                 a private root
#   server.pem, server.key         a TLS server certificate for 127.0.0.1 issued by ca
#   rogue-ca.pem, rogue.pem/.key   a second root and a 127.0.0.1 server certificate of its own
#   tsa.pem, tsa.key               a timestamping certificate (critical EKU timeStamping) issued by ca
# Validity starts a day ago and lasts ten years, so the certificates never age in tests.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
days=3650
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

root() {  # name CN
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days \
    -subj "/C=TR/O=Tavrel Test/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
}
leaf() {  # name issuer CN extfile-content
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/C=TR/O=Tavrel Test/CN=$3"
  printf '%b' "$4" > "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" \
    -days $days -extfile "$1.ext"
  rm -f "$1.csr" "$1.ext"
}

root ca "Tavrel Test Root"
root rogue-ca "Unrelated Root"
leaf server ca "127.0.0.1" "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
leaf rogue rogue-ca "127.0.0.1" "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
leaf tsa ca "Tavrel Test TSA" "extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n"
