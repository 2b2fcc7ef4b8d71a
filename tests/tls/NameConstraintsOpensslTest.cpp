// OpenSSL's strict verification over the name-constraint chains of NameConstraintChains.h: each answers
// as the table says, so the table's rule (where OpenSSL refuses, the chain check refuses) is measured, not
// assumed.
// test-option: native-only link:crypto
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include <string>

#include "tls/NameConstraintChains.h"

namespace {

X509* Read(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// openssl verify -x509_strict -attime <now> -verify_hostname|-verify_ip <host> -untrusted inter -CAfile root
int OpensslVerifies(const NcChain& chain, const std::string& host) {
  X509* root = Read(chain.root);
  X509* inter = Read(chain.inter);
  X509* leaf = Read(chain.leaf);
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  int result = -1;
  if (root && inter && leaf && store && untrusted && ctx && X509_STORE_add_cert(store, root) == 1 &&
      sk_X509_push(untrusted, inter) > 0 && X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_set_time(param, 1893456000);  // 2030-01-01T00:00:00Z, kNcNow
    bool address = host[0] == '[' || host.find_first_not_of("0123456789.") == std::string::npos;
    std::string text = host[0] == '[' ? host.substr(1, host.size() - 2) : host;
    int set = address ? X509_VERIFY_PARAM_set1_ip_asc(param, text.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, text.c_str(), text.size());
    if (set == 1) result = X509_verify_cert(ctx) == 1 ? 1 : 0;
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  X509_free(leaf);
  X509_free(inter);
  X509_free(root);
  return result;
}

TEST(NameConstraintsOpenssl, AnswersAsTheTableSays) {
  for (const NcChainCase& c : NcChainCases()) {
    EXPECT_EQ(OpensslVerifies(ForgeNcChain(c), c.host), c.openssl ? 1 : 0) << c.what;
  }
}

}  // namespace
