#!/bin/sh
# Regenerates the certificate fixtures of the tls tests: small DER certificates (validity runs to 2099)
# and CertFixtures.h, which carries the same bytes into the test programs so they need no files at run
# time (the Windows tests run under Wine). The plain ones come from openssl req/x509, the odd ones
# (wildcards, address names, name constraints, unknown critical extensions, path lengths, key usages)
# from python3-cryptography. Keys are thrown away; every run gives new keys and serials.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
subj() { echo "/O=Nimbus Test/CN=$1"; }

# A root and a P-256 server leaf issued by it, with DNS, wildcard and address names.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -subj "$(subj 'Test Root')" -days 27000 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -outform DER -out ca-rsa2048.der 2>/dev/null
openssl x509 -inform DER -in ca-rsa2048.der -out "$tmp/ca.pem"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/leaf.key" \
  -subj "$(subj www.example.test)" -out "$tmp/leaf.csr" 2>/dev/null
cat > "$tmp/leaf.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:www.example.test,DNS:*.wild.example.test,IP:192.0.2.1,IP:2001:db8::1,DNS:192.0.2.7
EXT
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -days 27000 \
  -extfile "$tmp/leaf.ext" -outform DER -out leaf-p256.der 2>/dev/null

# One self-signed certificate per key form.
self() {  # name, then -newkey arguments
  name=$1
  shift
  openssl req -x509 "$@" -nodes -keyout "$tmp/$name.key" -subj "$(subj "$name")" -days 27000 \
    -outform DER -out "$name.der" 2>/dev/null
}
self ed25519 -newkey ed25519
self p384 -newkey ec -pkeyopt ec_paramgen_curve:secp384r1
self p521 -newkey ec -pkeyopt ec_paramgen_curve:secp521r1
self rsa4096 -newkey rsa:4096
self rsa1024 -newkey rsa:1024
# SHA-1 signatures, which no check accepts.
self sig-rsa-sha1 -newkey rsa:2048 -sha1
self sig-ecdsa-sha1 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -sha1

python3 make-certs.py
