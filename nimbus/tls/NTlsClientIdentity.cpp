/*
 * Turns a client certificate chain and a raw private key into the client's half of TLS
 * authentication. LoadClientIdentity splits a DER chain and rewrites it leaf first, and
 * SplitDerChain later yields the pointers and lengths that the message builders take.
 * PickSignatureScheme chooses from the server's list, and ClientIdentitySign signs with the key
 * held in the caller's NTlsClientIdentity. An RSA identity has to pass ClientIdentityPrepareRsa
 * first, because signing refuses one without CRT values. BuildClientAuth13 joins these steps for
 * TLS 1.3 and writes both messages.
 */
#include "NTlsClientIdentity.h"

#include <string.h>

#include "NClasses/NSha256.h"
#include "crypto/NBigNum.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NRsaPss.h"
#include "crypto/NWipe.h"
#include "tls/NCertParse.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsRecord.h"

namespace {

// Sizes the arrays in ChainInfo and also caps SplitDerChain, whatever capacity its caller passes.
constexpr i32 kMaxChain = 16;
constexpr i32 kMaxChainBytes = 65536;

// One DER SEQUENCE element with a definite length of at most three length bytes; its total size or -1.
i32 ElementSize(const u8* p, i32 left) {
  if (left < 2 || p[0] != 0x30) return -1;
  i32 header = 2, length = p[1];
  if (p[1] >= 0x80) {
    i32 k = p[1] & 0x7F;
    // Refuses the indefinite form (0x80, so k is 0), more than three length bytes and a leading
    // zero byte. The test of left comes first, so p[2] is read only when it exists.
    if (k < 1 || k > 3 || left < 2 + k || p[2] == 0) return -1;
    length = 0;
    for (i32 i = 0; i < k; ++i) length = length << 8 | p[2 + i];
    // DER wants the shortest form, so a length below 128 in long form is refused. The bytes 30 82
    // 01 00 give header 4 and length 256, a total of 260.
    if (length < 128) return -1;
    header += k;
  } else if (length == 0) {
    return -1;
  }
  return header + length <= left ? header + length : -1;
}

// Stores pointers into chain, not copies. The elements must fill the input exactly: trailing
// bytes, a bad element or one more than capacity give false, with the arrays possibly part filled.
bool SplitElements(const u8* chain, i32 length, const u8** certs, i32* lengths, i32 capacity, i32* count) {
  *count = 0;
  for (i32 at = 0; at < length;) {
    i32 n = ElementSize(chain + at, length - at);
    if (n < 0 || *count == capacity) return false;
    certs[*count] = chain + at;
    lengths[(*count)++] = n;
    at += n;
  }
  return *count > 0;
}

// Accepts the field only when it is a SEQUENCE, as an X.509 name is. The outputs mean nothing
// after false, so the caller resets them.
bool NameOf(const u8* cert, i32 length, i32 field, const u8** out, i32* outLength) {
  u8 tag;
  return DerGetField(cert, length, field, out, outLength, &tag) && tag == 0x30;
}

// A null pointer equals nothing, not even another null, so two certificates with unreadable names
// are never linked. The length test comes before memcmp and bounds its read.
bool SameBytes(const u8* a, i32 al, const u8* b, i32 bl) { return a && b && al == bl && memcmp(a, b, al) == 0; }

// Compares the certificate's public key with the identity's public fields, so those must be filled
// in for a match. For RSA the exponent bytes must agree too: an identity whose exponent is still
// unset matches no certificate that has one until ClientIdentityPrepareRsa fills it in.
bool KeyMatches(const u8* cert, i32 length, const NTlsClientIdentity* id) {
  NCertKey key;
  if (!ParseCertKey(cert, length, &key)) return false;
  switch (id->keyType) {
    case kClientKeyEd25519: return key.keyType == CertKeyEd25519 && memcmp(key.ed25519Key, id->ed25519Public, 32) == 0;
    case kClientKeyP256: return key.keyType == CertKeyP256 && memcmp(key.p256Key, id->ecPublic, 64) == 0;
    case kClientKeyP384: return key.keyType == CertKeyP384 && memcmp(key.p384Key, id->ecPublic, 96) == 0;
    case kClientKeyRsa:
      return key.keyType == CertKeyRsa &&
             SameBytes(key.rsaModulus, key.rsaModulusLength, id->rsaModulus, id->rsaModulusLength) &&
             SameBytes(key.rsaExponent, key.rsaExponentLength, id->rsaPublicExponent, id->rsaPublicExponentLength);
    default: return false;
  }
}

// Parallel arrays indexed by position in the input chain. The pointers borrow from that input; a
// null subject or issuer marks a name that could not be read, and placed marks elements already
// copied to the output.
struct ChainInfo {
  const u8* cert[kMaxChain];
  i32 length[kMaxChain];
  const u8* subject[kMaxChain];
  i32 subjectLength[kMaxChain];
  const u8* issuer[kMaxChain];
  i32 issuerLength[kMaxChain];
  bool selfIssued[kMaxChain];
  bool placed[kMaxChain];
  i32 count;
};

// Looks for a certificate whose subject is no other certificate's issuer. The first pass skips
// self-issued ones so that an unrelated root is not taken for the leaf; the second admits them.
// For root, intermediate, leaf, index 0 is skipped, 1 issues 2, and 2 is returned. With no
// candidate, index 0 is used.
i32 LeafByStructure(const ChainInfo& c) {
  for (int pass = 0; pass < 2; ++pass) {
    for (i32 i = 0; i < c.count; ++i) {
      if ((pass == 0 && c.selfIssued[i]) || !c.subject[i]) continue;
      bool issuesOther = false;
      for (i32 j = 0; j < c.count && !issuesOther; ++j)
        issuesOther = j != i && SameBytes(c.issuer[j], c.issuerLength[j], c.subject[i], c.subjectLength[i]);
      if (!issuesOther) return i;
    }
  }
  return 0;
}

// Finds an unplaced certificate whose subject is the issuer of last. The first pass passes over
// self-issued ones, so a cross-signed certificate goes ahead of a root of the same name. Returns
// -1 when the path ends.
i32 NextIssuer(const ChainInfo& c, i32 last) {
  if (!c.issuer[last]) return -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (i32 i = 0; i < c.count; ++i) {
      if (c.placed[i] || (pass == 0 && c.selfIssued[i])) continue;
      if (SameBytes(c.subject[i], c.subjectLength[i], c.issuer[last], c.issuerLength[last])) return i;
    }
  }
  return -1;
}

