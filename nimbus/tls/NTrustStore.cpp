/*
 * Holds trust anchors in two parallel arrays and checks certificate chains against them. Additions
 * pass through AddAnchor, which grows both arrays together, so one index names a key and its
 * certificate copy. TrustStoreGet builds the process-wide store once under a lock; the other
 * functions take none, so a store that is being changed must not be shared between threads.
 */
#include "NTrustStore.h"

#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NChainVerify.h"
#include "NPem.h"

namespace {

// Order matters: the first file that yields an anchor is used alone, and later ones are not merged
// in.
const char* const kBundlePaths[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/usr/local/etc/openssl/cert.pem",
    "/opt/homebrew/etc/openssl@3/cert.pem",
    "/etc/openssl/certs/ca-certificates.crt",
};

// TrustStoreAddPem passes the marker lengths as the literals 27 and 25, which must change along
// with these texts.
const char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
const char kEndCert[] = "-----END CERTIFICATE-----";

// initLock guards only the creation of lock; lock then guards loaded and store. Static zero
// initialisation is the valid starting state.
struct ProcessStore {
  NMutex lock;
  volatile i32 initLock;
  volatile i32 initialised;
  bool loaded;
  NTrustStore* store;
};
ProcessStore g_trust;

NMutex* ProcessLock() {
  if (!AtomicLoad(&g_trust.initialised)) {
    SpinLock(&g_trust.initLock);
    // Tested again because another thread may have created the mutex while this one waited. The
    // flag is stored last, so whoever sees it set finds a ready mutex.
    if (!g_trust.initialised) {
      MutexInit(&g_trust.lock);
      AtomicStore(&g_trust.initialised, 1);
    }
    SpinUnlock(&g_trust.initLock);
  }
  return &g_trust.lock;
}

}  // namespace

void TrustStoreLoadFirstBundle(NTrustStore* store, const char* const* paths, i32 pathCount) {
  for (i32 i = 0; i < pathCount; ++i) {
    NByteArray bytes = ReadWholeFile(paths[i]);
    i32 added = 0;
    if (BytesSize(&bytes) > 0)
      TrustStoreAddPem(store, reinterpret_cast<const char*>(BytesData(&bytes)), static_cast<i32>(BytesSize(&bytes)),
                       &added);
    BytesRelease(&bytes);
    if (added > 0) return;
  }
}

// Doubles from 16 up to the maximum: 640 would become 1280 and is cut to 1024. If doubling is not
// enough, as from 16 when 40 are required, it takes exactly 40.
bool TrustStoreReserve(NTrustStore* store, i32 required) {
  if (store->capacity >= required) return true;
  if (required > kTrustStoreMaxAnchors) return false;
  i32 grown = store->capacity == 0 ? 16 : store->capacity * 2;
  i32 n = grown >= required ? (grown < kTrustStoreMaxAnchors ? grown : kTrustStoreMaxAnchors) : required;
  NCertKey* items = static_cast<NCertKey*>(MemAlloc(static_cast<u64>(n) * sizeof(NCertKey)));
  NTrustCert* certs = static_cast<NTrustCert*>(MemAlloc(static_cast<u64>(n) * sizeof(NTrustCert)));
  // Nothing of the old store has been touched yet, so a failure leaves it usable.
  if (!items || !certs) {
    MemFree(items);
    MemFree(certs);
    return false;
  }
  memset(items, 0, static_cast<size_t>(n) * sizeof(NCertKey));
  // Unused slots need a null der, because AddAnchor and TrustStoreRelease free whatever they find
  // there.
  memset(certs, 0, static_cast<size_t>(n) * sizeof(NTrustCert));
  if (store->count > 0) memcpy(items, store->items, static_cast<size_t>(store->count) * sizeof(NCertKey));
  // Slots past count may still hold a certificate (a caller may have shortened count); they move too.
  if (store->certs) memcpy(certs, store->certs, static_cast<size_t>(store->capacity) * sizeof(NTrustCert));
  MemFree(store->items);
  MemFree(store->certs);
  store->items = items;
  store->certs = certs;
  store->capacity = n;
  return true;
}

