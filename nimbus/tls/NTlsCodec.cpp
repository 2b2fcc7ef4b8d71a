/*
 * Writes and reads TLS handshake messages and extensions, mainly those of TLS 1.3, in buffers
 * owned by the caller. The builders check arguments and space before they write, then return the
 * byte count or -1. BuildClientHello13 prepares the key shares for BuildClientHelloBody, and the
 * extension builders produce bytes that can be joined and passed to it as block. Parsing goes
 * largely through Reader, and parsers such as ParseCertificateRequest return pointers into the
 * input, which must therefore outlive the results. The certificate list functions share one
 * walker, WalkEntries.
 */
#include "NTlsCodec.h"

#include <string.h>

#include "crypto/NP256.h"
#include "crypto/NWipe.h"
#include "crypto/NX25519.h"

namespace {

// The signature schemes offered in the ClientHello, in order of preference. BuildClientHello13
// passes their number as a literal 7, so the two must change together.
const u16 kSchemes13[] = {0x0403, 0x0804, 0x0807, 0x0503, 0x0805, 0x0603, 0x0806};

// A cursor over bytes being read: every take checks what remains.
struct Reader {
  const u8* p;
  i32 left;
  // A refused take moves nothing. A null out skips the bytes, and otherwise out points into the
  // input.
  bool Take(i32 n, const u8** out) {
    if (n < 0 || n > left) return false;
    if (out) *out = p;
    p += n;
    left -= n;
    return true;
  }
  // The number is written only on success, so a caller must test the result before using it; U16
  // and U24 behave alike.
  bool U8(u32* v) {
    const u8* q;
    if (!Take(1, &q)) return false;
    *v = q[0];
    return true;
  }
  bool U16(u32* v) {
    const u8* q;
    if (!Take(2, &q)) return false;
    *v = TlsGet16(q);
    return true;
  }
  bool U24(u32* v) {
    const u8* q;
    if (!Take(3, &q)) return false;
    *v = TlsGet24(q);
    return true;
  }
};

// length counts the extension's data without these 4 bytes. Nothing is bounds-checked here, so the
// caller must have made sure of the room; the result points to where the data goes.
u8* PutExtensionHeader(u8* p, u32 type, u32 length) {
  TlsPut16(p, type);
  TlsPut16(p + 2, length);
  return p + 4;
}

}  // namespace

// length is the body without this header. The message builders leave 4 bytes free, write the body
// behind them and call this last, when the length is known.
i32 WriteHandshakeHeader(u8 type, i32 length, u8* out) {
  if (!out || length < 0 || length > 0xFFFFFF) return -1;
  out[0] = type;
  TlsPut24(out + 1, static_cast<u32>(length));
  return 4;
}

