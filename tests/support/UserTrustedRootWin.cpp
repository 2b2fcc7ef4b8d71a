/*
 * Adds one certificate to the current user's root store on construction and deletes that same
 * certificate on destruction. The DER bytes are kept in between, because they are what the
 * destructor searches by. Each step opens the store afresh, and ok_ records whether the add
 * succeeded, so a failed add leaves nothing to remove.
 */
#include "UserTrustedRootWin.h"

#include <windows.h>
#include <wincrypt.h>

#include "tls/NPem.h"

namespace {

const DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The user's root store through its registry key: the system store object does not keep added roots
// under every CRYPT32.
HCERTSTORE OpenUserRoot() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key);
  RegCloseKey(key);  // the store keeps its own handle
  return store;
}

}  // namespace

UserTrustedRoot::UserTrustedRoot(const std::string& certificate) {
  der_.assign(certificate.begin(), certificate.end());
  if (certificate.find("-----BEGIN") != std::string::npos) {
    // The PEM text's own size is room enough, since base64 turns four characters into three bytes.
    // A failed decode leaves der_ empty, and the store is then not opened.
    der_.assign(certificate.size(), 0);
    i32 n = PemDecode(certificate.data(), static_cast<i32>(certificate.size()), "CERTIFICATE", der_.data(),
                      static_cast<i32>(der_.size()));
    der_.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  HCERTSTORE store = der_.empty() ? nullptr : OpenUserRoot();
  if (!store) return;
  ok_ = CertAddEncodedCertificateToStore(store, kEncodings, der_.data(), static_cast<DWORD>(der_.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  CertCloseStore(store, 0);
}

UserTrustedRoot::~UserTrustedRoot() {
  if (!ok_) return;
  HCERTSTORE store = OpenUserRoot();
  if (!store) return;
  // The search compares against a certificate context, so one is built from the kept bytes; it is
  // freed separately from the match.
  PCCERT_CONTEXT want = CertCreateCertificateContext(kEncodings, der_.data(), static_cast<DWORD>(der_.size()));
  PCCERT_CONTEXT found = want ? CertFindCertificateInStore(store, kEncodings, 0, CERT_FIND_EXISTING, want, nullptr)
                              : nullptr;
  if (found) CertDeleteCertificateFromStore(found);  // frees found
  if (want) CertFreeCertificateContext(want);
  CertCloseStore(store, 0);
}
