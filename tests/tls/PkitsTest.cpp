// test-option: native-only
// The NIST PKITS certificates (from python3-cryptography-vectors) through the chain check. A test here
// builds every path from the end-entity certificate to the trust anchor by issuer and subject names (as
// encoded, like the chain check), and the test passes when the chain check accepts one of them.
#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tls/NChainVerify.h"

namespace {

const char kCerts[] = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/certs/";
const char kNow[] = "20200101000000";  // inside every validity period that is meant to hold

typedef std::vector<u8> Der;

struct Pkits {
  std::map<std::string, Der> certs;  // file stem -> DER
};

bool LoadAll(Pkits* p) {
  DIR* dir = opendir(kCerts);
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".crt") != 0) continue;
    std::ifstream in(kCerts + name, std::ios::binary);
    p->certs[name.substr(0, name.size() - 4)] = Der(std::istreambuf_iterator<char>(in), {});
  }
  closedir(dir);
  return !p->certs.empty();
}

std::string Field(const Der& d, i32 index) {
  const u8* p;
  i32 n;
  u8 tag;
  if (!DerGetField(d.data(), static_cast<i32>(d.size()), index, &p, &n, &tag)) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

bool IsEndEntity(const std::string& stem) { return stem.size() > 2 && stem.compare(stem.size() - 2, 2, "EE") == 0; }

// Depth-first over issuers: true when some path from chain.back() up to the anchor is accepted.
bool AnyPathAccepted(const Pkits& p, std::vector<const Der*>* chain, const std::string& anchorName,
                     const NCertKey& anchor, const Der& anchorCert) {
  const Der& top = *chain->back();
  std::string issuer = Field(top, 2);
  if (issuer == anchorName) {
    std::vector<const u8*> certs;
    std::vector<i32> lens;
    for (const Der* d : *chain) {
      certs.push_back(d->data());
      lens.push_back(static_cast<i32>(d->size()));
    }
    if (VerifyChainToAnchor(certs.data(), lens.data(), static_cast<i32>(certs.size()), &anchor, anchorCert.data(),
                            static_cast<i32>(anchorCert.size()), reinterpret_cast<const u8*>(kNow)))
      return true;
  }
  if (chain->size() >= 8) return false;
  for (const auto& c : p.certs) {
    if (IsEndEntity(c.first) || c.first == "TrustAnchorRootCertificate" || Field(c.second, 4) != issuer) continue;
    bool seen = false;
    for (const Der* d : *chain) seen = seen || d == &c.second;
    if (seen) continue;
    chain->push_back(&c.second);
    bool ok = AnyPathAccepted(p, chain, anchorName, anchor, anchorCert);
    chain->pop_back();
    if (ok) return true;
  }
  return false;
}

// Where the answer differs from PKITS's own, and why. The chain check is deliberately narrower than full
// path validation: no CRLs (revocation comes from OCSP stapling), no certificate policies, names compared
// as encoded, no DSA keys, and name constraints enforced for dNSName and iPAddress only: a CA constraining
// any other form is refused.
struct Adjusted {
  const char* test;
  bool accepted;
  const char* why;
};

const Adjusted kAdjusted[] = {
    // PKITS's policy tests without a verdict in their name (the outcome depends on the policy inputs):
    // policies are not processed here, so each chain holds.
    {"AllCertificatesNoPoliciesTest2EE", true, "policies not processed"},
    {"AllCertificatesSamePoliciesTest10EE", true, "policies not processed"},
    {"AllCertificatesSamePoliciesTest13EE", true, "policies not processed"},
    {"AllCertificatesanyPolicyTest11EE", true, "policies not processed"},
    {"AnyPolicyTest14EE", true, "policies not processed"},
    {"CPSPointerQualifierTest20EE", true, "policies not processed"},
    {"DifferentPoliciesTest12EE", true, "policies not processed"},
    {"DifferentPoliciesTest3EE", true, "policies not processed"},
    {"DifferentPoliciesTest4EE", true, "policies not processed"},
    {"DifferentPoliciesTest5EE", true, "policies not processed"},
    {"DifferentPoliciesTest9EE", true, "policies not processed"},
    {"UserNoticeQualifierTest15EE", true, "policies not processed"},
    {"UserNoticeQualifierTest16EE", true, "policies not processed"},
    {"UserNoticeQualifierTest17EE", true, "policies not processed"},
    {"UserNoticeQualifierTest18EE", true, "policies not processed"},
    {"UserNoticeQualifierTest19EE", true, "policies not processed"},
    // Revocation: no CRL is read, so a revoked certificate (or one whose CRL is missing, stale or
    // wrongly signed) still chains; revocation reaches the client through a stapled OCSP response.
    {"InvalidBadCRLIssuerNameTest5EE", true, "no CRLs"},
    {"InvalidBadCRLSignatureTest4EE", true, "no CRLs"},
    {"InvalidBasicSelfIssuedCRLSigningKeyTest7EE", true, "no CRLs"},
    {"InvalidBasicSelfIssuedNewWithOldTest5EE", true, "no CRLs"},
    {"InvalidBasicSelfIssuedOldWithNewTest2EE", true, "no CRLs"},
    {"InvalidIDPwithindirectCRLTest23EE", true, "no CRLs"},
    {"InvalidIDPwithindirectCRLTest26EE", true, "no CRLs"},
    {"InvalidLongSerialNumberTest18EE", true, "no CRLs"},
    {"InvalidMissingCRLTest1EE", true, "no CRLs"},
    {"InvalidNegativeSerialNumberTest15EE", true, "no CRLs"},
    {"InvalidOldCRLnextUpdateTest11EE", true, "no CRLs"},
    {"InvalidRevokedCATest2EE", true, "no CRLs"},
    {"InvalidRevokedEETest3EE", true, "no CRLs"},
    {"InvalidSeparateCertificateandCRLKeysTest20EE", true, "no CRLs"},
    {"InvalidSeparateCertificateandCRLKeysTest21EE", true, "no CRLs"},
    {"InvalidUnknownCRLEntryExtensionTest8EE", true, "no CRLs"},
    {"InvalidUnknownCRLExtensionTest10EE", true, "no CRLs"},
    {"InvalidUnknownCRLExtensionTest9EE", true, "no CRLs"},
    {"InvalidWrongCRLTest6EE", true, "no CRLs"},
    {"InvalidcRLIssuerTest27EE", true, "no CRLs"},
    {"InvalidcRLIssuerTest31EE", true, "no CRLs"},
    {"InvalidcRLIssuerTest32EE", true, "no CRLs"},
    {"InvalidcRLIssuerTest34EE", true, "no CRLs"},
    {"InvalidcRLIssuerTest35EE", true, "no CRLs"},
    {"InvaliddeltaCRLIndicatorNoBaseTest1EE", true, "no CRLs"},
    {"InvaliddeltaCRLTest10EE", true, "no CRLs"},
    {"InvaliddeltaCRLTest3EE", true, "no CRLs"},
    {"InvaliddeltaCRLTest4EE", true, "no CRLs"},
    {"InvaliddeltaCRLTest6EE", true, "no CRLs"},
    {"InvaliddeltaCRLTest9EE", true, "no CRLs"},
    {"InvaliddistributionPointTest2EE", true, "no CRLs"},
    {"InvaliddistributionPointTest3EE", true, "no CRLs"},
    {"InvaliddistributionPointTest6EE", true, "no CRLs"},
    {"InvaliddistributionPointTest8EE", true, "no CRLs"},
    {"InvaliddistributionPointTest9EE", true, "no CRLs"},
    {"InvalidkeyUsageCriticalcRLSignFalseTest4EE", true, "no CRLs"},
    {"InvalidkeyUsageNotCriticalcRLSignFalseTest5EE", true, "no CRLs"},
    {"InvalidonlyContainsAttributeCertsTest14EE", true, "no CRLs"},
    {"InvalidonlyContainsCACertsTest12EE", true, "no CRLs"},
    {"InvalidonlySomeReasonsTest15EE", true, "no CRLs"},
    {"InvalidonlySomeReasonsTest16EE", true, "no CRLs"},
    {"InvalidonlySomeReasonsTest17EE", true, "no CRLs"},
    {"InvalidonlySomeReasonsTest20EE", true, "no CRLs"},
    {"InvalidonlySomeReasonsTest21EE", true, "no CRLs"},
    {"Invalidpre2000CRLnextUpdateTest12EE", true, "no CRLs"},
    // Names are compared as encoded: a different string type, letter case or spacing breaks the link.
    {"ValidNameChainingCapitalizationTest5EE", false, "names as encoded"},
    {"ValidNameChainingWhitespaceTest3EE", false, "names as encoded"},
    {"ValidNameChainingWhitespaceTest4EE", false, "names as encoded"},
    {"ValidRolloverfromPrintableStringtoUTF8StringTest10EE", false, "names as encoded"},
    {"ValidUTF8StringCaseInsensitiveMatchTest11EE", false, "names as encoded"},
    // Constraints on directory names, mail addresses and URIs are not enforced, so a CA setting them is
    // refused.
    {"ValidDNandRFC822nameConstraintsTest27EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest11EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest14EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest18EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest19EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest1EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest4EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest5EE", false, "other name forms refused"},
    {"ValidDNnameConstraintsTest6EE", false, "other name forms refused"},
    {"ValidRFC822nameConstraintsTest21EE", false, "other name forms refused"},
    {"ValidRFC822nameConstraintsTest23EE", false, "other name forms refused"},
    {"ValidRFC822nameConstraintsTest25EE", false, "other name forms refused"},
    {"ValidURInameConstraintsTest34EE", false, "other name forms refused"},
    {"ValidURInameConstraintsTest36EE", false, "other name forms refused"},
    // DSA keys are not supported.
    {"ValidDSAParameterInheritanceTest5EE", false, "no DSA"},
    {"ValidDSASignaturesTest4EE", false, "no DSA"},
    // The end entity is a CA (cA TRUE, keyCertSign): a server certificate may be that only as a
    // self-signed root that is the whole chain.
    {"ValidonlyContainsCACertsTest13EE", false, "CA as leaf"},
    {"ValidpathLenConstraintTest14EE", false, "CA as leaf"},
    {"ValidpathLenConstraintTest8EE", false, "CA as leaf"},
    // Self-issued intermediates count toward the path length like any other CA certificate.
    {"ValidSelfIssuedpathLenConstraintTest15EE", false, "self-issued CAs counted"},
    {"ValidSelfIssuedpathLenConstraintTest17EE", false, "self-issued CAs counted"},
    // CAs carrying critical policyMappings, policyConstraints or inhibitAnyPolicy are refused: policies
    // are not processed, and those extensions are unknown critical ones here.
    {"ValidPolicyMappingTest11EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest12EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest13EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest14EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest1EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest3EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest5EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest6EE", false, "policy extensions refused"},
    {"ValidPolicyMappingTest9EE", false, "policy extensions refused"},
    {"ValidSelfIssuedinhibitAnyPolicyTest7EE", false, "policy extensions refused"},
    {"ValidSelfIssuedinhibitAnyPolicyTest9EE", false, "policy extensions refused"},
    {"ValidSelfIssuedinhibitPolicyMappingTest7EE", false, "policy extensions refused"},
    {"ValidSelfIssuedrequireExplicitPolicyTest6EE", false, "policy extensions refused"},
    {"ValidinhibitAnyPolicyTest2EE", false, "policy extensions refused"},
    {"ValidinhibitPolicyMappingTest2EE", false, "policy extensions refused"},
    {"ValidinhibitPolicyMappingTest4EE", false, "policy extensions refused"},
    {"ValidrequireExplicitPolicyTest1EE", false, "policy extensions refused"},
    {"ValidrequireExplicitPolicyTest2EE", false, "policy extensions refused"},
    {"ValidrequireExplicitPolicyTest4EE", false, "policy extensions refused"},
};

TEST(Pkits, ChainCheckAgainstTheTrustAnchor) {
  Pkits p;
  if (!LoadAll(&p)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const Der& root = p.certs["TrustAnchorRootCertificate"];
  NCertKey anchor;
  memset(&anchor, 0, sizeof anchor);
  ASSERT_TRUE(ParseCertKey(root.data(), static_cast<i32>(root.size()), &anchor));
  std::string anchorName = Field(root, 4);
  std::map<std::string, const Adjusted*> adjusted;
  for (const Adjusted& a : kAdjusted) adjusted[a.test] = &a;
  for (const auto& c : p.certs) {
    if (!IsEndEntity(c.first)) continue;
    std::vector<const Der*> chain = {&c.second};
    bool got = AnyPathAccepted(p, &chain, anchorName, anchor, root);
    auto a = adjusted.find(c.first);
    bool want = a != adjusted.end() ? a->second->accepted : c.first.compare(0, 5, "Valid") == 0;
    EXPECT_EQ(got, want) << c.first << (a != adjusted.end() ? std::string(" (") + a->second->why + ")" : "");
  }
  EXPECT_TRUE(p.certs.count("ValidCertificatePathTest1EE"));
}

}  // namespace