// Lays out the TLS 1.3 signing input: 64 spaces, the context string, a zero byte and the hash. The
// context must have 33 characters, since that count is fixed here; a 32-byte hash gives 130 bytes
// in all.
i32 CertVerifyContent(const char* context, const u8* hash, i32 hashLength, u8* out, i32 capacity) {
  if (!hash || !out || hashLength < 1 || hashLength > 64 || capacity < 98 + hashLength) return -1;
  memset(out, 0x20, 64);
  memcpy(out + 64, context, 33);
  out[97] = 0;
  memcpy(out + 98, hash, static_cast<size_t>(hashLength));
  return 98 + hashLength;
}

// The public exponent as a number: 0 when it is not given, false when it is above 32 bits.
bool ExponentOf(const NTlsClientIdentity* id, u64* e) {
  *e = 0;
  if (id->rsaPublicExponentLength < 0 || id->rsaPublicExponentLength > 8) return false;
  // Big-endian, so 01 00 01 becomes 65537. Eight bytes fit in the u64, so leading zeros are
  // accepted and only the value is limited.
  for (i32 i = 0; i < id->rsaPublicExponentLength; ++i) *e = *e << 8 | id->rsaPublicExponent[i];
  return *e <= 0xFFFFFFFFu;
}

// Signs only by CRT: the key is loaded with the prepared CRT values, so each signature is blinded and
// checked against e, and a failed random draw or check fails it. An identity without them is refused
// rather than signed with d alone.
bool SignRsa(const NTlsClientIdentity* id, u16 scheme, const u8* data, i32 length, u8* signature, i32 capacity) {
  // The signature is as long as the modulus, and the signing calls below are given no capacity, so
  // the room is checked here.
  if (capacity < id->rsaModulusLength) return false;
  if (!TlsRsaModulusStrong(id->rsaModulus, id->rsaModulusLength)) return false;
  u64 e = 0;
  if (id->rsaCrtLength <= 0 || id->rsaCrtLength > kRsaCrtValuesMaxBytes || !ExponentOf(id, &e)) return false;
  // Starts zeroed because both BigNumFree calls below run even when the load fails.
  NRsaKey key = {};
  bool ok = RsaKeyLoadWithCrt(&key, id->rsaModulus, id->rsaModulusLength, e, id->rsaPrivateExponent,
                              id->rsaPrivateExponentLength, id->rsaCrt, id->rsaCrtLength) &&
            RsaKeyHasCrt(&key);
  if (ok) {
    switch (scheme) {
      // The last PSS argument equals the digest size of each hash, the salt length TLS 1.3
      // requires.
      case 0x0804: ok = RsaPssSignSha256(&key, data, length, signature, 32); break;
      case 0x0805: ok = RsaPssSignSha384(&key, data, length, signature, 48); break;
      case 0x0806: ok = RsaPssSignSha512(&key, data, length, signature, 64); break;
      // PickSignatureScheme does not return the PKCS#1 codes, so they come only from a caller that
      // chose the scheme another way.
      case 0x0401: ok = RsaPkcs1SignSha256(&key, data, length, signature); break;
      case 0x0501: ok = RsaPkcs1SignSha384(&key, data, length, signature); break;
      case 0x0601: ok = RsaPkcs1SignSha512(&key, data, length, signature); break;
      default: ok = false;
    }
  }
  BigNumFree(&key.n);
  BigNumFree(&key.exponent);
  return ok;
}

}  // namespace

