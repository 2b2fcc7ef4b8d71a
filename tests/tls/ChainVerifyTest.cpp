/*
 * Runs certificate chains through the verifier against a single anchor key, a raw Ed25519 key and
 * a trust store. The earlier tests take chains from the fixtures by way of Fixtures and KeyOf. The
 * later ones sign their own: RootSpec, IntSpec and LeafSpec describe the certificates, Make signs
 * them, and Forged keeps the bytes and asks for the verdict. Chains are passed leaf first, as
 * parallel arrays of pointers and lengths. The time is passed in as text, so the results do not
 * depend on the day of the run.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "NClasses/NMemory.h"
#include "tls/CertForge.h"
#include "tls/DerBuild.h"
#include "tls/NChainVerify.h"
#include "tls/NHostMatch.h"
#include "tls/NTrustStore.h"
#include "tls/NameConstraintChains.h"
#include "tls/data/CertFixtures.h"

namespace {

// The time is 14 digits, YYYYMMDDHHMMSS, and is passed without a length, so a shorter string must
// not be given here.
const u8* Now(const char* t) { return reinterpret_cast<const u8*>(t); }
const char kNow[] = "20300101000000";
// Has 18 characters. Many calls below pass 18 as a literal, so the number has to change together
// with the name.
const char kHost[] = "chain.example.test";

// Borrows the bytes and owns none; the same index in both vectors belongs to one certificate.
struct Chain {
  std::vector<const u8*> certs;
  std::vector<i32> lens;
};

// An unknown name fails the test and is left out, so the chain gets shorter instead of holding a
// null pointer.
Chain Fixtures(std::initializer_list<const char*> names) {
  Chain c;
  for (const char* n : names) {
    const NCertFixture* f = FindCertFixture(n);
    EXPECT_NE(f, nullptr) << n;
    if (!f) continue;
    c.certs.push_back(f->der);
    c.lens.push_back(f->length);
  }
  return c;
}

// Zeroing comes first so that a name that is not found yields a key of zeros, with the test marked
// failed, and not stack contents.
NCertKey KeyOf(const char* name) {
  const NCertFixture* f = FindCertFixture(name);
  NCertKey key;
  memset(&key, 0, sizeof key);
  EXPECT_TRUE(f && ParseCertKey(f->der, f->length, &key)) << name;
  return key;
}

bool Verify(const Chain& c, const NCertKey& anchor, const char* host = kHost, const char* now = kNow) {
  return VerifyChain(c.certs.data(), c.lens.data(), static_cast<i32>(c.certs.size()), &anchor, nullptr, 0, host,
                     static_cast<i32>(strlen(host)), Now(now));
}

TEST(ChainVerify, NormalizeCertTime) {
  struct Case {
    const char* in;
    bool generalized;
    const char* want;  // null: refused
  };
  // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950. Offsets and fractions of a
  // second are refused, not converted. The generalized flag decides how many digits are expected,
  // so the same text is good as one type and bad as the other.
  const Case cases[] = {
      {"491231235959Z", false, "20491231235959"},
      {"500101000000Z", false, "19500101000000"},
      {"491231235959", false, "20491231235959"},  // the final Z may be missing
      {"4912312359Z", false, nullptr},            // no seconds
      {"491231235959+0100", false, nullptr},
      {"491231235959-0000", false, nullptr},
      {"20491231235959Z", true, "20491231235959"},
      {"20491231235959.5Z", true, nullptr},
      {"2049123123595Z", true, nullptr},
      {"20491331235959Z", true, "20491331235959"},  // only the characters are tested
      {"491231235959Z", true, nullptr},
      {"2049123123595aZ", true, nullptr},
      {"Z", false, nullptr},
  };
  for (const Case& c : cases) {
    u8 out[14];
    bool ok = NormalizeCertTime(Now(c.in), static_cast<i32>(strlen(c.in)), c.generalized, out);
    EXPECT_EQ(ok, c.want != nullptr) << c.in;
    if (ok && c.want) {
      // The output has no terminating null, hence the explicit length of 14.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 14), c.want) << c.in;
    }
  }
  u8 out[14];
  EXPECT_FALSE(NormalizeCertTime(nullptr, 12, false, out));
}

TEST(ChainVerify, ValidityPeriod) {
  CertParts parts;  // valid from 200101000000Z to 20991231000000Z
  Bytes cert = MakeCert(parts);
  struct Case {
    const char* now;
    bool want;
  };
  // Both ends are inclusive: the exact second of notBefore and of notAfter passes, one second
  // outside either fails.
  const Case cases[] = {{"20200101000000", true},  {"20991231000000", true}, {"20191231235959", false},
                        {"20991231000001", false}, {"20500615120000", true}};
  for (const Case& c : cases) EXPECT_EQ(CheckCertValidity(cert.data(), static_cast<i32>(cert.size()), Now(c.now)), c.want) << c.now;

  const Bytes before = Tlv(0x17, Text("200101000000Z"));
  const Bytes after = Tlv(0x18, Text("20991231000000Z"));
  const Bytes broken[] = {
      Seq({before, after, Tlv(0x05, {})}),                         // bytes after notAfter
      Seq({Tlv(0x18, Text("20200101000000.0000000001Z")), after}),  // 25 bytes
      Seq({before, Tlv(0x13, Text("20991231000000Z"))}),           // not a time type
      Seq({before}),
  };
  for (const Bytes& v : broken) {
    parts.validity = v;
    Bytes bad = MakeCert(parts);
    // The year 2050 lies well inside the intended period, so the malformed Validity is what causes
    // the refusal.
    EXPECT_FALSE(CheckCertValidity(bad.data(), static_cast<i32>(bad.size()), Now("20500101000000")));
  }
  u8 a[24], b[24];
  i32 al, bl;
  bool ag, bg;
  ASSERT_TRUE(CertGetValidity(cert.data(), static_cast<i32>(cert.size()), a, 24, &al, b, 24, &bl, &ag, &bg));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), al), "200101000000Z");
  // The two flags report the type of each time, false for UTCTime and true for GeneralizedTime; a
  // reader needs them to know how many year digits to expect.
  EXPECT_FALSE(ag);
  EXPECT_TRUE(bg);
  // notBefore has 13 characters and the buffer is given as 12: the call fails instead of cutting
  // the time short.
  EXPECT_FALSE(CertGetValidity(cert.data(), static_cast<i32>(cert.size()), a, 12, &al, b, 24, &bl, nullptr, nullptr));
  // Without a current time the check refuses; it does not skip the comparison.
  EXPECT_FALSE(CheckCertValidity(cert.data(), static_cast<i32>(cert.size()), nullptr));
}

// chain-root (P-256) issues chain-int (RSA, no CA below it), which issues chain-leaf (P-384).
TEST(ChainVerify, AgainstAnAnchor) {
  NCertKey root = KeyOf("chain-root");
  NCertKey inter = KeyOf("chain-int");
  // With the flag cleared the anchor has no name to compare and is matched by its key alone.
  NCertKey noName = root;
  noName.hasSubjectHash = 0;
  NCertKey otherName = root;  // the right key under another subject
  // One flipped bit in the digest, the key untouched: an anchor that has a name must match by name
  // as well as by key.
  otherName.subjectHash[0] ^= 1;
  struct Case {
    const char* what;
    Chain chain;
    const NCertKey* anchor;
    const char* host;
    const char* now;
    bool want;
  };
  // The anchor must have signed the last certificate sent. With inter as the anchor the leaf alone
  // passes, but leaf and intermediate fail, because the intermediate was signed by the root and
  // merely holds the anchor's key. Sending the root too still passes, since the root signed
  // itself. The time rows fall outside the period of the certificates and leave the rest of the
  // chain good.
  const Case cases[] = {
      {"leaf and intermediate", Fixtures({"chain-leaf", "chain-int"}), &root, kHost, kNow, true},
      {"root sent as well", Fixtures({"chain-leaf", "chain-int", "chain-root"}), &root, kHost, kNow, true},
      {"leaf alone, anchor signed it", Fixtures({"chain-leaf"}), &inter, kHost, kNow, true},
      {"leaf alone, anchor did not sign it", Fixtures({"chain-leaf"}), &root, kHost, kNow, false},
      {"anchor matched by key alone", Fixtures({"chain-leaf", "chain-int"}), &noName, kHost, kNow, true},
      {"anchor named otherwise", Fixtures({"chain-leaf", "chain-int"}), &otherName, kHost, kNow, false},
      {"wrong anchor", Fixtures({"chain-leaf", "chain-int"}), &inter, kHost, kNow, false},
      {"other host", Fixtures({"chain-leaf", "chain-int"}), &root, "other.example.test", kNow, false},
      {"expired", Fixtures({"chain-leaf", "chain-int"}), &root, kHost, "21000101000000", false},
      {"not yet valid", Fixtures({"chain-leaf", "chain-int"}), &root, kHost, "20191231235959", false},
      {"out of order", Fixtures({"chain-int", "chain-leaf"}), &root, kHost, kNow, false},
      // The issuer's CN as PrintableString, the intermediate's subject as UTF8String: names are compared
      // as encoded, so the link breaks although the signature is right.
      {"issuer name in another string type", Fixtures({"chain-leaf-printable", "chain-int"}), &root, kHost, kNow,
       false},
      {"unrelated issuer", Fixtures({"chain-leaf", "edchain-int"}), &root, kHost, kNow, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(c.chain, *c.anchor, c.host, c.now), c.want) << c.what;

  Chain good = Fixtures({"chain-leaf", "chain-int"});
  // From here each call spoils one argument of a good chain: an empty host, no certificates, no
  // anchor, and last a certificate of length 0. The last one changes the chain itself and so has
  // to come after the others.
  EXPECT_FALSE(VerifyChain(good.certs.data(), good.lens.data(), 2, &root, nullptr, 0, kHost, 0, Now(kNow)));
  EXPECT_FALSE(VerifyChain(good.certs.data(), good.lens.data(), 0, &root, nullptr, 0, kHost, 18, Now(kNow)));
  EXPECT_FALSE(VerifyChain(good.certs.data(), good.lens.data(), 2, nullptr, nullptr, 0, kHost, 18, Now(kNow)));
  good.lens[1] = 0;
  EXPECT_FALSE(VerifyChain(good.certs.data(), good.lens.data(), 2, &root, nullptr, 0, kHost, 18, Now(kNow)));
}

TEST(ChainVerify, AgainstARawEd25519Key) {
  NCertKey root = KeyOf("edchain-root");
  NCertKey inter = KeyOf("edchain-int");
  const char host[] = "ed.example.test";
  // The key is a bare 32-byte public key with no subject, so nothing but the signature ties the
  // chain to it.
  auto verify = [&](const Chain& c, const u8* key, const char* h) {
    return VerifyEd25519Chain(c.certs.data(), c.lens.data(), static_cast<i32>(c.certs.size()), key, h,
                              static_cast<i32>(strlen(h)), Now(kNow));
  };
  EXPECT_TRUE(verify(Fixtures({"edchain-leaf", "edchain-int"}), root.ed25519Key, host));
  EXPECT_TRUE(verify(Fixtures({"edchain-leaf", "edchain-int", "edchain-root"}), root.ed25519Key, host));
  EXPECT_TRUE(verify(Fixtures({"edchain-leaf"}), inter.ed25519Key, host));
  EXPECT_FALSE(verify(Fixtures({"edchain-leaf"}), root.ed25519Key, host));
  // The intermediate's key did not sign the intermediate, so it cannot anchor a chain that
  // includes it.
  EXPECT_FALSE(verify(Fixtures({"edchain-leaf", "edchain-int"}), inter.ed25519Key, host));
  EXPECT_FALSE(verify(Fixtures({"edchain-leaf", "edchain-int"}), root.ed25519Key, "x.example.test"));
  // An empty host name is refused, not taken as a wish to skip the name check.
  EXPECT_FALSE(verify(Fixtures({"edchain-leaf", "edchain-int"}), root.ed25519Key, ""));
  NCertKey p256Root = KeyOf("chain-root");  // a chain that is not Ed25519 at every link
  EXPECT_FALSE(verify(Fixtures({"chain-leaf", "chain-int"}), p256Root.p256Key, kHost));
}

TEST(ChainVerify, TrustStore) {
  // A zeroed store is a valid empty one, and an empty store accepts no chain.
  NTrustStore store = {nullptr, 0, 0};
  Chain chain = Fixtures({"chain-leaf", "chain-int"});
  // Captures the store by reference, so the same call is repeated as keys are added.
  auto verify = [&]() {
    return VerifyWithTrustStore(&store, chain.certs.data(), chain.lens.data(), 2, kHost, 18, Now(kNow));
  };
  EXPECT_FALSE(verify());
  // chain-int is among these on purpose: its key belongs to the intermediate that is sent, but the
  // chain's last certificate was signed by the root, so the store still has no match.
  const char* others[] = {"edchain-root", "ca-rsa2048", "chain-int", "p384", "sig-rsa-sha512"};
  for (const char* o : others) {
    NCertKey k = KeyOf(o);
    ASSERT_TRUE(TrustStoreAdd(&store, &k));
  }
  EXPECT_FALSE(verify());
  // The right key without a subject digest is not passed over by the subject filter.
  NCertKey root = KeyOf("chain-root");
  NCertKey noName = root;
  noName.hasSubjectHash = 0;
  ASSERT_TRUE(TrustStoreAdd(&store, &noName));
  EXPECT_TRUE(verify());
  // Takes noName off the end again, so that the key with its subject digest has to be the one that
  // matches.
  store.count -= 1;
  ASSERT_TRUE(TrustStoreAdd(&store, &root));
  EXPECT_TRUE(verify());
  // A missing time or host refuses even with the right anchor in the store.
  EXPECT_FALSE(VerifyWithTrustStore(&store, chain.certs.data(), chain.lens.data(), 2, kHost, 18, nullptr));
  EXPECT_FALSE(VerifyWithTrustStore(&store, chain.certs.data(), chain.lens.data(), 2, nullptr, 3, Now(kNow)));
  TrustStoreRelease(&store);
}

// Chains made here, Ed25519 throughout: a root, an intermediate and a leaf for kHost, each shaped by the
// case. The root is left out of what the server sends unless a case says otherwise.
const ForgeKey kRootKey = ForgeKeyFrom(1);
// The fill byte is the whole seed, so keys are distinct and the same in each run. They stand at
// file scope because ForgeCert keeps pointers to them, which must stay valid until Forge has
// signed.
const ForgeKey kIntKey = ForgeKeyFrom(2);
const ForgeKey kLeafKey = ForgeKeyFrom(3);
const Bytes kPrivateOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xB2, 0x03, 0x01};
// Not critical, so one copy is ignored; two copies in a certificate refuse it. It is built from
// kPrivateOid and must stay below it, as these constants are initialised in order.
const Bytes kUnknown = Extension(kPrivateOid, false, {0x05, 0x00});

// Self-signed: subject equals issuer and the key signs itself. A list passed in replaces the
// default extensions as a whole, so a case that still wants a CA has to include CaExtension()
// again.
ForgeCert RootSpec(std::vector<Bytes> extensions = {CaExtension(), CertSignUsage()}) {
  ForgeCert c;
  c.subject = c.issuer = "Forged Root";
  c.key = c.signer = &kRootKey;
  c.extensions = std::move(extensions);
  return c;
}

ForgeCert IntSpec(std::vector<Bytes> extensions = {CaExtension(), CertSignUsage()}) {
  ForgeCert c;
  c.subject = "Forged Intermediate";
  // Must stay identical to RootSpec's subject, and the signer below to its key: links are compared
  // by encoded name as well as by signature.
  c.issuer = "Forged Root";
  c.key = &kIntKey;
  c.signer = &kRootKey;
  c.extensions = std::move(extensions);
  return c;
}

// The default subjectAltName carries kHost; a case that passes its own list has to supply the name
// itself if the host is to match.
ForgeCert LeafSpec(std::vector<Bytes> extensions = {SanExtension({DnsName(kHost)})}) {
  ForgeCert c;
  c.subject = kHost;
  c.issuer = "Forged Intermediate";
  c.key = &kLeafKey;
  c.signer = &kIntKey;
  c.extensions = std::move(extensions);
  return c;
}

// Owns the bytes of all three certificates; Accepted passes pointers into them, which last for the
// call.
struct Forged {
  Bytes leaf, inter, root;
  // The chain as sent: leaf and intermediate, and the root too when asked.
  bool Accepted(bool asCertificate, bool rootSent = false) const {
    NTrustStore store = {nullptr, 0, 0, nullptr};
    NCertKey key;
    memset(&key, 0, sizeof key);
    // Two ways to trust the same root: as a certificate, whose dates and extensions then count, or
    // as the key parsed out of it, where they do not.
    bool added = asCertificate ? TrustStoreAddCertificate(&store, root.data(), static_cast<i32>(root.size()))
                               : ParseCertKey(root.data(), static_cast<i32>(root.size()), &key) &&
                                     TrustStoreAdd(&store, &key);
    EXPECT_TRUE(added);
    const u8* certs[] = {leaf.data(), inter.data(), root.data()};
    i32 lens[] = {static_cast<i32>(leaf.size()), static_cast<i32>(inter.size()), static_cast<i32>(root.size())};
    // The root is last in the array, so a count of 2 leaves it out without building another array.
    bool ok = VerifyWithTrustStore(&store, certs, lens, rootSent ? 3 : 2, kHost, 18, Now(kNow));
    TrustStoreRelease(&store);
    return ok;
  }
};

// The defaults give a chain that is accepted, so a caller replaces just the certificate its case
// is about.
Forged Make(const ForgeCert& root, const ForgeCert& inter = IntSpec(), const ForgeCert& leaf = LeafSpec()) {
  return Forged{Forge(leaf), Forge(inter), Forge(root)};
}

// An anchor read from a certificate is held to that certificate as the chain's top, as a root sent in the
// chain is; a bare key has nothing of a certificate to hold to.
TEST(ChainVerify, AnchorCertificateIsTheChainsTop) {
  struct Case {
    const char* what;
    ForgeCert root;
    bool want;
  };
  ForgeCert expired = RootSpec(), early = RootSpec();
  // kNow is midnight on 1 January 2030. This root ends one second before it, and the next one
  // begins one second after it.
  expired.notAfter = "291231235959Z";
  early.notBefore = "300101000001Z";
  // The last arc is 2, clientAuth, where a server chain needs serverAuth, which ends in 1.
  const Bytes clientAuthOnly = Extension(kOidExtKeyUsage, false, Seq({Oid({0x2B, 6, 1, 5, 5, 7, 3, 2})}));
  // The intermediate is a CA below the root, so the root stands at depth 1: a path length of 0 is
  // too short and 1 fits. The directoryName row is refused although the leaf is no evident breach
  // of it, as a constraint of a form that is not handled cannot be ignored.
  const Case cases[] = {
      {"a good root", RootSpec(), true},
      {"without keyUsage", RootSpec({CaExtension()}), true},
      {"expired", expired, false},
      {"not yet valid", early, false},
      {"an unknown critical extension", RootSpec({CaExtension(), CertSignUsage(), Extension(kPrivateOid, true, {5, 0})}),
       false},
      {"no basicConstraints", RootSpec({CertSignUsage()}), false},
      {"cA FALSE", RootSpec({Extension(kOidBasicConstraints, true, Seq({})), CertSignUsage()}), false},
      {"keyUsage without keyCertSign", RootSpec({CaExtension(), Extension(kOidKeyUsage, true, Tlv(0x03, {7, 0x80}))}),
       false},
      {"clientAuth only", RootSpec({CaExtension(), clientAuthOnly}), false},
      {"a path length too short for the intermediate", RootSpec({CaExtension(0), CertSignUsage()}), false},
      {"a path length that fits", RootSpec({CaExtension(1), CertSignUsage()}), true},
      {"name constraints excluding the leaf",
       RootSpec({CaExtension(), NameConstraintsExtension(Constraints({}, {DnsName(kHost)}))}), false},
      {"name constraints permitting the leaf",
       RootSpec({CaExtension(), NameConstraintsExtension(Constraints({DnsName("example.test")}, {}))}), true},
      {"name constraints permitting elsewhere",
       RootSpec({CaExtension(), NameConstraintsExtension(Constraints({DnsName("other.test")}, {}))}), false},
      {"a directoryName constraint",
       RootSpec({CaExtension(), NameConstraintsExtension(Constraints({Tlv(0xA4, NameCn("x"))}, {}))}), false},
      {"an extension twice", RootSpec({CaExtension(), kUnknown, kUnknown}), false},
  };
  for (const Case& c : cases) {
    Forged f = Make(c.root);
    EXPECT_EQ(f.Accepted(true), c.want) << c.what << ", root left out";
    EXPECT_EQ(f.Accepted(true, true), c.want) << c.what << ", root sent";
    // Accepted in all the rows, even the expired one: the roots share one name and key, so the
    // intermediate's signature still holds and the bare key brings no other conditions.
    EXPECT_TRUE(f.Accepted(false)) << c.what << ", as a bare key";
  }
}

// A root the server sends that is another copy of the anchor (same name and key): the anchor's own
// certificate stands in its place.
TEST(ChainVerify, AnchorAndASentCopyOfItsRoot) {
  ForgeCert sent = RootSpec();
  sent.notAfter = "350101000000Z";  // a copy made later, from the same key
  // Same name and key as the copy that is sent, which has no constraints. If the sent root were
  // the one examined, the chain would pass, so the refusal shows that the stored certificate
  // decides.
  ForgeCert excluding = RootSpec({CaExtension(), NameConstraintsExtension(Constraints({}, {DnsName(kHost)}))});
  // One leaf and one intermediate serve both cases, since the two anchors have the same key and
  // their signatures verify under either.
  Bytes leaf = Forge(LeafSpec()), inter = Forge(IntSpec()), copy = Forge(sent);
  struct Case {
    Bytes anchorCert;
    bool want;
  };
  const Case cases[] = {{Forge(RootSpec()), true}, {Forge(excluding), false}};
  for (const Case& c : cases) {
    NTrustStore store = {nullptr, 0, 0, nullptr};
    ASSERT_TRUE(TrustStoreAddCertificate(&store, c.anchorCert.data(), static_cast<i32>(c.anchorCert.size())));
    const u8* certs[] = {leaf.data(), inter.data(), copy.data()};
    i32 lens[] = {static_cast<i32>(leaf.size()), static_cast<i32>(inter.size()), static_cast<i32>(copy.size())};
    EXPECT_EQ(VerifyWithTrustStore(&store, certs, lens, 3, kHost, 18, Now(kNow)), c.want);
    TrustStoreRelease(&store);
  }
}

// Name constraints bound every certificate below the CA that sets them, on every name it carries, in the
// raw-key chain check as well.
TEST(ChainVerify, NameConstraintsOfIntermediates) {
  struct Case {
    const char* what;
    Bytes constraints;
    std::vector<Bytes> leafNames;
    bool want;
  };
  const Case cases[] = {
      {"permitted", Constraints({DnsName("example.test")}, {}), {DnsName(kHost)}, true},
      {"outside the permitted", Constraints({DnsName("other.test")}, {}), {DnsName(kHost)}, false},
      {"excluded", Constraints({}, {DnsName("chain.example.test")}), {DnsName(kHost)}, false},
      {"a second name excluded", Constraints({}, {DnsName("evil.test")}), {DnsName(kHost), DnsName("a.evil.test")},
       false},
      {"an address outside", Constraints({IpName({192, 0, 2, 0, 255, 255, 255, 0})}, {}),
       {DnsName(kHost), IpName({198, 51, 100, 1})}, false},
      {"an address inside", Constraints({IpName({192, 0, 2, 0, 255, 255, 255, 0})}, {}),
       {DnsName(kHost), IpName({192, 0, 2, 9})}, true},
      {"an rfc822Name constraint", Constraints({Tlv(0x81, Text("example.test"))}, {}), {DnsName(kHost)}, false},
  };
  for (const Case& c : cases) {
    ForgeCert leaf = LeafSpec();
    Bytes names;
    for (const Bytes& n : c.leafNames) names = Cat({names, n});
    // All the names go into a single subjectAltName; one extension for each would be refused as a
    // repeat.
    leaf.extensions = {Extension({0x55, 0x1D, 0x11}, false, Tlv(0x30, names))};
    Forged f = Make(RootSpec(), IntSpec({CaExtension(), NameConstraintsExtension(c.constraints)}), leaf);
    EXPECT_EQ(f.Accepted(true), c.want) << c.what;
    const u8* certs[] = {f.leaf.data(), f.inter.data()};
    i32 lens[] = {static_cast<i32>(f.leaf.size()), static_cast<i32>(f.inter.size())};
    // The second half of pair is the public key. This path uses no store, so the same answer shows
    // that both apply the intermediate's constraints.
    EXPECT_EQ(VerifyEd25519Chain(certs, lens, 2, kRootKey.pair + 32, kHost, 18, Now(kNow)), c.want) << c.what;
  }
}

// Name constraints from every side, the root held as an anchor certificate; NameConstraintsOpensslTest
// holds OpenSSL to the same table.
TEST(ChainVerify, NameConstraintChains) {
  for (const NcChainCase& c : NcChainCases()) {
    // A rule for the table itself: a case may be refused here and accepted by OpenSSL, but not the
    // other way round.
    EXPECT_TRUE(c.openssl || !c.want) << c.what << ": accepted where OpenSSL refuses";
    NcChain chain = ForgeNcChain(c);
    NTrustStore store = {nullptr, 0, 0, nullptr};
    ASSERT_TRUE(TrustStoreAddCertificate(&store, chain.root.data(), static_cast<i32>(chain.root.size())));
    const u8* certs[] = {chain.leaf.data(), chain.inter.data()};
    i32 lens[] = {static_cast<i32>(chain.leaf.size()), static_cast<i32>(chain.inter.size())};
    // Host and time come from the table and its header, not from kHost and kNow.
    EXPECT_EQ(VerifyWithTrustStore(&store, certs, lens, 2, c.host, static_cast<i32>(strlen(c.host)), Now(kNcNow)),
              c.want)
        << c.what;
    TrustStoreRelease(&store);
  }
}

// Any extension present twice refuses the certificate that carries it, wherever it stands.
TEST(ChainVerify, AnExtensionTwiceRefusesTheCertificate) {
  Bytes san = SanExtension({DnsName(kHost)});
  // The first subjectAltName matches the host, so a reader that stopped at the first match would
  // accept this leaf.
  Bytes twoSans = Forge(LeafSpec({san, SanExtension({DnsName("other.test")})}));
  EXPECT_FALSE(VerifyHostname(twoSans.data(), static_cast<i32>(twoSans.size()), kHost, 18));
  EXPECT_FALSE(Make(RootSpec(), IntSpec(), LeafSpec({san, san})).Accepted(true));
  // The repeated extension is unknown and not critical, something otherwise ignored, and the
  // repeat still refuses the leaf.
  EXPECT_FALSE(Make(RootSpec(), IntSpec(), LeafSpec({san, kUnknown, kUnknown})).Accepted(true));
  EXPECT_FALSE(Make(RootSpec(), IntSpec({CaExtension(), kUnknown, kUnknown})).Accepted(true));
  EXPECT_FALSE(Make(RootSpec(), IntSpec({CaExtension(), CertSignUsage(), CertSignUsage()})).Accepted(true));
  // The intermediate and the leaf carry the same extension once each, which is fine: repeats count
  // within one certificate, not across the chain.
  EXPECT_TRUE(Make(RootSpec(), IntSpec({CaExtension(), kUnknown}), LeafSpec({san, kUnknown})).Accepted(true));
}

TEST(ChainVerify, NoSystemCheckOffWindows) {
#ifndef _WIN32
  Chain chain = Fixtures({"chain-leaf", "chain-int"});
  // A negative result here is neither a yes nor a no on the chain: the chain is good, but the
  // system's own check does not exist on this platform. On Windows the test has no body.
  EXPECT_LT(VerifyServerCertChain(chain.certs.data(), chain.lens.data(), 2, kHost), 0);
#endif
}

}  // namespace
