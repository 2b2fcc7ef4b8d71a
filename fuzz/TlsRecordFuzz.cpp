// Record opening for TLS 1.3 (each AEAD, into a buffer and in place) and TLS 1.2 on arbitrary records,
// and seal-then-open round trips of the input as content.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tls/NTls12.h"
#include "tls/NTlsRecord.h"

// Raw input is first opened as a record under fixed keys, then the bytes after the first are
// sealed and opened again, where any difference in type, length or content aborts. The first byte
// picks the cipher and the inner type. Sealed is shared by the steps, so their order matters: the
// opening into content comes before the one in place, which overwrites the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  static u8 content[16384 + 64];
  static u8 sealed[16384 + 64];
  const u8 key[32] = {1, 2, 3, 4}, iv[12] = {5, 6, 7};
  i32 n = static_cast<i32>(size);
  i32 length = 0;
  u8 type = 0;
  if (AesGcmOpenRecord128(key, iv, data[0], data, n, content, &length, &type) && (length > 16384 || length < 0)) abort();
  AesGcmOpenRecord256(key, iv, 0, data, n, content, &length, &type);
  ChaChaOpenRecord(key, iv, 0, data, n, content, &length, &type);
  i32 got = Tls12OpenRecord(key, 16, iv, 0, 23, 0x0303, data, n, content, 16384);
  if (got > 16384 || got > n) abort();

  // Content stops at the TLS limit of 16384 bytes; a one-byte input gives m = 0, an empty record.
  i32 m = n - 1 > 16384 ? 16384 : n - 1;
  i32 sealedLength = 0;
  bool (*seal[3])(const u8*, const u8*, u64, u8, const u8*, i32, u8*, i32*) = {AesGcmSealRecord128,
                                                                             AesGcmSealRecord256, ChaChaSealRecord};
  bool (*open[3])(const u8*, const u8*, u64, const u8*, i32, u8*, i32*, u8*) = {AesGcmOpenRecord128,
                                                                              AesGcmOpenRecord256, ChaChaOpenRecord};
  // The same index serves seal, open and kSuites, so their orders must match. With data[0] = 5,
  // which is 2 (ChaCha) and inner is 23.
  i32 which = data[0] % 3;
  u8 inner = static_cast<u8>(21 + data[0] % 3);
  if (!seal[which](key, iv, 9, inner, data + 1, m, sealed, &sealedLength)) abort();
  if (!open[which](key, iv, 9, sealed, sealedLength, content, &length, &type) || type != inner || length != m ||
      memcmp(content, data + 1, static_cast<size_t>(m)) != 0)
    abort();
  // The same record opened where it lies.
  const u16 kSuites[3] = {0x1301, 0x1302, 0x1303};
  // The content is left after the five-byte record header.
  if (!TlsOpenRecordInPlace(kSuites[which], key, iv, 9, sealed, sealedLength, &length, &type) || type != inner ||
      length != m || memcmp(sealed + 5, data + 1, static_cast<size_t>(m)) != 0)
    abort();
  static u8 copy[20000];
  // Opening in place writes to its buffer, and the fuzzer's input must stay unchanged.
  memcpy(copy, data, size);
  if (TlsOpenRecordInPlace(kSuites[which], key, iv, 0, copy, n, &length, &type) && (length > 16384 || length > n))
    abort();
  i32 s = Tls12SealRecord(key, 32, iv, 3, 23, 0x0303, data + 1, m, sealed);
  // The 24 extra bytes are the explicit nonce of 8 and the tag of 16.
  if (s != m + 24 || Tls12OpenRecord(key, 32, iv, 3, 23, 0x0303, sealed, s, content, 16384) != m ||
      memcmp(content, data + 1, static_cast<size_t>(m)) != 0)
    abort();
  return 0;
}