// groups must have shareCount entries: each group listed as supported also gets a key share. A
// nameLength of 0 leaves out the server name extension. All sizes are settled before the first
// byte is written.
i32 BuildClientHelloBody(const u8 random[32], const u16* suites, i32 suiteCount, const u16* groups,
                         const u8* const* shares, const i32* shareLengths, i32 shareCount, const u16* schemes,
                         i32 schemeCount, u8* out, i32 capacity, const char* serverName, i32 nameLength,
                         const u8* block, i32 blockLength) {
  if (!random || !suites || !groups || !shares || !shareLengths || !schemes || !out) return -1;
  if (suiteCount < 1 || suiteCount > 256 || shareCount < 1 || shareCount > 8 || schemeCount < 1 || schemeCount > 256)
    return -1;
  if (nameLength < 0 || nameLength > 255 || (nameLength > 0 && !serverName)) return -1;
  if (blockLength < 0 || blockLength > 65535 || (blockLength > 0 && !block)) return -1;
  i64 shareTotal = 0;
  for (i32 i = 0; i < shareCount; ++i) {
    if (!shares[i] || shareLengths[i] < 1 || shareLengths[i] > 8192) return -1;
    shareTotal += shareLengths[i];
  }
  // An upper bound on the bytes written, so the writes below need no checks of their own.
  i64 need = (nameLength > 0 ? 77 + nameLength : 68) + 6 * shareCount + 2 * schemeCount + 2 * suiteCount +
             shareTotal + blockLength;
  // This sum goes on the wire and must be exact: each term is one extension with its 4-byte
  // header. Shares of 32 and 65 bytes with 7 schemes and no name give 7 + 10 + 20 + 111 = 148.
  i64 extensions = 7 + (6 + 2 * shareCount) + (6 + 2 * schemeCount) + (6 + 4 * shareCount + shareTotal) +
                   (nameLength > 0 ? 9 + nameLength : 0) + blockLength;
  if (capacity < need || extensions > 0xFFFF) return -1;
  // The version field stays at 3, 3, the value of TLS 1.2, as TLS 1.3 requires; the real offer is
  // made in extension 43.
  u8* p = out;
  *p++ = 3;
  *p++ = 3;
  memcpy(p, random, 32);
  p += 32;
  *p++ = 0;
  // The session id before this is empty. The suite list length counts bytes, two for each suite.
  TlsPut16(p, static_cast<u32>(2 * suiteCount));
  p += 2;
  for (i32 i = 0; i < suiteCount; ++i, p += 2) TlsPut16(p, suites[i]);
  *p++ = 1;
  *p++ = 0;
  TlsPut16(p, static_cast<u32>(extensions));
  p += 2;
  // A list of one version, 0x0304, so a server without TLS 1.3 finds nothing to accept.
  p = PutExtensionHeader(p, 43, 3);
  *p++ = 2;
  *p++ = 3;
  *p++ = 4;
  p = PutExtensionHeader(p, 10, static_cast<u32>(2 * shareCount + 2));
  TlsPut16(p, static_cast<u32>(2 * shareCount));
  p += 2;
  for (i32 i = 0; i < shareCount; ++i, p += 2) TlsPut16(p, groups[i]);
  p = PutExtensionHeader(p, 13, static_cast<u32>(2 * schemeCount + 2));
  TlsPut16(p, static_cast<u32>(2 * schemeCount));
  p += 2;
  for (i32 i = 0; i < schemeCount; ++i, p += 2) TlsPut16(p, schemes[i]);
  // Each share costs 4 bytes for group and length plus its key. The extension's data is 2 bytes
  // longer because the list has a length of its own.
  u32 sharesLength = static_cast<u32>(4 * shareCount + shareTotal);
  p = PutExtensionHeader(p, 51, sharesLength + 2);
  TlsPut16(p, sharesLength);
  p += 2;
  for (i32 i = 0; i < shareCount; ++i) {
    TlsPut16(p, groups[i]);
    TlsPut16(p + 2, static_cast<u32>(shareLengths[i]));
    memcpy(p + 4, shares[i], static_cast<size_t>(shareLengths[i]));
    p += 4 + shareLengths[i];
  }
  // Three nested lengths: a name of 11 bytes gives 11, a list of 14 with its type byte and length,
  // and extension data of 16.
  if (nameLength > 0) {
    p = PutExtensionHeader(p, 0, static_cast<u32>(nameLength + 5));
    TlsPut16(p, static_cast<u32>(nameLength + 3));
    p[2] = 0;
    TlsPut16(p + 3, static_cast<u32>(nameLength));
    memcpy(p + 5, serverName, static_cast<size_t>(nameLength));
    p += 5 + nameLength;
  }
  // The block is copied without being looked at, so it must hold whole extensions and repeat none
  // written above. A pre_shared_key extension has to end it, as TLS 1.3 wants that one last in the
  // ClientHello.
  if (blockLength > 0) {
    memcpy(p, block, static_cast<size_t>(blockLength));
    p += blockLength;
  }
  return static_cast<i32>(p - out);
}

