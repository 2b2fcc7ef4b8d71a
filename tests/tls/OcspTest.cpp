/*
 * Feeds OCSP responses to OcspVerifyResponse and compares its verdict, the certificate status and
 * the detail code. Stored fixtures carry signatures that can verify, so they cover success as well
 * as refusal; responses assembled here can't verify, so only their detail code tells how far
 * checking went. Parts describes one such response, Build encodes it from names, key and serial
 * read out of the ocsp-leaf and ocsp-ca fixtures, and Check runs the verifier on it. Replacing
 * either fixture therefore affects both groups. Responder IDs are also tried directly against
 * certificates, without a response around them.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tls/DerBuild.h"
#include "tls/NCertParse.h"
#include "tls/NOcsp.h"
#include "tls/data/CertFixtures.h"

namespace {

// An unknown name records a failure but doesn't end the test: the caller goes on with empty bytes,
// so further mismatches after this one are only its echo.
Bytes Load(const char* name) {
  const NCertFixture* f = FindCertFixture(name);
  EXPECT_NE(f, nullptr) << name;
  return f ? Bytes(f->der, f->der + f->length) : Bytes();
}

Bytes LoadResponse(const char* name) {
  const NCertFixture* f = FindOcspFixture(name);
  EXPECT_NE(f, nullptr) << name;
  return f ? Bytes(f->der, f->der + f->length) : Bytes();
}

// In the tables below a refused response has status -1, while detail says at which check it was
// refused.
struct Result {
  bool ok;
  i32 status;
  i32 detail;
};

// The fields of r start unset, so the comparisons count on the verifier writing status and detail
// on refusal too. The time is 14 digits, YYYYMMDDHHMMSS, without the zone letter that the encoded
// times carry, and goes in without a length.
Result Check(const Bytes& resp, const Bytes& cert, const Bytes& issuer, const char* now) {
  Result r;
  r.ok = OcspVerifyResponse(resp.data(), static_cast<i32>(resp.size()), cert.data(), static_cast<i32>(cert.size()),
                            issuer.data(), static_cast<i32>(issuer.size()), reinterpret_cast<const u8*>(now),
                            &r.status, &r.detail);
  return r;
}

// Responses made by python3-cryptography (thisUpdate 2030-01-01, nextUpdate a week later unless said)
// and by openssl ocsp (current for a century from when they were made).
TEST(Ocsp, FixtureResponses) {
  // resp is looked up among the OCSP fixtures and issuer among the certificates; the certificate
  // asked about is ocsp-leaf in each row.
  struct Case {
    const char* resp;
    const char* issuer;
    const char* now;
    bool ok;
    i32 status;
    i32 detail;
  };
  // ok means that the response can be relied on, not that the certificate is good: a revoked
  // answer has ok true and carries the bad news in status. For the seven-day rule, 20300101000000
  // plus 604800 seconds is 20300108000000, which is still accepted; one second later is not.
  const Case cases[] = {
      {"ocsp-good", "ocsp-ca", "20300102000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-revoked", "ocsp-ca", "20300102000000", true, OcspStatusRevoked, OcspDetailOk},
      {"ocsp-bykey-sha256", "ocsp-ca", "20300102000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-delegated", "ocsp-ca", "20300102000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-openssl-good", "ocsp-ca", "21000101000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-openssl-revoked", "ocsp-ca", "21000101000000", true, OcspStatusRevoked, OcspDetailOk},
      // Both ends of the window are inside it.
      {"ocsp-good", "ocsp-ca", "20300101000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-good", "ocsp-ca", "20300108000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-good", "ocsp-ca", "20291231235959", false, -1, OcspDetailNotCurrent},
      {"ocsp-good", "ocsp-ca", "20300108000001", false, -1, OcspDetailNotCurrent},
      // Without nextUpdate a response is current for seven days, not for ever.
      {"ocsp-no-next", "ocsp-ca", "20300108000000", true, OcspStatusGood, OcspDetailOk},
      {"ocsp-no-next", "ocsp-ca", "20300108000001", false, -1, OcspDetailNotCurrent},
      {"ocsp-no-next", "ocsp-ca", "20400101000000", false, -1, OcspDetailNotCurrent},
      // Delegated responders each lacking one requirement.
      {"ocsp-delegated-no-eku", "ocsp-ca", "20300102000000", false, -1, OcspDetailNotAuthorised},
      {"ocsp-delegated-certsign", "ocsp-ca", "20300102000000", false, -1, OcspDetailNotAuthorised},
      {"ocsp-delegated-expired", "ocsp-ca", "20300102000000", false, -1, OcspDetailNotAuthorised},
      {"ocsp-delegated-unknown-critical", "ocsp-ca", "20300102000000", false, -1, OcspDetailNotAuthorised},
      {"ocsp-delegated-wrong-signer", "ocsp-ca", "20300102000000", false, -1, OcspDetailNotAuthorised},
      // A made-up issuer with the real issuer's name signs a "good" whose CertID fits it; it did not
      // sign the leaf, so its word counts for nothing.
      {"ocsp-fake-good", "ocsp-fake-issuer", "20300102000000", false, -1, OcspDetailNotAuthorised},
      // The real issuer with the made-up one's response: the CertID's key hash differs.
      {"ocsp-fake-good", "ocsp-ca", "20300102000000", false, -1, OcspDetailNoMatch},
      {"ocsp-good", "chain-root", "20300102000000", false, -1, OcspDetailNoMatch},
  };
  Bytes leaf = Load("ocsp-leaf");
  for (const Case& c : cases) {
    Result r = Check(LoadResponse(c.resp), leaf, Load(c.issuer), c.now);
    EXPECT_EQ(r.ok, c.ok) << c.resp << " at " << c.now;
    EXPECT_EQ(r.status, c.status) << c.resp << " at " << c.now;
    EXPECT_EQ(r.detail, c.detail) << c.resp << " at " << c.now;
  }
  // Same response, issuer and time as the first row, so the certificate asked about is the only
  // thing that can cause the mismatch.
  Result other = Check(LoadResponse("ocsp-good"), Load("chain-leaf"), Load("ocsp-ca"), "20300102000000");
  EXPECT_EQ(other.detail, OcspDetailNoMatch);
  Bytes good = LoadResponse("ocsp-good");
  // Seven bytes can't hold what the outer SEQUENCE announces, so reading fails before any status
  // is found.
  good.resize(7);
  Result shortResp = Check(good, leaf, Load("ocsp-ca"), "20300102000000");
  EXPECT_EQ(shortResp.status, -1);
  EXPECT_EQ(shortResp.detail, OcspDetailMalformed);
}

// Responses built here about ocsp-leaf from ocsp-ca with a signature that cannot verify: a response that
// is read, matched and current ends at the signature (detail 5), so the detail shows how far it got.
const u8 kIdPkixOcspBasic[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01};
// Contents octets only, like the array above; Oid adds the tag and length when Build encodes them.
const u8 kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

// The defaults give a response with nothing wrong but its signature. Each case changes one thing,
// so a different detail can be put down to that change.
struct Parts {
  u8 responseStatus = 0;
  Bytes responseType = Bytes(kIdPkixOcspBasic, kIdPkixOcspBasic + sizeof kIdPkixOcspBasic);
  Bytes hashOid = Bytes(kSha1Oid, kSha1Oid + sizeof kSha1Oid);
  Bytes serial;  // the leaf's when empty
  // Context tag [0] with empty contents, which is "good" in a SingleResponse.
  u8 certStatus = 0x80;
  std::vector<Bytes> before;  // SingleResponses ahead of the one about the leaf
  // Both extension fields hold a complete element, tag included, or stay empty, in which case they
  // add no bytes to the enclosing SEQUENCE.
  Bytes singleExtensions;
  Bytes responseExtensions;
  size_t outerLengthBytes = 0;  // a long-form length of this many bytes on the outer SEQUENCE
};

// Writes the length in exactly lengthBytes bytes, high byte first, keeping leading zeros that
// strict DER would forbid. With 300 bytes of content and lengthBytes 3 the header after the tag is
// 83 00 01 2C.
Bytes LongTlv(uint8_t tag, const Bytes& content, size_t lengthBytes) {
  Bytes out{tag, static_cast<uint8_t>(0x80 | lengthBytes)};
  for (size_t i = lengthBytes; i-- > 0;) out.push_back(static_cast<uint8_t>(content.size() >> (8 * i)));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Build(const Parts& p) {
  Bytes leaf = Load("ocsp-leaf"), ca = Load("ocsp-ca");
  const u8 *issuerName, *keyBits, *serial, *subject;
  i32 issuerNameLen, keyBitsLen, serialLen, subjectLen;
  // A CertID hashes the issuer's name and the issuer's key. The name is taken from the leaf's
  // issuer field, but the key can only come from the CA certificate.
  EXPECT_TRUE(CertGetIssuer(leaf.data(), static_cast<i32>(leaf.size()), &issuerName, &issuerNameLen));
  EXPECT_TRUE(CertGetPublicKeyBits(ca.data(), static_cast<i32>(ca.size()), &keyBits, &keyBitsLen));
  EXPECT_TRUE(CertGetSerial(leaf.data(), static_cast<i32>(leaf.size()), &serial, &serialLen));
  EXPECT_TRUE(CertGetSubject(ca.data(), static_cast<i32>(ca.size()), &subject, &subjectLen));
  u8 nameHash[64], keyHash[64];
  // Both digests use the same algorithm, so the length returned here serves for the key hash as
  // well. 64 bytes is enough for SHA-512, the longest one used.
  i32 n = OcspCertIdHash(p.hashOid.data(), static_cast<i32>(p.hashOid.size()), issuerName, issuerNameLen, nameHash);
  OcspCertIdHash(p.hashOid.data(), static_cast<i32>(p.hashOid.size()), keyBits, keyBitsLen, keyHash);
  if (n == 0) n = 16;  // a hash this code does not compute: any bytes
  Bytes serialBytes = p.serial.empty() ? Bytes(serial, serial + serialLen) : p.serial;
  Bytes certId = Seq({Seq({Oid(p.hashOid), kNull}), Tlv(0x04, Bytes(nameHash, nameHash + n)),
                      Tlv(0x04, Bytes(keyHash, keyHash + n)), Tlv(0x02, serialBytes)});
  // The window runs from 1 to 8 January 2030, so the tests' time of 2 January lies inside it and
  // currency never hides a later result.
  Bytes single = Seq({certId, Tlv(p.certStatus, {}), Tlv(0x18, Text("20300101000000Z")),
                      Tlv(0xA0, Tlv(0x18, Text("20300108000000Z"))), p.singleExtensions});
  Bytes singles;
  for (const Bytes& b : p.before) singles = Cat({singles, b});
  singles = Cat({singles, single});
  // The responder is named [1] by the CA's own subject, so the issuer itself is claimed as signer
  // and no delegated certificate is included. The version is left out because it has its default
  // value.
  Bytes tbs = Seq({Tlv(0xA1, Bytes(subject, subject + subjectLen)), Tlv(0x18, Text("20300101000000Z")),
                   Tlv(0x30, singles), p.responseExtensions});
  // After the zero count of unused bits comes a SEQUENCE of two INTEGERs, both 1: an ECDSA
  // signature that is well formed yet doesn't fit the data.
  Bytes basic = Seq({tbs, Seq({Oid(kOidEcdsaSha256)}), Tlv(0x03, {0x00, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01})});
  // The response bytes are included whatever the status, so the tryLater case is refused for its
  // status and not for a missing body.
  Bytes content = Cat({Tlv(0x0A, {p.responseStatus}), Tlv(0xA0, Seq({Oid(p.responseType), Tlv(0x04, basic)}))});
  return p.outerLengthBytes ? LongTlv(0x30, content, p.outerLengthBytes) : Tlv(0x30, content);
}

// The critical flag defaults to false, and DER omits default values, so the non-critical form has
// no BOOLEAN at all. The [1] tag is right both for a single entry's extensions and for the whole
// response's, which lets one helper serve both fields.
Bytes Extensions(bool critical) {
  const Bytes nonce = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02};
  return Tlv(0xA1, Seq({Seq({Oid(nonce), critical ? Bytes{0x01, 0x01, 0xFF} : Bytes(), Tlv(0x04, {0x04, 0x01, 0x07})})}));
}

TEST(Ocsp, ResponseStructure) {
  // Filler hashes of SHA-1 length and serial 5: well formed, but about some other certificate.
  Bytes otherSingle = Seq({Seq({Seq({Oid({0x2B, 0x0E, 0x03, 0x02, 0x1A})}), Tlv(0x04, Bytes(20, 1)),
                                Tlv(0x04, Bytes(20, 2)), Tlv(0x02, {0x05})}),
                           Tlv(0x80, {}), Tlv(0x18, Text("20300101000000Z"))});
  struct Case {
    const char* what;
    Parts parts;
    i32 detail;
  };
  std::vector<Case> cases;
  // change is a plain function pointer, so the lambdas passed in can't capture. Cases that need
  // the local otherSingle, or fill the before list, are pushed by hand further down.
  auto add = [&](const char* what, i32 detail, void (*change)(Parts*)) {
    Parts p;
    change(&p);
    cases.push_back({what, p, detail});
  };
  add("as built", OcspDetailNotAuthorised, [](Parts*) {});
  // The pair sets the reader's limit: three length bytes are taken even when fewer would do, four
  // are refused.
  add("long form for a small length", OcspDetailNotAuthorised, [](Parts* p) { p->outerLengthBytes = 3; });
  add("four length bytes", OcspDetailMalformed, [](Parts* p) { p->outerLengthBytes = 4; });
  add("tryLater", OcspDetailNotSuccessful, [](Parts* p) { p->responseStatus = 3; });
  add("another responseType", OcspDetailMalformed, [](Parts* p) { p->responseType.back() = 0x02; });
  add("non-critical nonce", OcspDetailNotAuthorised, [](Parts* p) { p->responseExtensions = Extensions(false); });
  add("critical nonce", OcspDetailMalformed, [](Parts* p) { p->responseExtensions = Extensions(true); });
  add("critical single extension", OcspDetailMalformed, [](Parts* p) { p->singleExtensions = Extensions(true); });
  add("non-critical single extension", OcspDetailNotAuthorised,
      [](Parts* p) { p->singleExtensions = Extensions(false); });
  // Reaching the signature means the serial still matched: 00 05 and 05 would count as the same
  // number.
  add("serial with a leading zero", OcspDetailNotAuthorised, [](Parts* p) {
    Bytes leaf = Load("ocsp-leaf");
    const u8* s;
    i32 n;
    CertGetSerial(leaf.data(), static_cast<i32>(leaf.size()), &s, &n);
    p->serial = Cat({{0x00}, Bytes(s, s + n)});
  });
  add("another serial", OcspDetailNoMatch, [](Parts* p) { p->serial = {0x05}; });
  // Build hashes with the verifier's own OcspCertIdHash, so these three show that the algorithm is
  // supported end to end, not that the digest is correct. An unsupported one ends in no match, as
  // MD5 does.
  add("SHA-256 CertID", OcspDetailNotAuthorised,
      [](Parts* p) { p->hashOid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}; });
  add("SHA-384 CertID", OcspDetailNotAuthorised,
      [](Parts* p) { p->hashOid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}; });
  add("SHA-512 CertID", OcspDetailNotAuthorised,
      [](Parts* p) { p->hashOid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}; });
  add("MD5 CertID", OcspDetailNoMatch, [](Parts* p) { p->hashOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}; });
  add("certStatus [3]", OcspDetailMalformed, [](Parts* p) { p->certStatus = 0x83; });
  cases.push_back({"an entry about another certificate first", Parts(), OcspDetailNotAuthorised});
  cases.back().parts.before.push_back(otherSingle);
  // The entry about the leaf is intact, yet a malformed one ahead of it spoils the whole response.
  cases.push_back({"a broken entry first", Parts(), OcspDetailMalformed});
  cases.back().parts.before.push_back(Tlv(0x30, {0x05, 0x00}));

  Bytes leaf = Load("ocsp-leaf"), ca = Load("ocsp-ca");
  for (const Case& c : cases) {
    Result r = Check(Build(c.parts), leaf, ca, "20300102000000");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.detail, c.detail) << c.what;
  }
  // Bytes after the response are not read; a response cut short is.
  Bytes padded = Cat({Build(Parts()), Bytes(5, 0xEE)});
  EXPECT_EQ(Check(padded, leaf, ca, "20300102000000").detail, OcspDetailNotAuthorised);
  Bytes cut = Build(Parts());
  // Now the outer length promises one byte more than there is.
  cut.pop_back();
  EXPECT_EQ(Check(cut, leaf, ca, "20300102000000").detail, OcspDetailMalformed);
}

// Tag 0xA1 marks a responder given by name and 0xA2 one given by the SHA-1 hash of its key; the
// contents are passed without that outer tag.
TEST(Ocsp, ResponderIds) {
  Bytes ca = Load("ocsp-ca");
  const i32 caLen = static_cast<i32>(ca.size());
  const u8* subject;
  const u8* bits;
  i32 subjectLen, bitsLen;
  ASSERT_TRUE(CertGetSubject(ca.data(), caLen, &subject, &subjectLen));
  ASSERT_TRUE(CertGetPublicKeyBits(ca.data(), caLen, &bits, &bitsLen));
  const u8 sha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
  u8 hash[64];
  ASSERT_EQ(OcspCertIdHash(sha1Oid, 5, bits, bitsLen, hash), 20);
  Bytes byKey = Tlv(0x04, Bytes(hash, hash + 20));
  EXPECT_TRUE(OcspResponderMatches(0xA2, byKey.data(), static_cast<i32>(byKey.size()), ca.data(), caLen));
  EXPECT_TRUE(OcspResponderMatches(0xA1, subject, subjectLen, ca.data(), caLen));
  // The first 19 bytes of the right hash: a matching prefix must not be enough.
  Bytes shortKey = Tlv(0x04, Bytes(hash, hash + 19));
  EXPECT_FALSE(OcspResponderMatches(0xA2, shortKey.data(), static_cast<i32>(shortKey.size()), ca.data(), caLen));
  byKey.push_back(0);  // the OCTET STRING must fill the contents
  EXPECT_FALSE(OcspResponderMatches(0xA2, byKey.data(), static_cast<i32>(byKey.size()), ca.data(), caLen));
  // The contents would match as a name, so only the unknown tag can cause the refusal.
  EXPECT_FALSE(OcspResponderMatches(0xA3, subject, subjectLen, ca.data(), caLen));
  Bytes leaf = Load("ocsp-leaf");
  EXPECT_FALSE(OcspResponderMatches(0xA1, subject, subjectLen, leaf.data(), static_cast<i32>(leaf.size())));
}

}  // namespace