namespace {

// Appends the key with the given certificate copy (or none), which the store then owns.
bool AddAnchor(NTrustStore* store, const NCertKey* key, u8* der, i32 length) {
  if (!key || !TrustStoreReserve(store, store->count + 1)) return false;
  NTrustCert* slot = &store->certs[store->count];
  // A slot past a shortened count may still own a certificate, which would leak if overwritten.
  MemFree(slot->der);
  slot->der = der;
  slot->length = der ? length : 0;
  store->items[store->count++] = *key;
  return true;
}

// The key read from der, with a copy of der.
bool AddWithCopy(NTrustStore* store, const NCertKey* key, const u8* der, i32 length) {
  u8* copy = static_cast<u8*>(MemAlloc(static_cast<u64>(length)));
  if (!copy) return false;
  memcpy(copy, der, static_cast<size_t>(length));
  // Ownership passes to the store only on success; otherwise the copy is still ours to free.
  if (AddAnchor(store, key, copy, length)) return true;
  MemFree(copy);
  return false;
}

}  // namespace

bool TrustStoreAdd(NTrustStore* store, const NCertKey* key) { return AddAnchor(store, key, nullptr, 0); }

bool TrustStoreAddCertificate(NTrustStore* store, const u8* der, i32 length) {
  NCertKey key;
  memset(&key, 0, sizeof key);
  return der && length > 0 && ParseCertKey(der, length, &key) && AddWithCopy(store, &key, der, length);
}

bool TrustStoreAddPem(NTrustStore* store, const char* text, i32 length, i32* added) {
  if (added) *added = 0;
  if (!text || length < 27) return true;
  u8 der[kPemMaxCertificate];
  i32 from = 0;
  for (;;) {
    i32 begin = PemFind(text, length, from, kBeginCert, 27);
    if (begin < 0) break;
    i32 end = PemFind(text, length, begin + 27, kEndCert, 25);
    if (end < 0) break;
    // Moved on before decoding, so a block that fails is skipped and the search still advances.
    from = end + 25;
    i32 n = PemDecode(text + begin, from - begin, "CERTIFICATE", der, sizeof der);
    if (n < 1) continue;
    NCertKey key;
    memset(&key, 0, sizeof key);
    if (!ParseCertKey(der, n, &key)) continue;
    // A full store or failed allocation ends the loop, but anchors already added stay.
    if (!AddWithCopy(store, &key, der, n)) break;
    if (added) ++*added;
  }
  return true;
}

void TrustStoreRelease(NTrustStore* store) {
  if (!store) return;
  // Goes to capacity rather than count, since slots past count can own certificates.
  for (i32 i = 0; store->certs && i < store->capacity; ++i) MemFree(store->certs[i].der);
  MemFree(store->items);
  MemFree(store->certs);
  store->items = nullptr;
  store->certs = nullptr;
  store->count = store->capacity = 0;
}

NTrustStore* TrustStoreGet() {
  // Held while the bundle is read, so concurrent first callers wait for the complete store.
  NMutexScope scope(ProcessLock());
  if (!g_trust.loaded) {
    // Set first: a failed allocation is not retried on every connection.
    g_trust.loaded = true;
    g_trust.store = static_cast<NTrustStore*>(MemAllocNonZero(sizeof(NTrustStore)));
    if (g_trust.store) {
      memset(g_trust.store, 0, sizeof(NTrustStore));
      i32 paths = static_cast<i32>(sizeof kBundlePaths / sizeof kBundlePaths[0]);
      TrustStoreLoadFirstBundle(g_trust.store, kBundlePaths, paths);
    }
  }
  return g_trust.store;
}

bool VerifyWithTrustStore(const NTrustStore* store, const u8* const* certs, const i32* lens, i32 count,
                          const char* host, i32 hostLen, const u8* now14) {
  if (!certs || !lens || count <= 0 || !now14 || hostLen < 0 || (!host && hostLen > 0)) return false;
  // VerifyChain refuses an anchor whose subject digest differs from the last issuer's, so comparing the
  // digests first gives the same answer without walking the chain once per anchor.
  u8 issuerHash[32];
  // If the issuer cannot be hashed, named is false and each anchor gets the full check.
  bool named = certs[count - 1] && CertIssuerHash(certs[count - 1], lens[count - 1], issuerHash);
  for (i32 i = 0; i < store->count; ++i) {
    const NCertKey* anchor = &store->items[i];
    if (named && anchor->hasSubjectHash && memcmp(anchor->subjectHash, issuerHash, 32) != 0) continue;
    const NTrustCert* cert = store->certs ? &store->certs[i] : nullptr;
    if (VerifyChain(certs, lens, count, anchor, cert ? cert->der : nullptr, cert ? cert->length : 0, host, hostLen,
                    now14))
      return true;
  }
  return false;
}