// All zero means kClientKeyNone and no CRT values, a state in which ClientIdentitySign refuses to
// sign.
void ClientIdentityInit(NTlsClientIdentity* identity) { memset(identity, 0, sizeof(*identity)); }
void ClientIdentityWipe(NTlsClientIdentity* identity) { WipeBytes(identity, sizeof(*identity)); }
// The key material is held inline, so a copy is independent of its source and needs its own
// ClientIdentityWipe.
void ClientIdentityCopy(NTlsClientIdentity* destination, const NTlsClientIdentity* source) {
  if (destination != source) memcpy(destination, source, sizeof(*destination));
}

// The returned pointers refer into chain, which must outlive them. More certificates than
// capacity, or than 16, is a failure with -1, not a shortened list.
i32 SplitDerChain(const u8* chain, i32 length, const u8** certificates, i32* lengths, i32 capacity) {
  if (!chain || length < 1 || length > kMaxChainBytes || !certificates || !lengths || capacity <= 0) return -1;
  i32 count = 0;
  if (!SplitElements(chain, length, certificates, lengths, capacity < kMaxChain ? capacity : kMaxChain, &count))
    return -1;
  return count;
}

// Writes the same certificates to out in a new order: leaf, its issuers upward, then unrelated
// ones in input order. The identity is only read, to recognise the leaf, and out is assigned only
// on success.
bool LoadClientIdentity(const u8* chain, i32 length, const NTlsClientIdentity* identity, NByteArray* out) {
  if (!chain || length < 1 || length > kMaxChainBytes || !identity || !out) return false;
  ChainInfo c = {};
  if (!SplitElements(chain, length, c.cert, c.length, kMaxChain, &c.count)) return false;
  NByteArray ordered = BytesZeroed(static_cast<u32>(length));
  // A size other than the one asked for is taken as a failed allocation.
  if (static_cast<i32>(BytesSize(&ordered)) != length) return false;
  // A single certificate has no order to settle, so its names are not read and its key is not
  // compared.
  if (c.count == 1) {
    memcpy(BytesChars(&ordered), chain, static_cast<size_t>(length));
    *out = ordered;
    return true;
  }
  for (i32 i = 0; i < c.count; ++i) {
    bool s = NameOf(c.cert[i], c.length[i], 4, &c.subject[i], &c.subjectLength[i]);
    bool is = NameOf(c.cert[i], c.length[i], 2, &c.issuer[i], &c.issuerLength[i]);
    // A null here is what makes LeafByStructure and NextIssuer pass over an unreadable name.
    if (!s) c.subject[i] = nullptr;
    if (!is) c.issuer[i] = nullptr;
    c.selfIssued[i] = s && is && SameBytes(c.subject[i], c.subjectLength[i], c.issuer[i], c.issuerLength[i]);
  }
  // A matching key settles the leaf; structure is consulted only when none matches, which is not
  // an error here.
  i32 leaf = -1;
  for (i32 i = 0; i < c.count && leaf < 0; ++i)
    if (KeyMatches(c.cert[i], c.length[i], identity)) leaf = i;
  if (leaf < 0) leaf = LeafByStructure(c);
  u8* p = BytesChars(&ordered);
  // Each certificate is marked placed before NextIssuer runs, so none is copied twice and a loop
  // of issuers ends. Input root, leaf, intermediate is visited as 1, 2, 0.
  for (i32 at = leaf; at >= 0; at = NextIssuer(c, at)) {
    c.placed[at] = true;
    memcpy(p, c.cert[at], static_cast<size_t>(c.length[at]));
    p += c.length[at];
  }
  for (i32 i = 0; i < c.count; ++i) {
    if (c.placed[i]) continue;
    memcpy(p, c.cert[i], static_cast<size_t>(c.length[i]));
    p += c.length[i];
  }
  *out = ordered;
  return true;
}

