/*
 * Checks which certificates may act as an issuer and which as a leaf, going by their extensions.
 * The certificates are stored fixtures or the output of WithExtensions, which packs hand-built
 * extensions into an otherwise default certificate. Ca and Leaf wrap the two main checks and
 * reduce a case to a yes or no. Good and nearly identical bad inputs stand side by side, so a
 * wrong answer points at the detail that differs. The tests share constants and nothing that
 * changes, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "TestBytes.h"
#include "tls/DerBuild.h"
#include "tls/NCertExtensions.h"
#include "tls/data/CertFixtures.h"

namespace {

// An unknown name fails the test but still returns the first fixture, because a reference must
// bind to something; later results in that test then concern the wrong certificate.
const NCertFixture& Fixture(const char* name) {
  for (const NCertFixture& f : kCertFixtures)
    if (strcmp(f.name, name) == 0) return f;
  ADD_FAILURE() << name;
  return kCertFixtures[0];
}

const Bytes kBasicConstraints = {0x55, 0x1D, 0x13};
const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kNameConstraints = {0x55, 0x1D, 0x1E};
// The last byte is a whole arc, so changing it or appending bytes gives a different OID that is
// just as unknown. The tests below do both.
const Bytes kPrivateOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xB2, 0x03, 0x01};
// The whole BOOLEAN element, header included; DER encodes TRUE as 0xFF.
const Bytes kCaTrue = {0x01, 0x01, 0xFF};

// The SEQUENCE is written even for an empty list, so WithExtensions({}) carries 30 00, whereas a
// default CertParts has no extensions at all.
Bytes WithExtensions(std::initializer_list<Bytes> extensions) {
  CertParts parts;
  parts.extensions = Tlv(0x30, Cat(extensions));
  return MakeCert(parts);
}

bool Ca(const Bytes& cert, i32 depth) { return CheckCaConstraints(cert.data(), static_cast<i32>(cert.size()), depth, 1); }
// The default of 2 says an issuer follows, which rules out a cA TRUE certificate as the leaf; 1
// says the certificate is the whole chain.
bool Leaf(const Bytes& cert, i32 chainLength = 2) {
  return CheckLeafUsage(cert.data(), static_cast<i32>(cert.size()), chainLength);
}

// Certificates made by openssl and python3-cryptography, each as an issuer at depth 0 and as a leaf.
TEST(CertExtensions, FixturesAsIssuerAndAsLeaf) {
  struct Case {
    const char* name;
    bool asCa;
    bool asLeaf;
  };
  const Case cases[] = {
      {"ca-rsa2048", true, false},  // keyUsage allows certificate signing only
      {"ca-pathlen0", true, false},
      {"ca-policies-critical", true, false},
      {"ca-no-certsign", false, false},
      {"ca-client-only", false, false},
      {"ca-not-ca", false, true},
      {"ca-name-constraints", true, false},  // dNSName constraints, which the chain check enforces
      {"ca-nc-noncritical", true, false},  // the same, unmarked: the chain check enforces them either way
      {"ca-unknown-critical", false, false},
      {"leaf-p256", false, true},
      {"cn-only", false, true},  // no extensions at all
      {"leaf-certsign-only", false, false},
      {"leaf-client-only", false, false},
      {"leaf-any-eku", false, true},
  };
  for (const Case& c : cases) {
    const NCertFixture& f = Fixture(c.name);
    EXPECT_EQ(CheckCaConstraints(f.der, f.length, 0, 1), c.asCa) << c.name;
    EXPECT_EQ(CheckLeafUsage(f.der, f.length, 2), c.asLeaf) << c.name;
  }
  // The table ran this one at depth 0, which a path length of 0 still allows; at depth 1 it has to
  // refuse.
  const NCertFixture& zero = Fixture("ca-pathlen0");
  EXPECT_FALSE(CheckCaConstraints(zero.der, zero.length, 1, 1));
  const NCertFixture& leaf = Fixture("leaf-p256");
  EXPECT_FALSE(CheckCaConstraints(leaf.der, leaf.length, 0, 2));  // not a CA whatever the purpose
}

TEST(CertExtensions, PathLengthEncodings) {
  struct Case {
    Bytes integer;
    i32 depth;
    bool want;
  };
  // A row passes when depth is not above the path length: 3 at depth 3 is allowed, 0 at depth 1 is
  // not. 128 needs its leading zero byte, since 0x80 alone is negative, while 5 does not and is
  // refused with one. The five-byte value is 2^32, more than an i32 holds, and must still allow
  // the largest depth. The last row has an OCTET STRING tag where an INTEGER belongs.
  const Case cases[] = {
      {{0x02, 0x01, 0x00}, 0, true},
      {{0x02, 0x01, 0x00}, 1, false},
      {{0x02, 0x01, 0x03}, 3, true},
      {{0x02, 0x02, 0x00, 0x05}, 0, false},  // not minimal
      {{0x02, 0x02, 0x00, 0x80}, 128, true},
      {{0x02, 0x01, 0x80}, 0, false},        // negative
      {{0x02, 0x00}, 0, false},
      {{0x02, 0x05, 0x01, 0, 0, 0, 0}, 0x7FFFFFFF, true},  // past 31 bits it saturates
      {{0x04, 0x01, 0x00}, 0, false},
  };
  for (const Case& c : cases) {
    Bytes cert = WithExtensions({Extension(kBasicConstraints, true, Seq({kCaTrue, c.integer}))});
    EXPECT_EQ(Ca(cert, c.depth), c.want) << ToHex(c.integer) << " at " << c.depth;
  }
  // cA FALSE spelled out, then an empty SEQUENCE where cA takes its default of FALSE: neither
  // makes an issuer.
  EXPECT_FALSE(Ca(WithExtensions({Extension(kBasicConstraints, true, Seq({{0x01, 0x01, 0x00}}))}), 0));
  EXPECT_FALSE(Ca(WithExtensions({Extension(kBasicConstraints, true, Seq({}))}), 0));
  EXPECT_FALSE(Ca(MakeCert(CertParts()), 0));  // no extensions
}

TEST(CertExtensions, CriticalFlagsAndUnknownExtensions) {
  Bytes bc = Extension(kBasicConstraints, true, Seq({kCaTrue}));
  Bytes unknownCritical = Extension(kPrivateOid, true, {0x05, 0x00});
  Bytes unknownPlain = Extension(kPrivateOid, false, {0x05, 0x00});
  // A second OID is needed because unknownPlain and explicitFalse go into one certificate, and a
  // repeated OID would be refused for that alone.
  Bytes otherOid = kPrivateOid;
  otherOid.back() = 0x02;
  // Spells out critical FALSE, the default that DER leaves out; the reader accepts it all the
  // same.
  Bytes explicitFalse = Seq({Oid(otherOid), {0x01, 0x01, 0x00}, Tlv(0x04, {0x05, 0x00})});
  Bytes badFlag = Seq({Oid(kPrivateOid), {0x01, 0x01, 0x01}, Tlv(0x04, {0x05, 0x00})});
  Bytes ncCritical = Extension(kNameConstraints, true, Seq({}));
  // A standard extension, yet when critical it is refused just as an unknown one is, for an issuer
  // and for a leaf.
  Bytes policyConstraints = Extension({0x55, 0x1D, 0x24}, true, Seq({}));
  EXPECT_TRUE(Ca(WithExtensions({bc, unknownPlain, explicitFalse}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, unknownCritical}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, badFlag}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, ncCritical}), 0));  // empty constraints
  EXPECT_TRUE(Ca(WithExtensions({bc, Extension(kNameConstraints, true, Seq({Tlv(0xA1, Seq({Tlv(0x82, Text("a.test"))}))}))}),
                 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, policyConstraints}), 0));
  // Name constraints: critical or not (held to the same form either way), and only on a CA.
  Bytes excludeA = Seq({Tlv(0xA1, Seq({Tlv(0x82, Text("a.test"))}))});
  EXPECT_TRUE(Ca(WithExtensions({bc, Extension(kNameConstraints, false, excludeA)}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, Extension(kNameConstraints, false, Seq({}))}), 0));
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kNameConstraints, true, excludeA)})));
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kNameConstraints, false, excludeA)})));
  // Stating cA FALSE outright changes nothing: name constraints need cA TRUE.
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({{0x01, 0x01, 0x00}})),
                                    Extension(kNameConstraints, true, excludeA)})));
  EXPECT_TRUE(Leaf(WithExtensions({unknownPlain, explicitFalse})));
  EXPECT_FALSE(Leaf(WithExtensions({unknownCritical})));
  EXPECT_FALSE(Leaf(WithExtensions({badFlag})));
  EXPECT_FALSE(Leaf(WithExtensions({policyConstraints})));
  // A value with anything after its single element is refused.
  EXPECT_FALSE(Ca(WithExtensions({Extension(kBasicConstraints, true, Cat({Seq({kCaTrue}), {0x05, 0x00}}))}), 0));
  // An empty Extensions SEQUENCE is no extensions.
  EXPECT_TRUE(Leaf(WithExtensions({})));
  EXPECT_FALSE(Ca(WithExtensions({}), 0));
}

TEST(CertExtensions, KeyUsageBits) {
  Bytes bc = Extension(kBasicConstraints, true, Seq({kCaTrue}));
  // The first content byte counts the unused low bits of the last byte, and flags are numbered
  // from the top bit down. In {0x01, 0x06} one bit is unused and 0x06 sets bits 5 and 6.
  auto ku = [](const Bytes& bits) { return Extension(kKeyUsage, true, Tlv(0x03, bits)); };
  EXPECT_TRUE(Ca(WithExtensions({bc, ku({0x01, 0x06})}), 0));        // keyCertSign, cRLSign
  EXPECT_TRUE(Ca(WithExtensions({bc, ku({0x07, 0x04, 0x00})}), 0));  // two bytes of bits
  EXPECT_FALSE(Ca(WithExtensions({bc, ku({0x01, 0x80})}), 0));       // digitalSignature only
  EXPECT_FALSE(Ca(WithExtensions({bc, ku({0x02, 0x07})}), 0));       // unused bits not clear
  // At most 7 bits of a byte can be unused, so a count of 8 is malformed.
  EXPECT_FALSE(Ca(WithExtensions({bc, ku({0x08, 0x04, 0x00})}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, ku({0x01, 0x06}), ku({0x01, 0x06})}), 0));  // twice
  // A leaf passes with digitalSignature (0x80, bit 0) or keyAgreement (0x08, bit 4). keyCertSign
  // alone (0x04, bit 5) is not enough, nor is a BIT STRING without any bits.
  EXPECT_TRUE(Leaf(WithExtensions({ku({0x07, 0x80})})));
  EXPECT_TRUE(Leaf(WithExtensions({ku({0x03, 0x08})})));
  EXPECT_FALSE(Leaf(WithExtensions({ku({0x02, 0x04})})));
  EXPECT_FALSE(Leaf(WithExtensions({ku({0x00})})));
  EXPECT_FALSE(Leaf(WithExtensions({ku({0x07, 0x80}), ku({0x07, 0x80})})));
}

TEST(CertExtensions, LeafBasicConstraints) {
  EXPECT_TRUE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({}))})));
  EXPECT_TRUE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({{0x01, 0x01, 0x00}}))})));
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({{0x01, 0x01, 0x01}}))})));
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({{0x01, 0x02, 0x00, 0x00}}))})));
  // A chain length of 1 is not enough by itself: this certificate does not carry a signature by
  // its own key.
  EXPECT_FALSE(Leaf(WithExtensions({Extension(kBasicConstraints, true, Seq({kCaTrue}))}), 1));
}

// RFC 5280 allows one instance of each extension: a second one, of any kind, refuses the certificate
// in every reader. So do more extensions than any real certificate has.
TEST(CertExtensions, AnExtensionTwiceOrTooManyExtensions) {
  Bytes bc = Extension(kBasicConstraints, true, Seq({kCaTrue}));
  Bytes plain = Extension(kPrivateOid, false, {0x05, 0x00});
  Bytes other = Extension({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xB2, 0x03, 0x02}, false, {0x05, 0x00});
  Bytes san = Extension({0x55, 0x1D, 0x11}, false, Seq({Tlv(0x82, Text("a.test"))}));
  EXPECT_TRUE(Ca(WithExtensions({bc, plain, other}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, plain, plain}), 0));
  EXPECT_FALSE(Ca(WithExtensions({bc, bc}), 0));
  EXPECT_TRUE(Leaf(WithExtensions({san, plain})));
  EXPECT_FALSE(Leaf(WithExtensions({san, san})));
  // The two copies are not neighbours, so comparing an extension with the one before it would miss
  // them.
  EXPECT_FALSE(Leaf(WithExtensions({plain, san, plain})));
  const u8 kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
  Bytes eku = Extension({0x55, 0x1D, 0x25}, false, Seq({Oid(Bytes(kServerAuth, kServerAuth + 8))}));
  Bytes twice = WithExtensions({eku, eku});
  i32 n = static_cast<i32>(twice.size());
  // With a repeated extension both readers answer in the direction that refuses: the usage counts
  // as absent and an unknown critical extension as present, although neither copy is critical.
  EXPECT_FALSE(CertHasExtKeyUsage(twice.data(), n, kServerAuth, 8));
  EXPECT_TRUE(CertHasUnknownCriticalExt(twice.data(), n));
  const u8* value;
  i32 valueLength;
  const u8 kSan[] = {0x55, 0x1D, 0x11};
  Bytes twoSans = WithExtensions({san, plain, san});
  // Three results are possible: 1 for found, 0 for absent and -1 for a refused list, so a caller
  // that tests for nonzero would mistake -1 for found.
  EXPECT_EQ(CertFindExtension(twoSans.data(), static_cast<i32>(twoSans.size()), kSan, 3, &value, &valueLength), -1);
  Bytes oneSan = WithExtensions({plain, san});
  ASSERT_EQ(CertFindExtension(oneSan.data(), static_cast<i32>(oneSan.size()), kSan, 3, &value, &valueLength), 1);
  EXPECT_EQ(Bytes(value, value + valueLength), Seq({Tlv(0x82, Text("a.test"))}));
  // No subjectAltName is present, yet the answer is -1 and not 0, because a repeat of another
  // extension spoils the whole list.
  EXPECT_EQ(CertFindExtension(twice.data(), n, kSan, 3, &value, &valueLength), -1);
  Bytes none = WithExtensions({plain});
  EXPECT_EQ(CertFindExtension(none.data(), static_cast<i32>(none.size()), kSan, 3, &value, &valueLength), 0);

  Bytes many;
  for (int i = 0; i < kCertMaxExtensions + 1; ++i) {
    Bytes oid = kPrivateOid;
    // Splits i over two bytes to keep the OIDs distinct, so that the count and not a repeat causes
    // the refusal. The low seven bits leave the top bit clear, which ends the arc: 130 becomes 02
    // 01.
    oid.push_back(static_cast<uint8_t>(i & 0x7F));
    oid.push_back(static_cast<uint8_t>(i >> 7));
    many = Cat({many, Extension(oid, false, {0x05, 0x00})});
  }
  CertParts parts;
  parts.extensions = Tlv(0x30, many);
  EXPECT_FALSE(Leaf(MakeCert(parts)));
  // The elements are equally long, since their OIDs all have 11 bytes, so cutting one such length
  // drops exactly the last and leaves kCertMaxExtensions, which is still accepted.
  many.resize(many.size() - Extension(Cat({kPrivateOid, {0, 0}}), false, {0x05, 0x00}).size());
  parts.extensions = Tlv(0x30, many);
  EXPECT_TRUE(Leaf(MakeCert(parts)));
}

// A cA TRUE certificate stands as a leaf only as a self-signed root that is the whole chain.
TEST(CertExtensions, RootAsTheWholeChain) {
  const NCertFixture& root = Fixture("ca-policies-critical");  // self-signed, no keyUsage
  Bytes cert(root.der, root.der + root.length);
  EXPECT_TRUE(Leaf(cert, 1));
  EXPECT_FALSE(Leaf(cert, 2));
  // Such a root is a CA, and so may carry name constraints.
  const NCertFixture& constrained = Fixture("ca-name-constraints");
  EXPECT_TRUE(CheckLeafUsage(constrained.der, constrained.length, 1));
  // Names and extensions stay as they were, so the refusal shows that the self-signature is
  // verified and not inferred from equal names.
  cert[cert.size() - 5] ^= 1;  // inside the signature
  EXPECT_FALSE(Leaf(cert, 1));
}

}  // namespace