// Offers X25519 and P-256 shares derived from the given private keys, which the caller keeps for
// the key exchange. hybridShare is optional and must point to 1216 bytes, since no length comes
// with it. Returns the message size including its header, or -1.
i32 BuildClientHello13(const u8 x25519Private[32], const u8 p256Private[32], const u8 random[32], u8* out,
                       i32 capacity, const char* serverName, const u8* block, i32 blockLength, const u16* suites,
                       i32 suiteCount, const u8* hybridShare) {
  if (!x25519Private || !p256Private || !random || !out || capacity < 12) return -1;
  if (blockLength < 0 || (!block && blockLength > 0) || suiteCount < 0 || (!suites && suiteCount > 0) ||
      suiteCount > 16)
    return -1;
  static const u16 kDefaultSuites[] = {0x1301, 0x1302, 0x1303};
  // No suites means the three usual TLS 1.3 suites.
  if (suiteCount == 0) {
    suites = kDefaultSuites;
    suiteCount = 3;
  }
  u8 x25519Public[32];
  u8 p256Share[65];
  X25519PublicKey(x25519Private, x25519Public);
  // The 4 marks an uncompressed point; the 64 bytes of X and Y follow it.
  p256Share[0] = 4;
  if (!P256PublicKey(p256Private, p256Share + 1)) return -1;
  const u8* shares[3];
  i32 lengths[3];
  u16 groups[3];
  i32 count = 0;
  // The hybrid share goes first, which makes it the preferred group. Its 1216 bytes are an
  // ML-KEM-768 key of 1184 and an X25519 key of 32.
  if (hybridShare) {
    shares[count] = hybridShare;
    lengths[count] = 1216;
    groups[count++] = 0x11EC;
  }
  shares[count] = x25519Public;
  lengths[count] = 32;
  groups[count++] = 0x001D;
  shares[count] = p256Share;
  lengths[count] = 65;
  groups[count++] = 0x0017;
  // A null name and an empty one both leave this at 0, so no server name is sent.
  i32 nameLength = 0;
  if (serverName) {
    while (nameLength < 255 && serverName[nameLength]) ++nameLength;
  }
  i32 body = BuildClientHelloBody(random, suites, suiteCount, groups, shares, lengths, count, kSchemes13, 7, out + 4,
                                  capacity - 4, serverName, nameLength, block, blockLength);
  if (body < 0) return -1;
  WriteHandshakeHeader(1, body, out);
  return body + 4;
}

// Writes each name behind a one-byte length, hence the limit of 255. For h2 and http/1.1 the list
// is 3 + 9 = 12 bytes and the whole extension 18.
i32 BuildAlpnExtension(const char* const* names, const i32* lengths, i32 count, u8* out, i32 capacity) {
  if (!names || !lengths || !out || count < 1 || count > 256) return -1;
  i32 list = 0;
  for (i32 i = 0; i < count; ++i) {
    if (!names[i] || lengths[i] < 1 || lengths[i] > 255) return -1;
    list += lengths[i] + 1;
  }
  if (list > 0xFFFC || capacity < list + 6) return -1;
  u8* p = PutExtensionHeader(out, 16, static_cast<u32>(list + 2));
  TlsPut16(p, static_cast<u32>(list));
  p += 2;
  for (i32 i = 0; i < count; ++i) {
    *p++ = static_cast<u8>(lengths[i]);
    memcpy(p, names[i], static_cast<size_t>(lengths[i]));
    p += lengths[i];
  }
  return list + 6;
}

// A constant request for a stapled response: type 5, 5 bytes of data, status type 1 for OCSP, then
// an empty responder list and empty request extensions.
i32 BuildStatusRequestExtension(u8* out, i32 capacity) {
  static const u8 kStatusRequest[9] = {0, 5, 0, 5, 1, 0, 0, 0, 0};
  if (!out || capacity < 9) return -1;
  memcpy(out, kStatusRequest, 9);
  return 9;
}

// The modes follow a one-byte count, so 4 header bytes and that count make up the 5 added here.
i32 BuildPskModesExtension(const u8* modes, i32 count, u8* out, i32 capacity) {
  if (!modes || !out || count < 1 || count > 255 || capacity < count + 5) return -1;
  u8* p = PutExtensionHeader(out, 45, static_cast<u32>(count + 1));
  *p++ = static_cast<u8>(count);
  memcpy(p, modes, static_cast<size_t>(count));
  return count + 5;
}