bool ClientIdentityPrepareRsa(NTlsClientIdentity* identity) {
  if (!identity || identity->keyType != kClientKeyRsa) return false;
  // A nonzero length marks the identity as prepared, so repeated calls cost nothing.
  if (identity->rsaCrtLength > 0) return true;
  u64 e = 0;
  i32 length = 0;
  NRsaKey key = {};
  // An exponent that was not given enters as e = 0, and RsaKeyCrtValues then puts the one it found
  // into e.
  bool ok = ExponentOf(identity, &e) &&
            RsaKeyLoadPrivateExponent(&key, identity->rsaModulus, identity->rsaModulusLength,
                                      identity->rsaPrivateExponent, identity->rsaPrivateExponentLength, e) &&
            RsaKeyCrtValues(&key, identity->rsaCrt, static_cast<i32>(sizeof identity->rsaCrt), &length, &e);
  BigNumFree(&key.n);
  BigNumFree(&key.exponent);
  if (!ok) return false;
  // Set only after success, since this length is what SignRsa checks before it signs.
  identity->rsaCrtLength = length;
  if (identity->rsaPublicExponentLength == 0) {
    // Stores e big-endian in the fewest bytes: 65537 exceeds 0xFFFF and takes three, 01 00 01,
    // while 3 takes one.
    identity->rsaPublicExponentLength = e > 0xFFFFFF ? 4 : e > 0xFFFF ? 3 : e > 0xFF ? 2 : 1;
    for (i32 i = 0; i < identity->rsaPublicExponentLength; ++i)
      identity->rsaPublicExponent[i] = static_cast<u8>(e >> (8 * (identity->rsaPublicExponentLength - 1 - i)));
  }
  return true;
}

// The server's order decides: the first entry that fits the key type wins, and 0 means none does.
// schemes holds count big-endian pairs, as ParseCertificateRequest returns them. An RSA key is
// matched with PSS only.
u16 PickSignatureScheme(const NTlsClientIdentity* identity, const u8* schemes, i32 count) {
  if (!identity || identity->keyType == kClientKeyNone || !schemes) return 0;
  for (i32 i = 0; i < count; ++i) {
    u16 s = static_cast<u16>(TlsGet16(schemes + 2 * i));
    switch (identity->keyType) {
      case kClientKeyRsa:
        if (s == 0x0804 || s == 0x0805 || s == 0x0806) return s;
        break;
      case kClientKeyP256:
        if (s == 0x0403) return s;
        break;
      case kClientKeyP384:
        if (s == 0x0503) return s;
        break;
      case kClientKeyEd25519:
        if (s == 0x0807) return s;
        break;
    }
  }
  return 0;
}

// data is the message itself, not its hash; the ECDSA branches hash it here. Once the arguments
// pass, a failure leaves signatureLength at 0.
bool ClientIdentitySign(const NTlsClientIdentity* identity, u16 scheme, const u8* data, i32 length, u8* signature,
                        i32 capacity, i32* signatureLength) {
  if (!identity || identity->keyType == kClientKeyNone || !data || length <= 0 || !signature || !signatureLength ||
      capacity <= 0)
    return false;
  *signatureLength = 0;
  switch (identity->keyType) {
    case kClientKeyRsa:
      if (!SignRsa(identity, scheme, data, length, signature, capacity)) return false;
      *signatureLength = identity->rsaModulusLength;
      return true;
    case kClientKeyP256: {
      // 72 is the longest DER form: two integers of up to 33 bytes with 2 header bytes each, plus
      // 2 for the sequence. The encoder is given no capacity, so this check protects the buffer.
      if (scheme != 0x0403 || capacity < 72) return false;
      u8 digest[32], rs[64];
      Sha256Digest(data, length, digest);
      bool ok = P256Sign(identity->ecPrivate, digest, rs);
      i32 n = ok ? EcdsaSigToDerP256(rs, signature) : -1;
      WipeBytes(digest, sizeof(digest));
      WipeBytes(rs, sizeof(rs));
      if (n <= 0) return false;
      *signatureLength = n;
      return true;
    }
    case kClientKeyP384: {
      // The same sum for P-384: 2 * (49 + 2) + 2 = 104.
      if (scheme != 0x0503 || capacity < 104) return false;
      u8 digest[48], rs[96];
      Sha384Bytes(data, length, digest);
      bool ok = P384Sign(identity->ecPrivate, digest, rs);
      // rs holds r in its first 48 bytes and s in the rest.
      i32 n = ok ? EcdsaSigToDer(rs, rs + 48, 48, signature) : -1;
      WipeBytes(digest, sizeof(digest));
      WipeBytes(rs, sizeof(rs));
      if (n <= 0) return false;
      *signatureLength = n;
      return true;
    }
    case kClientKeyEd25519:
      // Ed25519 takes the whole message without hashing it first, and its signature is always 64
      // bytes.
      if (scheme != 0x0807 || capacity < 64 || !Ed25519SignPure(identity->ed25519KeyPair, data, length, signature))
        return false;
      *signatureLength = 64;
      return true;
    default:
      return false;
  }
}

