// PEM decoding, the bundle scan and the raw trust-key reader on arbitrary text. A decode never writes past
// its capacity and, when it fails, leaves only zeroes where it wrote; a bundle never grows a store past
// its limit. The first input byte picks the output capacity.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "tls/NPem.h"
#include "tls/NTrustKey.h"
#include "tls/NTrustStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  i32 capacity = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  i32 n = static_cast<i32>(size - 1);
  u8 out[256 + 16];
  memset(out, 0xEE, sizeof out);
  i32 got = PemDecode(text, n, nullptr, out, capacity);
  if (got > capacity || got < -1) abort();
  for (size_t i = static_cast<size_t>(capacity); i < sizeof out; ++i)
    if (out[i] != 0xEE) abort();
  if (got < 0) {
    for (i32 i = 0; i < capacity; ++i)
      if (out[i] != 0 && out[i] != 0xEE) abort();
  }
  PemDecode(text, n, "CERTIFICATE", out, capacity);

  NTrustStore store = {nullptr, 0, 0};
  i32 added = -1;
  TrustStoreAddPem(&store, text, n, &added);
  if (added != store.count || store.count > store.capacity || store.capacity > kTrustStoreMaxAnchors) abort();
  TrustStoreRelease(&store);

  u8 key[32];
  ExtractEd25519Key(data + 1, n, key);
  return 0;
}