// Writes the identities and leaves zeroed binders for the caller to fill in. binderOffset, counted
// from out, is the first binder's length byte: its value starts one byte later, and the hello that
// binders are computed over ends two bytes earlier, before the list length. One 100-byte identity
// with a 32-byte binder gives offset 114 and 147 bytes in all.
i32 BuildPreSharedKeyExtension(const u8* const* identities, const i32* identityLengths, const u32* ages, i32 count,
                               i32 binderLength, u8* out, i32 capacity, i32* binderOffset) {
  if (!identities || !identityLengths || !ages || !out || !binderOffset || count < 1 || count > 256) return -1;
  // One length serves all binders, so the identities offered together must use hashes of the same
  // size.
  if (binderLength < 32 || binderLength > 64) return -1;
  i64 idTotal = 0;
  for (i32 i = 0; i < count; ++i) {
    if (!identities[i] || identityLengths[i] < 1 || identityLengths[i] > 0xFFF9) return -1;
    // Beyond the identity itself, 2 bytes hold its length and 4 its age.
    idTotal += identityLengths[i] + 6;
  }
  i64 binders = static_cast<i64>(count) * (binderLength + 1);
  i64 total = idTotal + binders + 4;
  if (idTotal > 0xFFF9 || total > 0xFFFF || capacity < idTotal + binders + 8) return -1;
  u8* p = PutExtensionHeader(out, 41, static_cast<u32>(total));
  TlsPut16(p, static_cast<u32>(idTotal));
  p += 2;
  for (i32 i = 0; i < count; ++i) {
    TlsPut16(p, static_cast<u32>(identityLengths[i]));
    memcpy(p + 2, identities[i], static_cast<size_t>(identityLengths[i]));
    p += 2 + identityLengths[i];
    // The 32-bit age goes out as two 16-bit halves, high half first.
    TlsPut16(p, ages[i] >> 16);
    TlsPut16(p + 2, ages[i]);
    p += 4;
  }
  TlsPut16(p, static_cast<u32>(binders));
  p += 2;
  *binderOffset = static_cast<i32>(p - out);
  for (i32 i = 0; i < count; ++i) {
    *p++ = static_cast<u8>(binderLength);
    // The zeros already have the final size, so filling in the binders later changes no length
    // field.
    memset(p, 0, static_cast<size_t>(binderLength));
    p += binderLength;
  }
  return static_cast<i32>(p - out);
}

// Writes the TLS 1.3 form, in which each certificate is followed by its own extensions, always
// empty here. An entry thus costs 5 bytes more than its certificate: 1000 and 800 bytes give a
// list of 1810 and, with no context, a body of 1814. A count of 0 yields an empty list.
i32 BuildCertificateBody(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                         i32 count, u8* out, i32 capacity) {
  if (!out || static_cast<u32>(contextLength) > 255u || (!context && contextLength > 0) || count < 0 ||
      (count > 0 && (!certificates || !lengths)))
    return -1;
  i64 list = 0;
  for (i32 i = 0; i < count; ++i) {
    if (!certificates[i] || lengths[i] < 1 || lengths[i] > 0xFFFFFA) return -1;
    list += lengths[i] + 5;
    // Tested on each round because the list length has only three bytes on the wire.
    if (list > 0xFFFFFF) return -1;
  }
  if (capacity < contextLength + list + 4) return -1;
  u8* p = out;
  *p++ = static_cast<u8>(contextLength);
  if (contextLength > 0) memcpy(p, context, static_cast<size_t>(contextLength));
  p += contextLength;
  TlsPut24(p, static_cast<u32>(list));
  p += 3;
  for (i32 i = 0; i < count; ++i) {
    TlsPut24(p, static_cast<u32>(lengths[i]));
    memcpy(p + 3, certificates[i], static_cast<size_t>(lengths[i]));
    p += 3 + lengths[i];
    *p++ = 0;
    *p++ = 0;
  }
  return static_cast<i32>(p - out);
}

// The body is the scheme, a two-byte length and the signature; the handshake header is left to the
// caller.
i32 BuildCertificateVerifyBody(u16 scheme, const u8* signature, i32 length, u8* out, i32 capacity) {
  if (!signature || !out || length < 1 || length > 0xFFFF || capacity < length + 4) return -1;
  TlsPut16(out, scheme);
  TlsPut16(out + 2, static_cast<u32>(length));
  memcpy(out + 4, signature, static_cast<size_t>(length));
  return length + 4;
}

