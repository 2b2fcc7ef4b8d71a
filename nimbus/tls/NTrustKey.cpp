/*
 * Tries the bytes as a certificate first, then as bare public key info.
 */
#include "NTrustKey.h"

#include "NCertParse.h"

bool ExtractEd25519Key(const u8* data, i32 length, u8* out32) {
  if (!data || !out32 || length < 2) return false;
  return CertGetEd25519Key(data, length, out32) || SpkiGetEd25519Key(data, length, out32);
}
