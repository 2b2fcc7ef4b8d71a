// The order in which a client chain goes on the wire: the certificate holding the identity's key first
// (or, without one, the certificate that issues no other), then each issuer after its subject, then
// whatever does not belong to that path, in the order given.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "DerBuild.h"
#include "NClasses/NByteArray.h"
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

}  // namespace
