#include "NTrustStore.h"

#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NChainVerify.h"
#include "NPem.h"

namespace {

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

const char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
const char kEndCert[] = "-----END CERTIFICATE-----";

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
    if (!g_trust.initialised) {
      MutexInit(&g_trust.lock);
      AtomicStore(&g_trust.initialised, 1);
    }
    SpinUnlock(&g_trust.initLock);
  }
  return &g_trust.lock;
}

}  // namespace

bool TrustStoreReserve(NTrustStore* store, i32 required) {
  if (store->capacity >= required) return true;
  if (required > kTrustStoreMaxAnchors) return false;
  i32 grown = store->capacity == 0 ? 16 : store->capacity * 2;
  i32 n = grown >= required ? (grown < kTrustStoreMaxAnchors ? grown : kTrustStoreMaxAnchors) : required;
  NCertKey* items = static_cast<NCertKey*>(MemAlloc(static_cast<u64>(n) * sizeof(NCertKey)));
  if (!items) return false;
  memset(items, 0, static_cast<size_t>(n) * sizeof(NCertKey));
  if (store->count > 0) memcpy(items, store->items, static_cast<size_t>(store->count) * sizeof(NCertKey));
  MemFree(store->items);
  store->items = items;
  store->capacity = n;
  return true;
}

bool TrustStoreAdd(NTrustStore* store, const NCertKey* key) {
  if (!key || !TrustStoreReserve(store, store->count + 1)) return false;
  store->items[store->count++] = *key;
  return true;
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
    from = end + 25;
    i32 n = PemDecode(text + begin, from - begin, "CERTIFICATE", der, sizeof der);
    if (n < 1) continue;
    NCertKey key;
    memset(&key, 0, sizeof key);
    if (!ParseCertKey(der, n, &key)) continue;
    if (!TrustStoreAdd(store, &key)) break;
    if (added) ++*added;
  }
  return true;
}

void TrustStoreLoadBundles(NTrustStore* store, const char* const* paths, i32 pathCount) {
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

NTrustStore* TrustStoreGet() {
  NMutexScope scope(ProcessLock());
  if (!g_trust.loaded) {
    // Set first: a failed allocation is not retried on every connection.
    g_trust.loaded = true;
    g_trust.store = static_cast<NTrustStore*>(MemAllocNonZero(sizeof(NTrustStore)));
    if (g_trust.store) {
      memset(g_trust.store, 0, sizeof(NTrustStore));
      TrustStoreLoadBundles(g_trust.store, kBundlePaths, static_cast<i32>(sizeof kBundlePaths / sizeof kBundlePaths[0]));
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
  bool named = certs[count - 1] && CertIssuerHash(certs[count - 1], lens[count - 1], issuerHash);
  for (i32 i = 0; i < store->count; ++i) {
    const NCertKey* anchor = &store->items[i];
    if (named && anchor->hasSubjectHash && memcmp(anchor->subjectHash, issuerHash, 32) != 0) continue;
    if (VerifyChain(certs, lens, count, anchor, host, hostLen, now14)) return true;
  }
  return false;
}
