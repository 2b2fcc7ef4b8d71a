/*
 * Checks the DER reader and the certificate readers built on it, from lengths and integers through
 * fields and signatures to public keys. Good input comes from the fixtures or from MakeCert with
 * its default parts; bad input alters a detail, and the reader must then return false or -1.
 * Fields come back as a pointer and a length, so the tests keep the input buffer alive until the
 * comparison. The last test covers the stricter entry point through which a trusted key is taken
 * in.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "NClasses/NSha256.h"
#include "TestBytes.h"
#include "tls/DerBuild.h"
#include "tls/NCertParse.h"
#include "tls/NTrustKey.h"
#include "tls/data/CertFixtures.h"

namespace {

// On an unknown name the test is marked failed and the first fixture is returned, so later calls
// still have real bytes to read.
const NCertFixture& Fixture(const char* name) {
  for (const NCertFixture& f : kCertFixtures)
    if (strcmp(f.name, name) == 0) return f;
  ADD_FAILURE() << name;
  return kCertFixtures[0];
}

i32 Len(const Bytes& b) { return static_cast<i32>(b.size()); }

TEST(DerReader, LengthsHaveOneEncodingAndTagsOneByte) {
  Bytes content128(128, 7);
  struct Case {
    Bytes header;
    size_t contentBytes;
    bool ok;
  };
  // In the long form the low seven bits of the first byte count the length bytes, so 81 80 means
  // 128; 81 7F is refused because 127 fits the short form. The bytes 80 00 00 00 make 2^31, one
  // more than an i32 holds, and five length bytes are refused even though their value is 1. 0x1F
  // and 0xBF have the five low bits set, which announces further tag bytes.
  const Case cases[] = {
      {{0x04, 0x05}, 5, true},
      {{0x04, 0x81, 0x80}, 128, true},
      {{0x04, 0x81, 0x7F}, 127, false},        // had to use the short form
      {{0x04, 0x82, 0x00, 0x90}, 0x90, false},  // leading zero length byte
      {{0x04, 0x80}, 4, false},                 // indefinite
      {{0x04, 0x85, 0, 0, 0, 0, 1}, 1, false},
      {{0x04, 0x84, 0x80, 0, 0, 0}, 0, false},  // 2^31
      {{0x1F, 0x01}, 1, false},                 // high tag number form
      {{0xBF, 0x01}, 1, false},
      {{0x04, 0x06}, 5, false},                 // content runs past the end
      {{0x04}, 0, false},
  };
  for (const Case& c : cases) {
    Bytes in = c.header;
    // Appends the content, so that the 81 7F row, for one, is refused for its encoding and not for
    // 127 missing bytes. The 04 06 row is meant to fall short: it claims 6 and gets 5.
    in.resize(in.size() + c.contentBytes, 7);
    NDerElement e;
    bool ok = DerReadHeader(in.data(), Len(in), &e);
    EXPECT_EQ(ok, c.ok) << ToHex(c.header);
    if (ok) {
      // Header and content must add up to the whole input, as in 3 + 128 = 131 bytes for the
      // second row.
      EXPECT_EQ(DerTotal(&e), Len(in));
      EXPECT_EQ(e.contentLength, static_cast<i32>(c.contentBytes));
    }
  }
}

TEST(DerReader, UnsignedIntDropsOneLeadingZeroAndHonoursCapacity) {
  u8 out[4];
  i32 n = 0;
  // The result counts the bytes consumed, 2 of header and 3 of content, while n is the length of
  // the value written, 2 once the leading 00 is gone.
  Bytes a = {0x02, 0x03, 0x00, 0x80, 0x01};
  EXPECT_EQ(DerReadUnsignedInt(a.data(), Len(a), out, 4, &n), 5);
  EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "8001");
  Bytes b = {0x02, 0x03, 0x00, 0x00, 0x01};  // only one zero is dropped
  EXPECT_EQ(DerReadUnsignedInt(b.data(), Len(b), out, 4, &n), 5);
  EXPECT_EQ(n, 2);
  // The value needs two bytes and the buffer offers one: the call fails instead of truncating.
  EXPECT_EQ(DerReadUnsignedInt(a.data(), Len(a), out, 1, &n), -1);
  Bytes empty = {0x02, 0x00};
  EXPECT_EQ(DerReadUnsignedInt(empty.data(), Len(empty), out, 4, &n), -1);
  Bytes notInt = {0x04, 0x01, 0x01};
  EXPECT_EQ(DerReadUnsignedInt(notInt.data(), Len(notInt), out, 4, &n), -1);
}

// Every key form the fixtures carry, read from certificates made by openssl.
TEST(CertKey, FixturesYieldTheirKeyFormAndSubjectDigest) {
  struct Case {
    const char* name;
    i32 keyType;
    i32 modulusLength;
  };
  // Modulus lengths are in bytes: 2048 / 8 = 256 and 4096 / 8 = 512. The 0 of the other key types
  // is not compared.
  const Case cases[] = {{"ed25519", CertKeyEd25519, 0}, {"leaf-p256", CertKeyP256, 0}, {"p384", CertKeyP384, 0},
                        {"p521", CertKeyP521, 0},       {"ca-rsa2048", CertKeyRsa, 256}, {"rsa4096", CertKeyRsa, 512}};
  for (const Case& c : cases) {
    const NCertFixture& f = Fixture(c.name);
    NCertKey key;
    // Zeroed so that a field the parser leaves unset cannot match by way of old stack contents.
    memset(&key, 0, sizeof key);
    ASSERT_TRUE(ParseCertKey(f.der, f.length, &key)) << c.name;
    EXPECT_EQ(key.keyType, c.keyType) << c.name;
    const u8* subject;
    i32 subjectLength;
    u8 tag;
    // Index 4 is the subject: the serial number is 0 and the version is not counted. The digest
    // covers the whole element, header included.
    ASSERT_TRUE(DerGetField(f.der, f.length, 4, &subject, &subjectLength, &tag));
    u8 digest[32];
    Sha256Digest(subject, subjectLength, digest);
    EXPECT_EQ(key.hasSubjectHash, 1);
    EXPECT_EQ(memcmp(digest, key.subjectHash, 32), 0) << c.name;
    if (c.keyType == CertKeyRsa) {
      EXPECT_EQ(key.rsaModulusLength, c.modulusLength);
      EXPECT_EQ(ToHex(key.rsaExponent, static_cast<size_t>(key.rsaExponentLength)), "010001");
    }
  }
}

TEST(CertKey, RsaUnder2048BitsIsNotAKey) {
  const NCertFixture& weak = Fixture("rsa1024");
  NCertKey key;
  memset(&key, 0, sizeof key);
  EXPECT_FALSE(ParseCertKey(weak.der, weak.length, &key));
  u8 m[600], e[8];
  i32 ml, el;
  EXPECT_FALSE(CertGetRsaKey(weak.der, weak.length, m, 600, &ml, e, 8, &el));
  // The limit is on the modulus bits, not its bytes: 256 bytes with a clear top bit are 2047 bits.
  Bytes bits2047 = RsaSpki(256, 0x7F), bits2048 = RsaSpki(256, 0x80);
  // A top byte of 0x7F gives 255 * 8 + 7 = 2047 bits and is refused; 0x80 gives 256 * 8 = 2048 and
  // is accepted.
  EXPECT_FALSE(SpkiGetRsaKey(bits2047.data(), Len(bits2047), m, 600, &ml, e, 8, &el));
  EXPECT_TRUE(SpkiGetRsaKey(bits2048.data(), Len(bits2048), m, 600, &ml, e, 8, &el));
  EXPECT_EQ(ml, 256);
  Bytes big = RsaSpki(601, 0x80);  // does not fit the 600-byte field
  EXPECT_FALSE(SpkiGetRsaKey(big.data(), Len(big), m, 600, &ml, e, 8, &el));
  // The RSA algorithm identifier must carry its NULL parameter; without it the key is not read.
  Bytes noNull = RsaSpki(256, 0x80, false);
  EXPECT_FALSE(SpkiGetRsaKey(noNull.data(), Len(noNull), m, 600, &ml, e, 8, &el));
}

TEST(CertKey, EveryReaderRefusesATrailingByte) {
  for (const NCertFixture& f : kCertFixtures) {
    Bytes in(f.der, f.der + f.length);
    // The extra byte lies behind the outer SEQUENCE, whose own length is still right, so a reader
    // that looked no further than that element would miss it.
    in.push_back(0);
    const u8* p;
    i32 n, m;
    const u8* q;
    u8 key[132];
    NCertKey ck;
    memset(&ck, 0, sizeof ck);
    EXPECT_FALSE(DerGetField(in.data(), Len(in), 0, &p, &n, nullptr)) << f.name;
    EXPECT_FALSE(CertGetTbs(in.data(), Len(in), &p, &n)) << f.name;
    EXPECT_FALSE(CertGetSpki(in.data(), Len(in), &p, &n)) << f.name;
    EXPECT_FALSE(CertGetSignature(in.data(), Len(in), &p, &n, &q, &m)) << f.name;
    EXPECT_FALSE(ParseCertKey(in.data(), Len(in), &ck)) << f.name;
    EXPECT_FALSE(CertGetEd25519Key(in.data(), Len(in), key)) << f.name;
    // The same bytes without the extra one read.
    EXPECT_TRUE(CertGetSignature(f.der, f.length, &p, &n, &q, &m)) << f.name;
  }
}

TEST(CertFields, VersionOneCertificateReadsByTheSameIndices) {
  for (bool version : {true, false}) {
    CertParts parts;
    // Without the flag the version element is left out, as in a version 1 certificate. Index 0
    // must be the serial number, an INTEGER, either way.
    parts.version = version;
    Bytes cert = MakeCert(parts);
    const u8* p;
    i32 n;
    u8 tag;
    ASSERT_TRUE(DerGetField(cert.data(), Len(cert), 0, &p, &n, &tag));
    EXPECT_EQ(tag, 0x02);
    ASSERT_TRUE(CertGetIssuer(cert.data(), Len(cert), &p, &n));
    EXPECT_EQ(Bytes(p, p + n), parts.issuer);
    ASSERT_TRUE(DerGetField(cert.data(), Len(cert), 4, &p, &n, &tag));
    EXPECT_EQ(Bytes(p, p + n), parts.subject);
    ASSERT_TRUE(CertGetSpki(cert.data(), Len(cert), &p, &n));
    EXPECT_EQ(Bytes(p, p + n), parts.spki);
    // Index 5, the key, is the last field here, so 6 has nothing to return.
    EXPECT_FALSE(DerGetField(cert.data(), Len(cert), 6, &p, &n, &tag));
  }
}

TEST(CertFields, SignatureAlgorithmMustRepeatTheSignedOne) {
  const u8* oid;
  const u8* sig;
  i32 oidLength, sigLength;
  CertParts good;
  Bytes cert = MakeCert(good);
  ASSERT_TRUE(CertGetSignature(cert.data(), Len(cert), &oid, &oidLength, &sig, &sigLength));
  // The OID comes back as contents without tag and length, and the signature below without the BIT
  // STRING's unused-bits byte.
  EXPECT_EQ(Bytes(oid, oid + oidLength), kOidEcdsaSha256);
  EXPECT_EQ(ToHex(sig, static_cast<size_t>(sigLength)), "010203");

  CertParts withNull;
  // The NULL makes the outer algorithm differ from the signed one although the OID is the same;
  // innerNull is the reverse case.
  withNull.outerAlg = Seq({Oid(kOidEcdsaSha256), kNull});
  Bytes a = MakeCert(withNull);
  EXPECT_FALSE(CertGetSignature(a.data(), Len(a), &oid, &oidLength, &sig, &sigLength));
  CertParts innerNull;
  innerNull.innerAlg = Seq({Oid(kOidEcdsaSha256), kNull});
  Bytes b = MakeCert(innerNull);
  EXPECT_FALSE(CertGetSignature(b.data(), Len(b), &oid, &oidLength, &sig, &sigLength));

  CertParts unusedBits;
  // One unused bit, correctly clear in 0xFE: a valid BIT STRING, but a signature has to be whole
  // bytes.
  unusedBits.signatureBits = {0x01, 0xFE};
  Bytes c = MakeCert(unusedBits);
  EXPECT_FALSE(CertGetSignature(c.data(), Len(c), &oid, &oidLength, &sig, &sigLength));
  CertParts emptySig;
  // Holds the unused-bits byte and nothing else. The read succeeds with length 0, so the reader
  // leaves judging the signature's length to its caller.
  emptySig.signatureBits = {0x00};
  Bytes d = MakeCert(emptySig);
  ASSERT_TRUE(CertGetSignature(d.data(), Len(d), &oid, &oidLength, &sig, &sigLength));
  EXPECT_EQ(sigLength, 0);
}

TEST(CertKey, MalformedKeysAreNotRead) {
  Bytes noCurve = Seq({Seq({Oid(kOidEcPublicKey)}), Tlv(0x03, Bytes(66, 0x04))});
  Bytes extraAlg = Seq({Seq({Oid(kOidEcPublicKey), Oid(kOidP256), kNull}), Tlv(0x03, Bytes(66, 0x04))});
  Bytes edParams = Seq({Seq({Oid(kOidEd25519), kNull}), Tlv(0x03, Bytes(33, 0))});
  Bytes edUnusedBits = Seq({Seq({Oid(kOidEd25519)}), Tlv(0x03, Cat({{0x01}, Bytes(32, 0)}))});
  // The BIT STRING should hold 33 bytes, the unused-bits count and 32 of key; with 32, just 31 are
  // left for the key.
  Bytes edShort = Seq({Seq({Oid(kOidEd25519)}), Tlv(0x03, Bytes(32, 0))});
  const Bytes cases[] = {P256Spki(0x02, 32), P256Spki(0x03), noCurve, extraAlg, edParams, edUnusedBits, edShort};
  for (const Bytes& spki : cases) {
    CertParts parts;
    // The other parts keep defaults that parse, so the key alone can cause the refusal.
    parts.spki = spki;
    Bytes cert = MakeCert(parts);
    NCertKey key;
    memset(&key, 0, sizeof key);
    EXPECT_FALSE(ParseCertKey(cert.data(), Len(cert), &key)) << ToHex(spki);
  }
}

TEST(CertKey, EmptySubjectLeavesNoDigestButKeepsTheKey) {
  CertParts parts;
  // Certificates with an empty subject would all share one digest, which could tell none of them
  // apart, so hasSubjectHash stays 0.
  parts.subject = {0x30, 0x00};
  Bytes cert = MakeCert(parts);
  NCertKey key;
  memset(&key, 0, sizeof key);
  ASSERT_TRUE(ParseCertKey(cert.data(), Len(cert), &key));
  EXPECT_EQ(key.hasSubjectHash, 0);
  EXPECT_EQ(key.keyType, CertKeyEd25519);
  EXPECT_EQ(key.ed25519Key[0], 0x42);
}

// A trusted Ed25519 key comes only from a certificate's or a bare SubjectPublicKeyInfo's strictly read
// key field, never from bytes that happen to look like one inside something else.
TEST(TrustKey, Ed25519KeyOnlyFromAStrictlyReadStructure) {
  u8 key[32];
  const NCertFixture& ed = Fixture("ed25519");
  ASSERT_TRUE(ExtractEd25519Key(ed.der, ed.length, key));
  u8 direct[32];
  ASSERT_TRUE(CertGetEd25519Key(ed.der, ed.length, direct));
  EXPECT_EQ(memcmp(key, direct, 32), 0);

  Bytes spki = Ed25519Spki(0x5A);
  ASSERT_TRUE(ExtractEd25519Key(spki.data(), Len(spki), key));
  EXPECT_EQ(key[31], 0x5A);

  // A P-256 certificate that carries an Ed25519 SubjectPublicKeyInfo inside an extension value.
  CertParts smuggled;
  smuggled.spki = P256Spki(0x04);
  smuggled.extensions = Seq({Extension({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x01}, false, Ed25519Spki(0x66))});
  Bytes cert = MakeCert(smuggled);
  // The inner structure is well formed, so a search for its byte pattern would come back with the
  // 0x66 key.
  EXPECT_FALSE(ExtractEd25519Key(cert.data(), Len(cert), key));
  Bytes padded = spki;
  padded.push_back(0);
  EXPECT_FALSE(ExtractEd25519Key(padded.data(), Len(padded), key));
  // An OCTET STRING of two bytes goes in front: the key structure must start at the first byte as
  // well as end at the last.
  Bytes prefixed = Cat({{0x04, 0x02, 0x00, 0x00}, spki});
  EXPECT_FALSE(ExtractEd25519Key(prefixed.data(), Len(prefixed), key));
  // Skips the outer SEQUENCE header. The key bytes are all still there, but the input now begins
  // with the algorithm identifier.
  EXPECT_FALSE(ExtractEd25519Key(spki.data() + 2, Len(spki) - 2, key));
}

}  // namespace