// With count 0 this builds the empty Certificate by which a client says it has none. Returns the
// full message size with its 4-byte header, or -1.
i32 BuildClientCertificate13(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                             i32 count, u8* out, i32 capacity) {
  // The cast turns a negative contextLength into a large number, so one comparison covers both
  // ends.
  if (!out || static_cast<u32>(contextLength) > 255u || (!context && contextLength > 0) || count < 0 ||
      (count > 0 && (!certificates || !lengths)) || capacity < 4)
    return -1;
  i32 body;
  if (count == 0) {
    // Four header bytes, the context length byte, the context and a three-byte zero list length.
    // With an empty context the message is 0B 00 00 04 00 00 00 00.
    if (capacity < contextLength + 8) return -1;
    out[4] = static_cast<u8>(contextLength);
    if (contextLength > 0) memcpy(out + 5, context, static_cast<size_t>(contextLength));
    memset(out + 5 + contextLength, 0, 3);
    body = contextLength + 4;
  } else {
    body = BuildCertificateBody(context, contextLength, certificates, lengths, count, out + 4, capacity - 4);
    if (body < 0) return -1;
  }
  WriteHandshakeHeader(11, body, out);
  return body + 4;
}

i32 ClientCertVerifyContent(const u8* hash, i32 hashLength, u8* out, i32 capacity) {
  return CertVerifyContent("TLS 1.3, client CertificateVerify", hash, hashLength, out, capacity);
}

// Signs the hash as given. TLS 1.3 wants it to cover the transcript through the client's own
// Certificate, so the caller needs those bytes beforehand; BuildClientCertificate13 with the same
// arguments yields them. Both outputs count only when the result is true.
bool BuildClientAuth13(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                       i32 count, const NTlsClientIdentity* identity, u16 scheme, const u8* hash, i32 hashLength,
                       u8* certificateOut, i32 certificateCapacity, i32* certificateLength, u8* verifyOut,
                       i32 verifyCapacity, i32* verifyLength) {
  if (!hash || !certificateOut || !certificateLength || !verifyOut || !verifyLength ||
      (hashLength != 32 && hashLength != 48) || verifyCapacity < 8 || !identity ||
      identity->keyType == kClientKeyNone || count < 1 || !certificates || !lengths ||
      static_cast<u32>(contextLength) > 255u || (!context && contextLength > 0) || certificateCapacity < 4)
    return false;
  i32 body = BuildCertificateBody(context, contextLength, certificates, lengths, count, certificateOut + 4,
                                  certificateCapacity - 4);
  if (body < 0) return false;
  WriteHandshakeHeader(11, body, certificateOut);
  *certificateLength = body + 4;
  // Content needs at most 98 + 48 = 146 bytes, and 512 bytes hold a signature for the largest
  // modulus the identity can store.
  u8 content[256];
  u8 signature[512];
  i32 signatureLength = 0;
  i32 n = ClientCertVerifyContent(hash, hashLength, content, sizeof(content));
  bool ok = n > 0 && ClientIdentitySign(identity, scheme, content, n, signature, sizeof(signature), &signatureLength);
  WipeBytes(content, sizeof(content));
  i32 v = ok ? BuildCertificateVerifyBody(scheme, signature, signatureLength, verifyOut + 4, verifyCapacity - 4) : -1;
  if (v < 0) return false;
  WriteHandshakeHeader(15, v, verifyOut);
  *verifyLength = v + 4;
  return true;
}
