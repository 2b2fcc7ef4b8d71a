// Builds DER by hand for the certificate tests: elements in their shortest length form, and certificates
// assembled from named parts so one part can be changed at a time. Signatures are not real: the readers
// under test only locate them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Oid(const Bytes& content) { return Tlv(0x06, content); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kOidEcdsaSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kOidEd25519 = {0x2B, 0x65, 0x70};
const Bytes kOidEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kOidP256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kOidRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kNull = {0x05, 0x00};

inline Bytes NameCn(const std::string& cn) {
  return Seq({Tlv(0x31, Seq({Oid({0x55, 0x04, 0x03}), Tlv(0x0C, Text(cn))}))});
}

inline Bytes Ed25519Spki(uint8_t fill) {
  Bytes bits(33, fill);
  bits[0] = 0;
  return Seq({Seq({Oid(kOidEd25519)}), Tlv(0x03, bits)});
}

inline Bytes P256Spki(uint8_t form, size_t pointBytes = 64) {
  Bytes bits(2 + pointBytes, 0x11);
  bits[0] = 0;
  bits[1] = form;
  return Seq({Seq({Oid(kOidEcPublicKey), Oid(kOidP256)}), Tlv(0x03, bits)});
}

// RSA key whose modulus is `bytes` bytes with the given top byte, encoded with a leading 0x00 when its
// top bit is set.
inline Bytes RsaSpki(size_t bytes, uint8_t top, bool withNull = true) {
  Bytes modulus(bytes, 0xC5);
  modulus[0] = top;
  if (top & 0x80) modulus.insert(modulus.begin(), 0);
  Bytes key = Seq({Tlv(0x02, modulus), Tlv(0x02, {0x01, 0x00, 0x01})});
  key.insert(key.begin(), 0);
  Bytes alg = withNull ? Seq({Oid(kOidRsa), kNull}) : Seq({Oid(kOidRsa)});
  return Seq({alg, Tlv(0x03, key)});
}

struct CertParts {
  bool version = true;
  Bytes innerAlg = Seq({Oid(kOidEcdsaSha256)});
  Bytes outerAlg = Seq({Oid(kOidEcdsaSha256)});
  Bytes issuer = NameCn("issuer");
  Bytes validity = Seq({Tlv(0x17, Text("200101000000Z")), Tlv(0x18, Text("20991231000000Z"))});
  Bytes subject = NameCn("subject");
  Bytes spki = Ed25519Spki(0x42);
  Bytes extensions;  // the Extensions SEQUENCE, or empty for none
  Bytes signatureBits = {0x00, 0x01, 0x02, 0x03};
};

inline Bytes MakeCert(const CertParts& p) {
  Bytes tbs = Cat({p.version ? Tlv(0xA0, Tlv(0x02, {0x02})) : Bytes(), Tlv(0x02, {0x01, 0x23}), p.innerAlg,
                   p.issuer, p.validity, p.subject, p.spki, p.extensions.empty() ? Bytes() : Tlv(0xA3, p.extensions)});
  return Seq({Tlv(0x30, tbs), p.outerAlg, Tlv(0x03, p.signatureBits)});
}

inline Bytes Extension(const Bytes& oid, bool critical, const Bytes& value) {
  return Seq({Oid(oid), critical ? Bytes{0x01, 0x01, 0xFF} : Bytes(), Tlv(0x04, value)});
}

inline Bytes SanExtension(std::initializer_list<Bytes> names) { return Extension({0x55, 0x1D, 0x11}, false, Tlv(0x30, Cat(names))); }
