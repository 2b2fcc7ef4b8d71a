// Real certificates made in the test itself: Ed25519 keys from fixed seeds, names of one common name, and
// the extensions a case needs, signed by the issuer's key so the whole chain check runs over them. The
// chains of a case differ in one certificate, which the other helpers of DerBuild.h shape.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "crypto/NEd25519.h"
#include "tls/DerBuild.h"

struct ForgeKey {
  uint8_t pair[64];  // seed, then the public key
};

inline ForgeKey ForgeKeyFrom(uint8_t fill) {
  ForgeKey k;
  memset(k.pair, fill, 32);
  Ed25519PublicFromSeed(k.pair, k.pair + 32);
  return k;
}

inline Bytes ForgeSpki(const ForgeKey& k) {
  Bytes bits(1, 0);
  bits.insert(bits.end(), k.pair + 32, k.pair + 64);
  return Seq({Seq({Oid(kOidEd25519)}), Tlv(0x03, bits)});
}

struct ForgeCert {
  std::string subject;
  std::string issuer;
  const ForgeKey* key = nullptr;     // the subject's
  const ForgeKey* signer = nullptr;  // the issuer's
  std::string notBefore = "200101000000Z";  // UTCTime
  std::string notAfter = "20991231000000Z";  // GeneralizedTime
  std::vector<Bytes> extensions;
};

inline Bytes Forge(const ForgeCert& c) {
  static uint8_t serial = 0;
  Bytes alg = Seq({Oid(kOidEd25519)});
  // UTCTime for two-digit years, GeneralizedTime for four.
  auto time = [](const std::string& t) { return Tlv(t.size() == 13 ? 0x17 : 0x18, Text(t)); };
  Bytes validity = Seq({time(c.notBefore), time(c.notAfter)});
  Bytes exts;
  for (const Bytes& e : c.extensions) exts.insert(exts.end(), e.begin(), e.end());
  Bytes tbs = Seq({Tlv(0xA0, Tlv(0x02, {0x02})), Tlv(0x02, {0x01, ++serial}), alg, NameCn(c.issuer), validity,
                   NameCn(c.subject), ForgeSpki(*c.key), c.extensions.empty() ? Bytes() : Tlv(0xA3, Tlv(0x30, exts))});
  uint8_t signature[64];
  Ed25519Sign(c.signer->pair, tbs.data(), static_cast<i32>(tbs.size()), kEd25519Pure, nullptr, 0, signature);
  Bytes bits(1, 0);
  bits.insert(bits.end(), signature, signature + 64);
  return Seq({tbs, alg, Tlv(0x03, bits)});
}

const Bytes kOidBasicConstraints = {0x55, 0x1D, 0x13};
const Bytes kOidKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kOidExtKeyUsage = {0x55, 0x1D, 0x25};
const Bytes kOidNameConstraints = {0x55, 0x1D, 0x1E};

// cA TRUE, with a path length when one is given.
inline Bytes CaExtension(int pathLength = -1) {
  Bytes ca = {0x01, 0x01, 0xFF};
  return Extension(kOidBasicConstraints, true,
                   pathLength < 0 ? Seq({ca}) : Seq({ca, Tlv(0x02, {static_cast<uint8_t>(pathLength)})}));
}
inline Bytes CertSignUsage() { return Extension(kOidKeyUsage, true, Tlv(0x03, {0x01, 0x06})); }
inline Bytes DnsName(const std::string& s) { return Tlv(0x82, Text(s)); }
inline Bytes IpName(const Bytes& address) { return Tlv(0x87, address); }
// The NameConstraints element from GeneralSubtree bases; an empty list leaves that part out.
inline Bytes Constraints(const std::vector<Bytes>& permitted, const std::vector<Bytes>& excluded) {
  auto list = [](uint8_t tag, const std::vector<Bytes>& bases) {
    Bytes out;
    for (const Bytes& b : bases) {
      Bytes subtree = Seq({b});
      out.insert(out.end(), subtree.begin(), subtree.end());
    }
    return bases.empty() ? Bytes() : Tlv(tag, out);
  };
  return Seq({list(0xA0, permitted), list(0xA1, excluded)});
}
inline Bytes NameConstraintsExtension(const Bytes& constraints) {
  return Extension(kOidNameConstraints, true, constraints);
}

// The key identifiers strict verifiers ask for: the subject's on every certificate, the issuer's on every
// certificate that is not self-signed. The first 20 bytes of the public key serve as the identifier.
inline Bytes SubjectKeyIdExtension(const ForgeKey& k) {
  return Extension({0x55, 0x1D, 0x0E}, false, Tlv(0x04, Bytes(k.pair + 32, k.pair + 52)));
}
inline Bytes AuthorityKeyIdExtension(const ForgeKey& issuer) {
  return Extension({0x55, 0x1D, 0x23}, false, Seq({Tlv(0x80, Bytes(issuer.pair + 32, issuer.pair + 52))}));
}