// Reads only the 4 header bytes. bodyLength is what the sender claims and is not compared with
// length, so the caller must check that the body has arrived.
bool ParseHandshakeHeader(const u8* data, i32 length, u8* type, i32* bodyLength) {
  if (!data || length < 4 || !type || !bodyLength) return false;
  *type = data[0];
  *bodyLength = static_cast<i32>(TlsGet24(data + 1));
  return true;
}

// Succeeds only for a TLS 1.3 ServerHello with a full key share; random and the share are copied
// out. Some outputs may already be written when the result is false.
bool ParseServerHello(const u8* body, i32 length, u8 random[32], u16* suite, u16* group, u8* keyShare,
                      i32 keyShareCapacity, i32* keyShareLength, u16* version) {
  if (!body || length < 38 || !random || !suite || !group || !keyShare || !keyShareLength || !version) return false;
  Reader r = {body, length};
  const u8* q;
  u32 v, sessionLength, compression, extensionsLength;
  // The minimum of 38 bytes covers these 34, so the two takes cannot fail and their results are
  // not tested.
  r.Take(2, nullptr);
  r.Take(32, &q);
  memcpy(random, q, 32);
  if (!r.U8(&sessionLength) || sessionLength > 32 || !r.Take(static_cast<i32>(sessionLength), nullptr)) return false;
  if (!r.U16(&v) || !r.U8(&compression) || compression != 0 || !r.U16(&extensionsLength)) return false;
  *suite = static_cast<u16>(v);
  Reader ext = {r.p, static_cast<i32>(extensionsLength)};
  if (!r.Take(static_cast<i32>(extensionsLength), nullptr)) return false;
  bool haveVersion = false, haveShare = false;
  while (ext.left > 0) {
    u32 type, size;
    const u8* data;
    if (!ext.U16(&type) || !ext.U16(&size) || !ext.Take(static_cast<i32>(size), &data)) return false;
    if (type == 43) {
      if (size != 2) return false;
      *version = static_cast<u16>(TlsGet16(data));
      haveVersion = true;
    } else if (type == 51) {
      // A HelloRetryRequest names only a group, in 2 bytes, and therefore fails here.
      if (size < 4) return false;
      u32 keyLength = TlsGet16(data + 2);
      // The key must fill the extension exactly and fit the caller's buffer before it is copied.
      if (keyLength + 4 != size || static_cast<i32>(keyLength) > keyShareCapacity) return false;
      *group = static_cast<u16>(TlsGet16(data));
      memcpy(keyShare, data + 4, keyLength);
      *keyShareLength = static_cast<i32>(keyLength);
      haveShare = true;
    }
  }
  return haveVersion && *version == 0x0304 && haveShare;
}

// Returns the first extension of the given type as a pointer into body. It makes no demand on the
// version, unlike ParseServerHello. False covers both an absent extension and a malformed message;
// a value of length 0 is still a find.
bool FindServerHelloExtension(const u8* body, i32 length, u16 type, const u8** value, i32* valueLength) {
  if (!body || length <= 34 || !value || !valueLength) return false;
  Reader r = {body + 34, length - 34};
  u32 sessionLength, extensionsLength;
  // The first 34 bytes skipped above are version and random; the 3 added here are the cipher suite
  // and the compression method.
  if (!r.U8(&sessionLength) || sessionLength > 32 || !r.Take(static_cast<i32>(sessionLength) + 3, nullptr)) return false;
  if (!r.U16(&extensionsLength) || static_cast<i32>(extensionsLength) > r.left) return false;
  Reader ext = {r.p, static_cast<i32>(extensionsLength)};
  while (ext.left > 0) {
    u32 t, size;
    const u8* data;
    if (!ext.U16(&t) || !ext.U16(&size) || !ext.Take(static_cast<i32>(size), &data)) return false;
    if (t == type) {
      *value = data;
      *valueLength = static_cast<i32>(size);
      return true;
    }
  }
  return false;
}

