// The order in which a client chain goes on the wire: the certificate holding the identity's key first
// (or, without one, the certificate that issues no other), then each issuer after its subject, then
// whatever does not belong to that path, in the order given. And the identity's RSA signatures: only by
// CRT, blinded and checked against e, once its CRT values are recovered.
// test-option: link:-Wl,--wrap=_Z11RandomBytesPvi
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DerBuild.h"
#include "NClasses/NByteArray.h"
#include "RandomStandIn.h"
#include "TestBytes.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"
#include "crypto/PkVectors.h"
#include "tls/NTlsClientIdentity.h"

namespace {

Bytes Certificate(const std::string& subject, const std::string& issuer, u8 keyFill) {
  CertParts p;
  p.subject = NameCn(subject);
  p.issuer = NameCn(issuer);
  p.spki = Ed25519Spki(keyFill);
  return MakeCert(p);
}

TEST(TlsClientIdentity, ChainOrdering) {
  const Bytes leaf = Certificate("client", "intermediate", 0x11);
  const Bytes intermediate = Certificate("intermediate", "root", 0x22);
  const Bytes root = Certificate("root", "root", 0x33);
  const Bytes stray = Certificate("stray", "elsewhere", 0x44);
  const Bytes other = Certificate("client two", "intermediate", 0x55);  // a sibling leaf
  struct Case {
    const char* what;
    std::vector<Bytes> given;
    u8 keyFill;  // the identity's Ed25519 public key bytes (0: a key no certificate holds)
    std::vector<Bytes> want;
  };
  const Case kCases[] = {
      {"shuffled, leaf found by its key", {root, stray, leaf, intermediate}, 0x11, {leaf, intermediate, root, stray}},
      {"the key picks one of two leaves", {other, intermediate, leaf}, 0x11, {leaf, intermediate, other}},
      {"no key match: the certificate that issues none", {root, intermediate, leaf}, 0, {leaf, intermediate, root}},
      {"a single certificate as given", {intermediate}, 0x11, {intermediate}},
  };
  for (const Case& c : kCases) {
    NTlsClientIdentity id;
    ClientIdentityInit(&id);
    id.keyType = kClientKeyEd25519;
    memset(id.ed25519Public, c.keyFill ? c.keyFill : 0x99, 32);
    Bytes chain, want;
    for (const Bytes& b : c.given) chain.insert(chain.end(), b.begin(), b.end());
    for (const Bytes& b : c.want) want.insert(want.end(), b.begin(), b.end());
    NByteArray out;
    BytesInit(&out);
    ASSERT_TRUE(LoadClientIdentity(chain.data(), static_cast<i32>(chain.size()), &id, &out)) << c.what;
    EXPECT_EQ(Bytes(BytesData(&out), BytesData(&out) + BytesSize(&out)), want) << c.what;
    BytesRelease(&out);
  }
  // Bytes that are not a sequence of DER elements are refused.
  NTlsClientIdentity id;
  ClientIdentityInit(&id);
  NByteArray out;
  BytesInit(&out);
  Bytes broken = leaf;
  broken.push_back(0x30);
  EXPECT_FALSE(LoadClientIdentity(broken.data(), static_cast<i32>(broken.size()), &id, &out));
  BytesRelease(&out);
}

// Counts the draws the size of one CRT half's blinding factor (8 half + 16 bytes); with `failBlinding`
// those fail while every other draw (the PSS salt) succeeds.
int g_blindingDraws, g_blindingSize;
bool g_failBlinding;
bool BlindingCounter(void* buffer, i32 n) {
  if (n == g_blindingSize) {
    ++g_blindingDraws;
    if (g_failBlinding) return false;
  }
  RandomStandInBytes(buffer, n);
  return true;
}

struct RsaVector {
  Bytes n, e, d;
};

RsaVector Vector2048(int which) {
  int seen = 0;
  for (const RspRecord& r : RspRecords(ReadTextFile(PackageVectorPath("asymmetric/RSA/FIPS_186-2/SigGen15_186-2.txt")),
                                       "SHAAlg")) {
    if (r.fields.at("mod") != (which ? "1024" : "2048") || seen++) continue;
    auto hex = [&](const char* k) {  // without the leading zeros the file writes (e fills the modulus's width)
      Bytes b = FromHex(r.fields.at(k).size() % 2 ? "0" + r.fields.at(k) : r.fields.at(k));
      b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](u8 x) { return x != 0; }));
      return b;
    };
    return {hex("n"), hex("e"), hex("d")};
  }
  return {};
}

NTlsClientIdentity RsaIdentity(const RsaVector& v, const Bytes& d, bool withExponent) {
  NTlsClientIdentity id;
  ClientIdentityInit(&id);
  id.keyType = kClientKeyRsa;
  memcpy(id.rsaModulus, v.n.data(), v.n.size());
  id.rsaModulusLength = static_cast<i32>(v.n.size());
  memcpy(id.rsaPrivateExponent, d.data(), d.size());
  id.rsaPrivateExponentLength = static_cast<i32>(d.size());
  if (withExponent) {
    memcpy(id.rsaPublicExponent, v.e.data(), v.e.size());
    id.rsaPublicExponentLength = static_cast<i32>(v.e.size());
  }
  return id;
}

