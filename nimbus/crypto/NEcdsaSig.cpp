/*
 * Parses DER signatures into fixed-width big-endian r and s, and encodes them back. Decoding runs
 * one INTEGER reader twice over a shared position, stages both values in local buffers and
 * publishes them only after all checks pass. Encoding strips leading zeros and restores the sign
 * byte where DER needs it. The P-256 forms treat a 64-byte buffer as two 32-byte halves.
 */
#include "crypto/NEcdsaSig.h"

#include <string.h>

#include "crypto/NConstantTime.h"
#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

// Largest width whose SEQUENCE length fits one byte: 2 * (124 + 1) + 4 = 254, while 125 would give
// 256.
static const i32 kMaxWidth = 124;

// One INTEGER at der[*pos]: tag, a one-byte length 1..127, minimal non-negative content. Gives the
// significant bytes (without an allowed leading 0x00).
static bool ReadInteger(const u8* der, i32 derLength, i32* pos, const u8** value, i32* valueLength) {
  i32 p = *pos;
  if (p + 2 > derLength || der[p] != 0x02) return false;
  i32 len = der[p + 1];
  if (len < 1 || len > 127 || p + 2 + len > derLength) return false;
  const u8* c = der + p + 2;
  // A set top bit would make the INTEGER negative.
  if (c[0] >= 0x80) return false;
  if (len == 1 && c[0] == 0) return false;
  // A leading zero is allowed only in front of a set top bit: 00 80 passes, 00 7F does not.
  if (len > 1 && c[0] == 0 && c[1] < 0x80) return false;
  *value = c[0] == 0 ? c + 1 : c;
  *valueLength = c[0] == 0 ? len - 1 : len;
  *pos = p + 2 + len;
  return true;
}

bool EcdsaSigFromDer(const u8* der, i32 derLength, u8* rOut, u8* sOut, i32 width) {
  bool widthOk = width >= 1 && width <= kMaxWidth;
  u8 r[kMaxWidth], s[kMaxWidth];
  bool ok = false;
  do {
    if (!rOut || !sOut || !der || !widthOk) break;
    // The smallest signature is 30 06 02 01 r 02 01 s, eight bytes; the check also makes der[2]
    // readable below.
    if (derLength < 8 || der[0] != 0x30) break;
    i32 header, length;
    if (der[1] < 0x80) {
      length = der[1];
      header = 2;
    } else {
      // The long form is accepted only for lengths the short form cannot express, from 0x80 up.
      if (der[1] != 0x81 || der[2] < 0x80) break;
      length = der[2];
      header = 3;
    }
    if (header + length != derLength) break;
    i32 pos = header;
    const u8 *rv, *sv;
    i32 rl, sl;
    if (!ReadInteger(der, derLength, &pos, &rv, &rl)) break;
    if (!ReadInteger(der, derLength, &pos, &sv, &sl) || pos != derLength) break;
    // Must precede the copies, whose offsets width - rl and width - sl would otherwise be
    // negative.
    if (rl > width || sl > width) break;
    memset(r, 0, width);
    memset(s, 0, width);
    memcpy(r + (width - rl), rv, rl);
    memcpy(s + (width - sl), sv, sl);
    if (CtIsZero(r, width) || CtIsZero(s, width)) break;
    memcpy(rOut, r, width);
    memcpy(sOut, s, width);
    ok = true;
  } while (false);
  // With a bad width the output size is unknown, so nothing is written.
  if (!ok && widthOk) {
    if (rOut) memset(rOut, 0, width);
    if (sOut) memset(sOut, 0, width);
  }
  WipeBytes(r, sizeof r);
  WipeBytes(s, sizeof s);
  return ok;
}

bool EcdsaSigFromDerP256(const u8* der, i32 derLength, u8 signatureOut[64]) {
  if (!signatureOut) return false;
  if (!der) {
    memset(signatureOut, 0, 64);
    return false;
  }
  return EcdsaSigFromDer(der, derLength, signatureOut, signatureOut + 32, 32);
}

i32 EcdsaSigToDer(const u8* r, const u8* s, i32 width, u8* out) {
  if (!r || !s || !out || width < 1 || width > kMaxWidth) return 0;
  i32 rStart = 0, sStart = 0;
  while (rStart < width && r[rStart] == 0) ++rStart;
  while (sStart < width && s[sStart] == 0) ++sStart;
  if (rStart == width || sStart == width) return 0;
  i32 rSig = width - rStart, sSig = width - sStart;
  // A leading byte of 0x80 or more needs a 0x00 before it to stay positive, so a full 32-byte
  // value can take 33.
  i32 rLen = rSig + (r[rStart] >= 0x80 ? 1 : 0);
  i32 sLen = sSig + (s[sStart] >= 0x80 ? 1 : 0);
  // The 4 covers two tags and two length bytes. At width 32 the maximum is 33 + 33 + 4 = 70, or 72
  // with the outer header.
  i32 seq = rLen + sLen + 4;
  i32 p = 0;
  out[p++] = 0x30;
  if (seq >= 128) out[p++] = 0x81;
  out[p++] = static_cast<u8>(seq);
  out[p++] = 0x02;
  out[p++] = static_cast<u8>(rLen);
  if (rLen > rSig) out[p++] = 0;
  memcpy(out + p, r + rStart, rSig);
  p += rSig;
  out[p++] = 0x02;
  out[p++] = static_cast<u8>(sLen);
  if (sLen > sSig) out[p++] = 0;
  memcpy(out + p, s + sStart, sSig);
  p += sSig;
  return p;
}

i32 EcdsaSigToDerP256(const u8 signature[64], u8 out[72]) {
  if (!out) return 0;
  if (!signature) {
    memset(out, 0, 72);
    return 0;
  }
  return EcdsaSigToDer(signature, signature + 32, 32, out);
}