// Takes the first name of the list, whose length must account for all the data. The bytes 00 03 02
// 68 32 give h2.
bool ParseAlpnExtension(const u8* data, i32 length, const u8** name, i32* nameLength) {
  if (!data || length <= 2 || !name || !nameLength) return false;
  u32 list = TlsGet16(data);
  if (static_cast<i32>(list) + 2 != length || list < 2) return false;
  u32 first = data[2];
  if (first == 0 || static_cast<i32>(first) + 3 > length) return false;
  *name = data + 3;
  *nameLength = static_cast<i32>(first);
  return true;
}

// Reads the TLS 1.3 form and fails unless it holds signature algorithms, which TLS 1.3 makes
// mandatory. The schemes stay as big-endian bytes inside body, in the form PickSignatureScheme
// reads.
bool ParseCertificateRequest(const u8* body, i32 length, const u8** context, i32* contextLength, const u8** schemes,
                             i32* schemeCount) {
  if (!body || !context || !contextLength || !schemes || !schemeCount) return false;
  Reader r = {body, length};
  u32 c, extensionsLength;
  if (!r.U8(&c) || !r.Take(static_cast<i32>(c), context) || !r.U16(&extensionsLength)) return false;
  // The extensions must reach exactly to the end of the message.
  if (static_cast<i32>(extensionsLength) != r.left) return false;
  *contextLength = static_cast<i32>(c);
  bool found = false;
  while (r.left > 0) {
    u32 type, size;
    const u8* data;
    if (!r.U16(&type) || !r.U16(&size) || !r.Take(static_cast<i32>(size), &data)) return false;
    if (type == 13) {
      if (size < 2) return false;
      u32 list = TlsGet16(data);
      // The list must fill the extension and hold whole pairs: a size of 10 with a list of 8 gives
      // 4 schemes.
      if (list + 2 != size || (list & 1)) return false;
      *schemes = data + 2;
      *schemeCount = static_cast<i32>(list / 2);
      found = true;
    }
  }
  return found;
}

// Accepts only status type 1, OCSP. An empty response passes here, so a caller that needs one must
// check the length, as FindStapledOcsp does.
bool ParseCertificateStatus(const u8* data, i32 length, const u8** response, i32* responseLength) {
  if (!data || length < 4 || !response || !responseLength || data[0] != 1) return false;
  u32 n = TlsGet24(data + 1);
  if (static_cast<i64>(n) + 4 != length) return false;
  *response = data + 4;
  *responseLength = static_cast<i32>(n);
  return true;
}

// The body is a single byte, 0 or 1; by the standard, 1 asks the receiver to update its own
// sending keys as well.
bool ParseKeyUpdate(const u8* body, i32 length, u8* requestUpdate) {
  if (!body || length != 1 || !requestUpdate || body[0] > 1) return false;
  *requestUpdate = body[0];
  return true;
}

// nonce and ticket point into body, so a ticket kept beyond the message must be copied. The nonce
// may be empty, the ticket may not.
bool ParseNewSessionTicket(const u8* body, i32 length, u32* lifetime, u32* ageAdd, const u8** nonce,
                           i32* nonceLength, const u8** ticket, i32* ticketLength) {
  if (!body || length < 11 || !lifetime || !ageAdd || !nonce || !nonceLength || !ticket || !ticketLength) return false;
  Reader r = {body, length};
  const u8* q;
  u32 n, t, e;
  // The minimum of 11 bytes covers both four-byte fields, so these takes cannot fail.
  r.Take(4, &q);
  *lifetime = TlsGet32(q);
  r.Take(4, &q);
  *ageAdd = TlsGet32(q);
  if (!r.U8(&n) || !r.Take(static_cast<i32>(n), nonce) || !r.U16(&t) || t < 1 || !r.Take(static_cast<i32>(t), ticket))
    return false;
  // The ticket's extensions are not read, but their length must end the message exactly.
  if (!r.U16(&e) || static_cast<i32>(e) != r.left) return false;
  *nonceLength = static_cast<i32>(n);
  *ticketLength = static_cast<i32>(t);
  return true;
}

