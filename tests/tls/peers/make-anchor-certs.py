"""Trust anchors and server leaves for the anchor tests, made in the current folder: for each case a root
(anchor-<case>-ca.pem) that the client trusts and the server leaves out of what it sends, and a leaf for
"localhost" issued by it (anchor-<case>.pem, .key). Each root or leaf is wrong in one way, or right."""
import datetime
import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
CA = (x509.BasicConstraints(ca=True, path_length=None), True)
CERT_SIGN = (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
UNKNOWN = (x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00"), True)
LOCALHOST = x509.SubjectAlternativeName([x509.DNSName("localhost")])
# Stands in for a second subjectAltName until the bytes are patched: the builder takes each OID once.
PLACEHOLDER = x509.ObjectIdentifier("2.5.29.99")


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Nimbus Anchors"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def build(subject, issuer, key, extensions, not_before=NOW - DAY, not_after=NOW + 2 * DAY):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
         .serial_number(x509.random_serial_number()).not_valid_before(not_before).not_valid_after(not_after))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    return b


def der(tag, content):
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


def sign_with_second_san(builder, ca_key):
    """The certificate with the placeholder's OID turned into subjectAltName's, signed again."""
    tbs = builder.sign(ca_key, hashes.SHA256()).tbs_certificate_bytes
    tbs = tbs.replace(b"\x06\x03\x55\x1d\x63", b"\x06\x03\x55\x1d\x11")
    signature = ca_key.sign(tbs, ec.ECDSA(hashes.SHA256()))
    algorithm = bytes.fromhex("300a06082a8648ce3d040302")
    return x509.load_der_x509_certificate(der(0x30, tbs + algorithm + der(0x03, b"\x00" + signature)))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make(case, root_extensions, leaf_extensions=None, root_not_after=NOW + 2 * DAY, second_san=None):
    ca_key = ec.generate_private_key(ec.SECP256R1())
    root_name = name("Anchor Root " + case)
    root = build(root_name, root_name, ca_key, root_extensions, not_after=root_not_after,
                 not_before=min(NOW - DAY, root_not_after - DAY)).sign(ca_key, hashes.SHA256())
    key = ec.generate_private_key(ec.SECP256R1())
    extensions = leaf_extensions or [(LOCALHOST, False)]
    extensions = [(x509.BasicConstraints(ca=False, path_length=None), True),
                  (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)] + extensions
    if second_san:
        extensions.append((x509.UnrecognizedExtension(PLACEHOLDER, second_san.public_bytes()), False))
    builder = build(name("localhost"), root_name, key, extensions)
    leaf = sign_with_second_san(builder, ca_key) if second_san else builder.sign(ca_key, hashes.SHA256())
    write("anchor-%s-ca.pem" % case, root.public_bytes(serialization.Encoding.PEM))
    write("anchor-%s.pem" % case, leaf.public_bytes(serialization.Encoding.PEM))
    write("anchor-%s.key" % case, key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))


def constraints(permitted=None, excluded=None):
    return (x509.NameConstraints(permitted_subtrees=permitted, excluded_subtrees=excluded), True)


make("good", [CA, CERT_SIGN])
make("expired", [CA, CERT_SIGN], root_not_after=NOW - DAY)
make("noca", [CERT_SIGN])
make("critical", [CA, CERT_SIGN, UNKNOWN])
make("excluded", [CA, CERT_SIGN, constraints(excluded=[x509.DNSName("localhost")])])
make("permitted", [CA, CERT_SIGN, constraints(permitted=[x509.DNSName("localhost")])])
make("dnsip", [CA, CERT_SIGN], [(x509.SubjectAlternativeName([x509.DNSName("127.0.0.1")]), False)])
make("ipaddr", [CA, CERT_SIGN], [(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)])
make("twosan", [CA, CERT_SIGN], second_san=x509.SubjectAlternativeName([x509.DNSName("other.test")]))
