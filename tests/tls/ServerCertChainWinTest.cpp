// test-option: serial
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "SuiteEnvironment.h"
#include "UserTrustedRootWin.h"
#include "tls/NChainVerify.h"
#include "tls/data/CertFixtures.h"

namespace {

// Runs the Windows server-certificate check over fixture chains, with the test root placed among
// the user's trusted roots for the run. Chains are built by fixture name, leaf first, and hold
// borrowed pointers to the fixture bytes with their lengths in step. The root has to be in place
// before the first chain is verified, so a global test environment adds it ahead of the cases and
// removes it afterwards. The cases expect 1 for an accepted chain and 0 for a refused one.
struct Chain {
  std::vector<const u8*> certs;
  std::vector<i32> lens;
};

Chain Fixtures(std::initializer_list<const char*> names) {
  Chain c;
  for (const char* n : names) {
    const NCertFixture* f = FindCertFixture(n);
    EXPECT_NE(f, nullptr) << n;
    // The expectation above has already failed the test; skipping keeps a null fixture from being
    // read.
    if (!f) continue;
    c.certs.push_back(f->der);
    c.lens.push_back(f->length);
  }
  return c;
}

i32 Verify(const Chain& c, const char* host) {
  return VerifyServerCertChain(c.certs.data(), c.lens.data(), static_cast<i32>(c.certs.size()), host);
}

// The test root among the user's roots while this file's cases run, added before any chain is built.
class TrustedRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    // When no case here is selected, the user's root store is left alone, and root_ stays empty,
    // which TearDown accepts.
    if (!RunsCasesOf("ServerCertChain")) return;
    const NCertFixture* f = FindCertFixture("chain-root");
    ASSERT_NE(f, nullptr);
    root_.reset(new UserTrustedRoot(std::string(reinterpret_cast<const char*>(f->der), static_cast<size_t>(f->length))));
    ASSERT_TRUE(root_->ok());
  }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<UserTrustedRoot> root_;
};

// Registered during static initialization, before the tests run; googletest takes ownership and
// deletes the object.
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
  // Shows that this chain passes, so each refusal below comes from the one argument changed.
  ASSERT_EQ(Verify(c, "chain.example.test"), 1);
  EXPECT_EQ(Verify(c, ""), 0);
  EXPECT_EQ(Verify(c, "chain.\xff.test"), 0);  // not UTF-8
  std::string longHost(300, 'a');
  EXPECT_EQ(Verify(c, longHost.c_str()), 0);
  EXPECT_EQ(VerifyServerCertChain(c.certs.data(), c.lens.data(), 0, "chain.example.test"), 0);
  EXPECT_EQ(VerifyServerCertChain(nullptr, c.lens.data(), 2, "chain.example.test"), 0);
  // Well-formed DER, a SEQUENCE of three bytes holding INTEGER 1, but no certificate.
  const u8 junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const u8* certs[] = {junk};
  i32 lens[] = {sizeof junk};
  EXPECT_EQ(VerifyServerCertChain(certs, lens, 1, "chain.example.test"), 0);
}

}  // namespace