namespace {

// Walks the entries of a Certificate body; `limit` stops after that many entries (0: all).
bool WalkEntries(const u8* body, i32 length, i32 limit, NCertificateVisitor visit, void* user,
                 const u8** firstExtensions, i32* firstExtensionsLength) {
  if (!body) return false;
  Reader r = {body, length};
  u32 c, listLength;
  if (!r.U8(&c) || !r.Take(static_cast<i32>(c), nullptr) || !r.U24(&listLength)) return false;
  Reader list = {r.p, static_cast<i32>(listLength)};
  if (!r.Take(static_cast<i32>(listLength), nullptr)) return false;
  // An empty list ends at once with true. Entries beyond the limit are neither visited nor
  // checked.
  for (i32 index = 0; list.left > 0 && (limit == 0 || index < limit); ++index) {
    u32 n, e;
    const u8 *cert, *extensions;
    // Offset of the entry's three-byte length field within body; the certificate starts 3 bytes
    // further on.
    i32 offset = static_cast<i32>(list.p - body);
    if (!list.U24(&n) || n == 0 || !list.Take(static_cast<i32>(n), &cert)) return false;
    if (!list.U16(&e) || !list.Take(static_cast<i32>(e), &extensions)) return false;
    // Only the first entry's extensions are handed out: it is the leaf, and TLS 1.3 puts the
    // leaf's stapled response there.
    if (index == 0 && firstExtensions) {
      *firstExtensions = extensions;
      *firstExtensionsLength = static_cast<i32>(e);
    }
    // A visitor that returns false ends the walk, and the caller cannot tell this from a malformed
    // list.
    if (visit && !visit(cert, static_cast<i32>(n), user, offset)) return false;
  }
  return true;
}

// The leaf and the certificate after it, as pointers into the message body.
struct FirstTwo {
  const u8* cert[2];
  i32 length[2];
  i32 count;
};

// Returns true in every case, so that a false from WalkEntries can only mean bad data.
bool KeepFirstTwo(const u8* certificate, i32 length, void* user, i32) {
  FirstTwo* f = static_cast<FirstTwo*>(user);
  if (f->count < 2) {
    f->cert[f->count] = certificate;
    f->length[f->count++] = length;
  }
  return true;
}

}  // namespace

// The visitor sees the entries in the order sent. If one is malformed, the earlier ones have been
// visited by the time false comes back.
bool WalkCertificateList(const u8* body, i32 length, NCertificateVisitor visit, void* user) {
  return WalkEntries(body, length, 0, visit, user, nullptr, nullptr);
}

// True means that the entries walked were well formed, not that anything was found: response and
// issuer stay null when absent. The issuer is simply the second certificate sent; its signature on
// the leaf is not checked here.
bool FindStapledOcsp(const u8* body, i32 length, const u8** response, i32* responseLength, const u8** issuer,
                     i32* issuerLength) {
  if (!response || !responseLength || !issuer || !issuerLength) return false;
  *response = nullptr;
  *responseLength = 0;
  *issuer = nullptr;
  *issuerLength = 0;
  FirstTwo f = {};
  const u8* extensions = nullptr;
  i32 extensionsLength = 0;
  if (!WalkEntries(body, length, 2, KeepFirstTwo, &f, &extensions, &extensionsLength)) return false;
  Reader ext = {extensions, extensionsLength};
  // Broken extension data ends the search without failing the call, so the caller then sees no
  // response. An empty list leaves extensions null and skips the loop.
  while (extensions && ext.left >= 4) {
    u32 type, size;
    const u8* data;
    if (!ext.U16(&type) || !ext.U16(&size) || !ext.Take(static_cast<i32>(size), &data)) break;
    const u8* r;
    i32 n;
    if (type == 5 && ParseCertificateStatus(data, static_cast<i32>(size), &r, &n) && n > 0) {
      *response = r;
      *responseLength = n;
      break;
    }
  }
  if (f.count == 2) {
    *issuer = f.cert[1];
    *issuerLength = f.length[1];
  }
  return true;
}
