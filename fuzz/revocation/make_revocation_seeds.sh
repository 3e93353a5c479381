#!/bin/sh
# Makes the fixed certificates and the seed answers of the revocation fuzz target with OpenSSL.
# It writes corpus/ (the seeds), issuer.der, certificate.der and made-at into the output folder;
# revocation_fixture.hpp holds the last three (xxd -i), so seeds and fixture are remade together.
set -eu
out=${1:?output folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 36500 \
  -subj "/CN=Fuzz Revocation CA" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -subj "/CN=Fuzz Leaf" -out leaf.csr 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout resp.key -subj "/CN=Fuzz Responder" -out resp.csr 2>/dev/null
printf 'extendedKeyUsage=OCSPSigning\n' > resp.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x1002 -days 36500 -out leaf.pem 2>/dev/null
openssl x509 -req -in resp.csr -CA ca.pem -CAkey ca.key -set_serial 0x2001 -days 36500 -extfile resp.ext -out resp.pem 2>/dev/null
printf 'R\t491231235959Z\t240101000000Z\t1002\tunknown\t/CN=Fuzz Leaf\n' > index.txt
openssl ocsp -issuer ca.pem -cert leaf.pem -no_nonce -reqout req.der
mkdir -p "$out/corpus"
openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -reqin req.der -respout "$out/corpus/ocsp-ca.der" >/dev/null 2>&1
openssl ocsp -index index.txt -CA ca.pem -rsigner resp.pem -rkey resp.key -reqin req.der -respout "$out/corpus/ocsp-delegated.der" >/dev/null 2>&1
# Current for a day by its next update, so that later moments reach the out-of-date rule.
openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -ndays 1 -reqin req.der -respout "$out/corpus/ocsp-next-update.der" >/dev/null 2>&1
printf '\060\003\012\001\003' > "$out/corpus/ocsp-trylater.der"
cat > ca.cnf <<CNF
[ca]
default_ca = fuzz
[fuzz]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 36500
CNF
echo 01 > crlnumber
openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out "$out/corpus/crl-listed.der"
: > index.txt
openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out empty.pem 2>/dev/null
openssl crl -in empty.pem -outform DER -out "$out/corpus/crl-empty.der"
openssl x509 -in ca.pem -outform DER -out "$out/issuer.der"
openssl x509 -in leaf.pem -outform DER -out "$out/certificate.der"
date -u +%s > "$out/made-at"
