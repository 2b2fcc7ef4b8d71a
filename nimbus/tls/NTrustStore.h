// Trust anchors as a growable array of NCertKey (at most 1024): one store per connection and one for the
// process, loaded once from the first PEM CA bundle found at a fixed list of paths. An anchor read from a
// certificate keeps a copy of it, which the chain check holds to as the chain's top.
#pragma once
#include "NCertParse.h"

// The certificate an anchor came from; der is null for an anchor added as a bare key.
struct NTrustCert {
  u8* der;
  i32 length;
};

struct NTrustStore {
  NCertKey* items;  // null while empty and never grown
  i32 count;
  i32 capacity;
  NTrustCert* certs;  // parallel to items (null when nothing was ever added)
};

constexpr i32 kTrustStoreMaxAnchors = 1024;
constexpr i32 kPemMaxCertificate = 4096;  // DER bytes of one decoded bundle certificate

bool TrustStoreReserve(NTrustStore* store, i32 required);
// A bare key as an anchor: nothing of a certificate bounds it.
bool TrustStoreAdd(NTrustStore* store, const NCertKey* key);
// A DER certificate with a supported key as an anchor, with a copy of the certificate.
bool TrustStoreAddCertificate(NTrustStore* store, const u8* der, i32 length);
// Adds every "CERTIFICATE" block of text that decodes and carries a supported key; always true.
bool TrustStoreAddPem(NTrustStore* store, const char* text, i32 length, i32* added);
// TrustStoreAddPem over the first of the files at paths that yields at least one anchor; missing,
// empty and unusable files are passed over.
void TrustStoreLoadFirstBundle(NTrustStore* store, const char* const* paths, i32 pathCount);
// Frees the anchors and their certificates; the store is empty afterwards.
void TrustStoreRelease(NTrustStore* store);
// The process-wide store, loaded on the first call; null only when its record could not be allocated.
NTrustStore* TrustStoreGet();

// True when VerifyChain accepts the chain against at least one anchor of the store (with the anchor's
// certificate where it has one). Anchors whose subject cannot be the last certificate's issuer are passed
// over without verifying anything.
bool VerifyWithTrustStore(const NTrustStore* store, const u8* const* certs, const i32* lens, i32 count,
                          const char* host, i32 hostLen, const u8* now14);
