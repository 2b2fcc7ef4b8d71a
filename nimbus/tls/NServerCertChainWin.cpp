#include <stddef.h>
#include <windows.h>
#include <wincrypt.h>

#include "NChainVerify.h"

namespace {

const DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The certificates after the leaf, as material the chain engine may build the path from. A store that
// does not open, or a certificate it will not take, only leaves the engine with less to work with.
HCERTSTORE OpenIntermediates(const u8* const* certs, const i32* lens, i32 count) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, kEncodings, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!store) return nullptr;
  for (i32 i = 1; i < count; ++i)
    CertAddEncodedCertificateToStore(store, kEncodings, certs[i], static_cast<DWORD>(lens[i]), CERT_STORE_ADD_ALWAYS,
                                     nullptr);
  return store;
}

// Errors of the chain itself that leave nothing to trust. The SSL policy reports them too on Windows,
// but some CRYPT32 implementations pass a chain that never reaches a root (a partial chain), so they are
// tested here as well.
const DWORD kChainUntrusted = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                              CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_TIME_VALID |
                              CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_CYCLIC;

bool ChainPolicyAccepts(PCCERT_CHAIN_CONTEXT chain, wchar_t* host) {
  if (chain->TrustStatus.dwErrorStatus & kChainUntrusted) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = 0;
  ssl.pwszServerName = host;
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
}

}  // namespace

i32 VerifyServerCertChain(const u8* const* certs, const i32* lens, i32 count, const char* hostUtf8) {
  if (!certs || !lens || !hostUtf8 || count <= 0 || hostUtf8[0] == 0) return 0;
  for (i32 i = 0; i < count; ++i)
    if (!certs[i] || lens[i] <= 0) return 0;
  wchar_t host[256];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, hostUtf8, -1, host, 256) <= 0 || host[0] == 0) return 0;
  PCCERT_CONTEXT leaf = CertCreateCertificateContext(kEncodings, certs[0], static_cast<DWORD>(lens[0]));
  if (!leaf) return 0;
  HCERTSTORE store = OpenIntermediates(certs, lens, count);

  static char serverAuth[] = "1.3.6.1.5.5.7.3.1";
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para = {};
  // The size covers the structure up to the requested usage only: older engines know no further fields.
  para.cbSize = offsetof(CERT_CHAIN_PARA, RequestedUsage) + sizeof para.RequestedUsage;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool built = CertGetCertificateChain(nullptr, leaf, nullptr, store, &para, 0, nullptr, &chain);
  bool accepted = built && chain && ChainPolicyAccepts(chain, host);
  if (chain) CertFreeCertificateChain(chain);
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(leaf);
  return accepted ? 1 : 0;
}
