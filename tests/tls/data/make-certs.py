"""The odd certificate fixtures, then CertFixtures.h over every .der file here."""
import datetime
import glob
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

NOT_BEFORE = datetime.datetime(2020, 1, 1)
NOT_AFTER = datetime.datetime(2099, 12, 31)
KEY = ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Nimbus Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def usage(**bits):
    names = ["digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
             "key_agreement", "key_cert_sign", "crl_sign", "encipher_only", "decipher_only"]
    args = {n: bits.get(n, False) for n in names}
    return x509.KeyUsage(**args)


def issue(file, subject, issuer, public_key, signer, digest, extensions, not_before=NOT_BEFORE,
          not_after=NOT_AFTER, **sign_args):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(public_key).serial_number(x509.random_serial_number())
         .not_valid_before(not_before).not_valid_after(not_after))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    cert = b.sign(signer, digest, **sign_args)
    with open(file, "wb") as f:
        f.write(cert.public_bytes(Encoding.DER))
    return cert


def make(file, cn, extensions):
    issue(file, name(cn), name(cn), KEY.public_key(), KEY, hashes.SHA256(), extensions)


def san(*names):
    out = []
    for n in names:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            out.append(x509.DNSName(n))
    return x509.SubjectAlternativeName(out)


CA = (x509.BasicConstraints(ca=True, path_length=None), True)
make("names.der", "names", [(san("A.Example.Test", "*.b.c", "*.c", "*.b..c", "*.b.c.", "f*.b.c", "a.b.c",
                                 "10.0.0.1", "::ffff:192.0.2.1"), False)])
make("cn-only.der", "cn.example.test", [])
make("ip-with-mask.der", "mask", [(x509.SubjectAlternativeName([
    x509.IPAddress(ipaddress.ip_network("192.0.2.0/24")), x509.IPAddress(ipaddress.ip_address("192.0.2.1"))]),
    False)])
make("ca-pathlen0.der", "pathlen0", [(x509.BasicConstraints(ca=True, path_length=0), True),
                                     (usage(key_cert_sign=True, crl_sign=True), True)])
make("ca-no-certsign.der", "nocertsign", [CA, (usage(digital_signature=True), True)])
make("ca-client-only.der", "clientonly", [CA, (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False)])
make("ca-not-ca.der", "notca", [(x509.BasicConstraints(ca=False, path_length=None), True)])
make("ca-name-constraints.der", "nc", [CA, (x509.NameConstraints(
    permitted_subtrees=[x509.DNSName("example.test")], excluded_subtrees=None), True)])
make("ca-nc-noncritical.der", "ncsoft", [CA, (x509.NameConstraints(
    permitted_subtrees=[x509.DNSName("example.test")], excluded_subtrees=None), False)])
make("ca-unknown-critical.der", "unknown", [CA, (x509.UnrecognizedExtension(
    x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00"), True)])
make("ca-policies-critical.der", "policies", [CA, (x509.CertificatePolicies([
    x509.PolicyInformation(x509.ObjectIdentifier("2.5.29.32.0"), None)]), True)])
make("leaf-certsign-only.der", "certsign", [(usage(key_cert_sign=True), True), (san("x.test"), False)])
make("leaf-client-only.der", "client", [(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False),
                                        (san("x.test"), False)])
make("leaf-any-eku.der", "anyeku", [(x509.ExtendedKeyUsage([x509.ObjectIdentifier("2.5.29.37.0")]), False),
                                    (san("x.test"), False)])

# Signature algorithms: self-signed, hash and curve chosen independently; RSA-PSS is
# refused (the SHA-1 ones come from make-certs.sh).
def self_signed(file, key, digest, **sign_args):
    n = name(file[:-4])
    issue(file, n, n, key.public_key(), key, digest, [], **sign_args)


RSA = rsa.generate_private_key(public_exponent=65537, key_size=2048)
self_signed("sig-p256-sha512.der", KEY, hashes.SHA512())
self_signed("sig-p384-sha256.der", ec.generate_private_key(ec.SECP384R1()), hashes.SHA256())
self_signed("sig-p521-sha512.der", ec.generate_private_key(ec.SECP521R1()), hashes.SHA512())
self_signed("sig-rsa-sha384.der", RSA, hashes.SHA384())
self_signed("sig-rsa-sha512.der", RSA, hashes.SHA512())
self_signed("sig-rsa-pss.der", RSA, hashes.SHA256(),
            rsa_padding=padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32))

# Chains: a P-256 root, an RSA intermediate allowed no CA below it, a P-384 server leaf; and one of
# Ed25519 throughout. The leaf with a PrintableString issuer name is signed by the right key but names
# its issuer in another string type.
CHAIN_USAGE = [(x509.BasicConstraints(ca=False, path_length=None), True),
               (usage(digital_signature=True), True),
               (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)]


def ca_usage(path_length):
    return [(x509.BasicConstraints(ca=True, path_length=path_length), True),
            (usage(key_cert_sign=True, crl_sign=True), True)]


def chain(prefix, root_key, int_key, leaf_key, host, digest):
    root = name(prefix + " Root")
    inter = name(prefix + " Intermediate")
    issue(prefix + "-root.der", root, root, root_key.public_key(), root_key, digest, ca_usage(None))
    issue(prefix + "-int.der", inter, root, int_key.public_key(), root_key, digest, ca_usage(0))
    issue(prefix + "-leaf.der", name(host), inter, leaf_key.public_key(), int_key, digest,
          CHAIN_USAGE + [(san(host), False)])
    return inter


LEAF_KEY = ec.generate_private_key(ec.SECP384R1())
chain("chain", ec.generate_private_key(ec.SECP256R1()), RSA, LEAF_KEY, "chain.example.test", hashes.SHA256())
printable = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Nimbus Test"),
                       x509.NameAttribute(NameOID.COMMON_NAME, "chain Intermediate",
                                          _type=x509.name._ASN1Type.PrintableString)])
issue("chain-leaf-printable.der", name("chain.example.test"), printable, LEAF_KEY.public_key(), RSA,
      hashes.SHA256(), CHAIN_USAGE + [(san("chain.example.test"), False)])
chain("edchain", ed25519.Ed25519PrivateKey.generate(), ed25519.Ed25519PrivateKey.generate(),
      ed25519.Ed25519PrivateKey.generate(), "ed.example.test", None)

with open("CertFixtures.h", "w") as out:
    out.write("// Generated by make-certs.sh from the .der files beside it; do not edit.\n#pragma once\n\n")
    out.write("struct NCertFixture {\n  const char* name;\n  const unsigned char* der;\n  int length;\n};\n\n")
    entries = []
    for path in sorted(glob.glob("*.der")):
        stem = os.path.splitext(path)[0]
        ident = "k" + "".join(p.capitalize() for p in stem.replace("-", "_").split("_"))
        data = open(path, "rb").read()
        rows = [", ".join("0x%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]
        out.write("static const unsigned char %s[] = {\n    %s};\n" % (ident, ",\n    ".join(rows)))
        entries.append('    {"%s", %s, %d},\n' % (stem, ident, len(data)))
    out.write("\nstatic const NCertFixture kCertFixtures[] = {\n%s};\n" % "".join(entries))
    out.write("\n// The fixture made from <name>.der; null when there is none.\n"
              "inline const NCertFixture* FindCertFixture(const char* name) {\n"
              "  for (const NCertFixture& f : kCertFixtures)\n"
              "    if (__builtin_strcmp(f.name, name) == 0) return &f;\n"
              "  return nullptr;\n}\n")
