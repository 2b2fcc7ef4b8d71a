#!/bin/sh
# Certificates and keys for the TLS interop tests, made fresh in the folder given as $1: a root CA
# (RSA-2048), a server leaf per key type issued by it for "localhost" and 127.0.0.1, and client
# certificates, and the anchor cases of make-anchor-certs.py. Nothing here is kept in the repository:
# every run makes new keys. Further arguments name the only leaves to make (as the benchmark does;
# "anchors" for the anchor cases); without them all are made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
shift
only=" $* "
cd "$out"
subj() { echo "/O=Nimbus Interop/CN=$1"; }
# The root's name is new every run as its key is: tests may trust one run's root system-wide while
# another program runs, and a chain engine that looks issuers up by name must not find the other.
run=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "$(subj "Interop Root $run")" -days 2 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem 2>/dev/null
cat > leaf.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
leaf() {  # name, then the -newkey arguments
  name=$1
  shift
  if [ "$only" != "  " ] && [ "${only#* $name }" = "$only" ]; then return 0; fi
  openssl req -new "$@" -nodes -keyout "$name.key" -subj "$(subj localhost)" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext \
    -out "$name.pem" 2>/dev/null
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
  openssl pkey -in "$name.key" -pubout -outform DER 2>/dev/null | openssl dgst -sha256 -binary | base64 > "$name.pin"
}
leaf rsa2048 -newkey rsa:2048
leaf rsa4096 -newkey rsa:4096
leaf rsa1024 -newkey rsa:1024
leaf p256 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1
leaf p384 -newkey ec -pkeyopt ec_paramgen_curve:secp384r1
leaf p521 -newkey ec -pkeyopt ec_paramgen_curve:secp521r1
leaf ed25519 -newkey ed25519
# Raw key material of the client identities, as hex lines the tests read.
for k in p256 p384 ed25519 rsa2048; do
  [ -f "$k.key" ] || continue
  openssl pkey -in "$k.key" -text -noout > "$k.keytext" 2>/dev/null
done
# Stapled OCSP responses about the p256 leaf: good, revoked and unknown signed by the root, a stale one
# (made three days back, when faketime is installed) and one signed by an unrelated responder.
if [ -f p256.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key \
    -subj "$(subj 'Other Responder')" -days 2 -out other.pem 2>/dev/null
  serial=$(openssl x509 -in p256.pem -noout -serial | cut -d= -f2)
  subject=$(openssl x509 -in p256.pem -noout -subject -nameopt compat | sed 's/^subject=//')
  expires=$(date -u -d '+2 days' +%y%m%d%H%M%SZ)
  revoked=$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)
  printf 'V\t%s\t\t%s\tunknown\t%s\n' "$expires" "$serial" "$subject" > ocsp-good.idx
  printf 'R\t%s\t%s\t%s\tunknown\t%s\n' "$expires" "$revoked" "$serial" "$subject" > ocsp-revoked.idx
  : > ocsp-unknown.idx
  openssl ocsp -issuer ca.pem -cert p256.pem -no_nonce -reqout ocsp-req.der 2>/dev/null
  respond() {  # name, index, signer, then a command prefix
    name=$1 index=$2 signer=$3
    shift 3
    "$@" openssl ocsp -index "$index" -CA ca.pem -rsigner "$signer.pem" -rkey "$signer.key" -reqin ocsp-req.der \
      -respout "ocsp-$name.der" -ndays 1 >/dev/null 2>&1
  }
  respond good ocsp-good.idx ca
  respond revoked ocsp-revoked.idx ca
  respond unknown ocsp-unknown.idx ca
  respond wrong ocsp-good.idx other
  if command -v faketime >/dev/null; then respond stale ocsp-good.idx ca faketime -f -3d; fi
fi
# Anchors the server leaves out, each root or leaf wrong in one way (python3-cryptography).
if [ "$only" = "  " ] || [ "${only#* anchors }" != "$only" ]; then python3 "$here/make-anchor-certs.py"; fi
touch done
