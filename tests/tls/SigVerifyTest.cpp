/*
 * Checks signature verification at three levels: whole certificates under an issuer's key, raw
 * bytes under an algorithm OID, and a bare ECDSA digest. Fixtures are loaded by name into owned
 * buffers, keys are parsed from them, and the signed part and the signature are located as
 * pointers into those buffers. Most refusals are paired with an accepted call on the same data, so
 * that a single changed byte, length or key explains the failure.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tls/NSigVerify.h"
#include "tls/data/CertFixtures.h"

namespace {

struct Cert {
  // An owned copy of the fixture, so a test can flip bytes without touching the shared data.
  std::vector<u8> der;
  i32 size() const { return static_cast<i32>(der.size()); }
};

Cert Load(const char* name) {
  const NCertFixture* f = FindCertFixture(name);
  EXPECT_NE(f, nullptr) << name;
  // An empty Cert lets the caller go on to fail its own checks instead of reading through null.
  if (!f) return {};
  return {std::vector<u8>(f->der, f->der + f->length)};
}

// Parses the key out of the named certificate. The certificate's bytes are freed on return, so
// this works only while NCertKey keeps no pointers into them.
NCertKey KeyOf(const char* name) {
  Cert c = Load(name);
  NCertKey key;
  memset(&key, 0, sizeof key);
  EXPECT_TRUE(ParseCertKey(c.der.data(), c.size(), &key)) << name;
  return key;
}

// The certificate's signature bytes, for the signed-data checks below.
void SignatureOf(const Cert& c, const u8** oid, i32* oidLen, const u8** sig, i32* sigLen) {
  // The results point into c.der, so c must outlive them and its buffer must not be resized.
  ASSERT_TRUE(CertGetSignature(c.der.data(), c.size(), oid, oidLen, sig, sigLen));
}

// Certificates made by openssl and python3-cryptography, each checked under the key of the certificate
// named as signer. Every accepted one must fail again once a signed byte or a signature byte changes.
TEST(SigVerify, CertificatesUnderTheirIssuers) {
  struct Case {
    const char* cert;
    const char* signer;
    bool want;
  };
  const Case cases[] = {
      {"ed25519", "ed25519", true},
      {"p384", "p384", true},
      {"p521", "p521", true},
      {"rsa4096", "rsa4096", true},
      {"leaf-p256", "ca-rsa2048", true},       // sha256WithRSAEncryption
      {"chain-int", "chain-root", true},       // ecdsa-with-SHA256 over an RSA key
      {"chain-leaf", "chain-int", true},
      {"sig-p256-sha512", "sig-p256-sha512", true},  // leftmost 32 digest bytes
      {"sig-p384-sha256", "sig-p384-sha256", true},  // digest right-aligned in 48 bytes
      {"sig-p521-sha512", "sig-p521-sha512", true},
      {"sig-rsa-sha384", "sig-rsa-sha384", true},
      {"sig-rsa-sha512", "sig-rsa-sha512", true},
      {"edchain-leaf", "edchain-int", true},
      {"sig-rsa-pss", "sig-rsa-pss", false},
      {"sig-rsa-sha1", "sig-rsa-sha1", false},
      {"sig-ecdsa-sha1", "sig-ecdsa-sha1", false},
      {"leaf-p256", "leaf-p256", false},       // the wrong key
      {"edchain-leaf", "edchain-root", false},
      {"p384", "p521", false},                 // the wrong curve
      {"chain-leaf", "chain-root", false},
  };
  for (const Case& c : cases) {
    Cert cert = Load(c.cert);
    NCertKey key = KeyOf(c.signer);
    EXPECT_EQ(VerifyCertSignature(cert.der.data(), cert.size(), &key), c.want) << c.cert << " by " << c.signer;
    // Tampering proves something only where the untouched certificate was accepted.
    if (!c.want) continue;
    const u8 *tbs, *oid, *sig;
    i32 tbsLen, oidLen, sigLen;
    ASSERT_TRUE(CertGetTbs(cert.der.data(), cert.size(), &tbs, &tbsLen));
    SignatureOf(cert, &oid, &oidLen, &sig, &sigLen);
    // The flips go into a copy because tbs and sig point into cert; subtracting its start turns
    // them into offsets that hold in the copy too. With the signed part at offset 4 and 300 bytes
    // long, the byte flipped is 4 + 300 - 1 = 303.
    Cert changed = cert;
    changed.der[static_cast<size_t>(tbs - cert.der.data()) + tbsLen - 1] ^= 1;  // last byte of the extensions
    EXPECT_FALSE(VerifyCertSignature(changed.der.data(), changed.size(), &key)) << c.cert;
    // Start again from the intact certificate, so the signature byte is the only difference.
    changed = cert;
    // A byte from the middle, index 32 of a 64-byte signature, lies in the value itself and not in
    // any leading encoding bytes.
    changed.der[static_cast<size_t>(sig - cert.der.data()) + sigLen / 2] ^= 1;
    EXPECT_FALSE(VerifyCertSignature(changed.der.data(), changed.size(), &key)) << c.cert;
  }
}

TEST(SigVerify, Ed25519NeedsAnEd25519KeyAndSixtyFourBytes) {
  Cert cert = Load("ed25519");
  NCertKey key = KeyOf("ed25519");
  const u8 *tbs, *oid, *sig;
  i32 tbsLen, oidLen, sigLen;
  ASSERT_TRUE(CertGetTbs(cert.der.data(), cert.size(), &tbs, &tbsLen));
  SignatureOf(cert, &oid, &oidLen, &sig, &sigLen);
  ASSERT_EQ(sigLen, 64);
  EXPECT_TRUE(VerifySignatureByOid(&key, oid, oidLen, tbs, tbsLen, sig, 64));
  // A real 65-byte buffer whose first 64 bytes are the valid signature: the refusal must come from
  // the length, and nothing is read past the end.
  std::vector<u8> longer(sig, sig + 64);
  longer.push_back(0);
  EXPECT_FALSE(VerifySignatureByOid(&key, oid, oidLen, tbs, tbsLen, sig, 63));
  EXPECT_FALSE(VerifySignatureByOid(&key, oid, oidLen, tbs, tbsLen, longer.data(), 65));
  NCertKey other = KeyOf("p384");
  memcpy(other.ed25519Key, key.ed25519Key, 32);  // the right bytes under the wrong key type
  EXPECT_FALSE(VerifySignatureByOid(&other, oid, oidLen, tbs, tbsLen, sig, 64));
  // The signature covers the full signed part, so it must not hold for an empty message.
  EXPECT_FALSE(VerifySignatureByOid(&key, oid, oidLen, tbs, 0, sig, 64));

  EXPECT_TRUE(VerifyCertWithRawEd25519(cert.der.data(), cert.size(), key.ed25519Key));
  NCertKey intKey = KeyOf("edchain-int");
  Cert leaf = Load("edchain-leaf");
  EXPECT_TRUE(VerifyCertWithRawEd25519(leaf.der.data(), leaf.size(), intKey.ed25519Key));
  // Same leaf, but the key of an unrelated Ed25519 certificate.
  EXPECT_FALSE(VerifyCertWithRawEd25519(leaf.der.data(), leaf.size(), key.ed25519Key));
  Cert p256 = Load("leaf-p256");  // not an Ed25519 signature at all
  EXPECT_FALSE(VerifyCertWithRawEd25519(p256.der.data(), p256.size(), key.ed25519Key));
  EXPECT_FALSE(VerifyCertWithRawEd25519(leaf.der.data(), leaf.size(), nullptr));
}

TEST(SigVerify, OidsOutsideTheTable) {
  Cert cert = Load("sig-rsa-sha384");
  NCertKey key = KeyOf("sig-rsa-sha384");
  const u8 *tbs, *oid, *sig;
  i32 tbsLen, oidLen, sigLen;
  ASSERT_TRUE(CertGetTbs(cert.der.data(), cert.size(), &tbs, &tbsLen));
  SignatureOf(cert, &oid, &oidLen, &sig, &sigLen);
  // The unmodified OID must pass first, or the refusals below would prove nothing.
  ASSERT_TRUE(VerifySignatureByOid(&key, oid, oidLen, tbs, tbsLen, sig, sigLen));
  // An editable copy; index 8 is the last of the OID's nine bytes and alone selects the hash
  // within the RSA family.
  std::vector<u8> id(oid, oid + oidLen);
  id[8] = 0x0B;  // sha256WithRSAEncryption: a valid OID, the wrong hash
  EXPECT_FALSE(VerifySignatureByOid(&key, id.data(), oidLen, tbs, tbsLen, sig, sigLen));
  id[8] = 0x0E;  // sha224WithRSAEncryption is not accepted
  EXPECT_FALSE(VerifySignatureByOid(&key, id.data(), oidLen, tbs, tbsLen, sig, sigLen));
  id.push_back(0);
  EXPECT_FALSE(VerifySignatureByOid(&key, id.data(), oidLen + 1, tbs, tbsLen, sig, sigLen));
  EXPECT_FALSE(VerifySignatureByOid(nullptr, oid, oidLen, tbs, tbsLen, sig, sigLen));
}

TEST(SigVerify, EcdsaDigestArguments) {
  NCertKey key = KeyOf("chain-root");
  const u8 digest[32] = {1};
  // Well-formed DER, a six-byte SEQUENCE with r = 1 and s = 1, so it parses as a signature but
  // does not match the digest.
  const u8 sig[8] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  EXPECT_FALSE(VerifyEcdsaDigest(&key, digest, 32, sig, sizeof sig));
  EXPECT_FALSE(VerifyEcdsaDigest(&key, digest, 0, sig, sizeof sig));
  EXPECT_FALSE(VerifyEcdsaDigest(&key, nullptr, 32, sig, sizeof sig));
  // An RSA key must be turned down by the ECDSA check even though the other arguments are well
  // formed.
  NCertKey rsa = KeyOf("ca-rsa2048");
  EXPECT_FALSE(VerifyEcdsaDigest(&rsa, digest, 32, sig, sizeof sig));
}

}  // namespace
