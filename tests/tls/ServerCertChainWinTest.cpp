// test-option: serial
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#include <string>
#include <vector>

#include "tls/NChainVerify.h"
#include "tls/data/CertFixtures.h"

namespace {

const DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Chain {
  std::vector<const u8*> certs;
  std::vector<i32> lens;
};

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

i32 Verify(const Chain& c, const char* host) {
  return VerifyServerCertChain(c.certs.data(), c.lens.data(), static_cast<i32>(c.certs.size()), host);
}

// The test root in the user's registry root store (the system store object does not keep added roots
// under every CRYPT32), for the life of the test program and removed again afterwards. The chain
// engine sees it from the first chain it builds.
class TrustedRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    const NCertFixture* f = FindCertFixture("chain-root");
    HCERTSTORE store = OpenUserRoot();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(f && CertAddEncodedCertificateToStore(store, kEncodings, f->der, static_cast<DWORD>(f->length),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
  }
  void TearDown() override {
    const NCertFixture* f = FindCertFixture("chain-root");
    HCERTSTORE store = OpenUserRoot();
    if (!store || !f) return;
    PCCERT_CONTEXT want = CertCreateCertificateContext(kEncodings, f->der, static_cast<DWORD>(f->length));
    PCCERT_CONTEXT found =
        want ? CertFindCertificateInStore(store, kEncodings, 0, CERT_FIND_EXISTING, want, nullptr) : nullptr;
    if (found) {
      EXPECT_TRUE(CertDeleteCertificateFromStore(found));  // frees found
    }
    if (want) CertFreeCertificateContext(want);
    CertCloseStore(store, 0);
  }

 private:
  static HCERTSTORE OpenUserRoot() {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return nullptr;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key);
    RegCloseKey(key);  // the store keeps its own handle
    return store;
  }
};

const ::testing::Environment* const kTrustedRoot = ::testing::AddGlobalTestEnvironment(new TrustedRoot);

TEST(ServerCertChain, TrustedRootNameAndUsage) {
  EXPECT_EQ(Verify(Fixtures({"chain-leaf", "chain-int"}), "chain.example.test"), 1);
  EXPECT_EQ(Verify(Fixtures({"chain-leaf", "chain-int", "chain-root"}), "chain.example.test"), 1);
  EXPECT_EQ(Verify(Fixtures({"chain-leaf", "chain-int"}), "other.example.test"), 0);
  EXPECT_EQ(Verify(Fixtures({"chain-leaf-printable", "chain-int"}), "chain.example.test"), 0);
}

TEST(ServerCertChain, UntrustedOrRefusedArguments) {
  // Roots the system does not trust: a leaf without its issuer, and one with an untrusted root.
  EXPECT_EQ(Verify(Fixtures({"leaf-p256"}), "www.example.test"), 0);
  EXPECT_EQ(Verify(Fixtures({"leaf-p256", "ca-rsa2048"}), "www.example.test"), 0);
  EXPECT_EQ(Verify(Fixtures({"edchain-leaf", "edchain-int", "edchain-root"}), "ed.example.test"), 0);
  Chain c = Fixtures({"chain-leaf", "chain-int"});
  ASSERT_EQ(Verify(c, "chain.example.test"), 1);
  EXPECT_EQ(Verify(c, ""), 0);
  EXPECT_EQ(Verify(c, "chain.\xff.test"), 0);  // not UTF-8
  std::string longHost(300, 'a');
  EXPECT_EQ(Verify(c, longHost.c_str()), 0);
  EXPECT_EQ(VerifyServerCertChain(c.certs.data(), c.lens.data(), 0, "chain.example.test"), 0);
  EXPECT_EQ(VerifyServerCertChain(nullptr, c.lens.data(), 2, "chain.example.test"), 0);
  const u8 junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const u8* certs[] = {junk};
  i32 lens[] = {sizeof junk};
  EXPECT_EQ(VerifyServerCertChain(certs, lens, 1, "chain.example.test"), 0);
}

}  // namespace
