// Trust anchors as a growable array of NCertKey (at most 1024): one store per connection and one for the
// process, loaded once from the first PEM CA bundle found at a fixed list of paths.
#pragma once
#include "NCertParse.h"

struct NTrustStore {
  NCertKey* items;  // null while empty and never grown
  i32 count;
  i32 capacity;
};

constexpr i32 kTrustStoreMaxAnchors = 1024;
constexpr i32 kPemMaxCertificate = 4096;  // DER bytes of one decoded bundle certificate

bool TrustStoreReserve(NTrustStore* store, i32 required);
bool TrustStoreAdd(NTrustStore* store, const NCertKey* key);
// Adds every "CERTIFICATE" block of text that decodes and carries a supported key; always true.
bool TrustStoreAddPem(NTrustStore* store, const char* text, i32 length, i32* added);
// Runs TrustStoreAddPem over the first of the files that yields at least one anchor.
void TrustStoreLoadBundles(NTrustStore* store, const char* const* paths, i32 pathCount);
// The process-wide store, loaded on the first call; null only when its record could not be allocated.
NTrustStore* TrustStoreGet();

// True when VerifyChain accepts the chain against at least one anchor of the store. Anchors whose subject
// cannot be the last certificate's issuer are passed over without verifying anything.
bool VerifyWithTrustStore(const NTrustStore* store, const u8* const* certs, const i32* lens, i32 count,
                          const char* host, i32 hostLen, const u8* now14);