// Each RSA scheme the client offers, in both TLS versions, signs through the CRT path: two blinding draws
// a signature and a result that verifies under (n, e). An identity not yet prepared, a failing generator
// and a fault in the kept values each refuse the signature rather than sign with d alone or unchecked.
TEST(TlsClientIdentity, RsaSignsOnlyBlindedAndChecked) {
  const RsaVector v = Vector2048(0);
  ASSERT_EQ(v.n.size(), 256u);
  g_blindingSize = 8 * 16 + 16;
  RandomSourceScope source(BlindingCounter);
  NRsaKey pub = {{nullptr, nullptr}, {nullptr, nullptr}};
  ASSERT_TRUE(BigNumSetBytes(&pub.n, v.n.data(), 256));
  ASSERT_TRUE(BigNumSetBytes(&pub.exponent, v.e.data(), static_cast<i32>(v.e.size())));
  const u8 content[] = "TLS 1.3, client CertificateVerify";
  const i32 length = sizeof content;
  u8 sig[512];
  i32 sigLength = 0;
  struct Scheme {
    u16 code;
    bool (*verify)(const NRsaKey*, const u8*, i32, const u8*, i32);
  };
  const Scheme kSchemes[] = {
      {0x0804, [](const NRsaKey* k, const u8* m, i32 n, const u8* s, i32 sl) { return RsaPssVerifySha256(k, m, n, s, sl, 32); }},
      {0x0805, [](const NRsaKey* k, const u8* m, i32 n, const u8* s, i32 sl) { return RsaPssVerifySha384(k, m, n, s, sl, 48); }},
      {0x0806, [](const NRsaKey* k, const u8* m, i32 n, const u8* s, i32 sl) { return RsaPssVerifySha512(k, m, n, s, sl, 64); }},
      {0x0401, RsaPkcs1VerifySha256},
      {0x0501, RsaPkcs1VerifySha384},
      {0x0601, RsaPkcs1VerifySha512},
  };
  // Given only n and d, the identity finds its exponent among the usual ones.
  for (bool withExponent : {true, false}) {
    NTlsClientIdentity id = RsaIdentity(v, v.d, withExponent);
    g_blindingDraws = 0;
    g_failBlinding = false;
    EXPECT_FALSE(ClientIdentitySign(&id, 0x0804, content, length, sig, sizeof sig, &sigLength)) << "not prepared";
    ASSERT_TRUE(ClientIdentityPrepareRsa(&id));
    EXPECT_EQ(Bytes(id.rsaPublicExponent, id.rsaPublicExponent + id.rsaPublicExponentLength), v.e);
    for (const Scheme& s : kSchemes) {
      g_blindingDraws = 0;
      ASSERT_TRUE(ClientIdentitySign(&id, s.code, content, length, sig, sizeof sig, &sigLength)) << s.code;
      EXPECT_EQ(g_blindingDraws, 2) << s.code;
      EXPECT_EQ(sigLength, 256);
      EXPECT_TRUE(s.verify(&pub, content, length, sig, sigLength)) << s.code;
      g_failBlinding = true;
      EXPECT_FALSE(ClientIdentitySign(&id, s.code, content, length, sig, sizeof sig, &sigLength)) << s.code;
      g_failBlinding = false;
    }
    // A fault in the kept CRT values (one byte of d mod p, as a glitch would leave it) gives a result the
    // check with e refuses, rather than a signature that would give the factor away; values kept for
    // another exponent are not taken at all.
    NTlsClientIdentity faulty = id;
    faulty.rsaCrt[16 + 8 * 2 * 16 + 5] ^= 0x20;
    EXPECT_FALSE(ClientIdentitySign(&faulty, 0x0401, content, length, sig, sizeof sig, &sigLength));
    faulty = id;
    faulty.rsaPublicExponent[0] = 3;
    faulty.rsaPublicExponentLength = 1;
    EXPECT_FALSE(ClientIdentitySign(&faulty, 0x0401, content, length, sig, sizeof sig, &sigLength));
    ClientIdentityWipe(&faulty);
    ClientIdentityWipe(&id);
  }
  // A d that is not this key's yields no CRT values: the identity cannot be prepared and never signs.
  NTlsClientIdentity stranger = RsaIdentity(v, Vector2048(1).d, true);
  EXPECT_FALSE(ClientIdentityPrepareRsa(&stranger));
  EXPECT_FALSE(ClientIdentitySign(&stranger, 0x0401, content, length, sig, sizeof sig, &sigLength));
  BigNumFree(&pub.n);
  BigNumFree(&pub.exponent);
}

}  // namespace
