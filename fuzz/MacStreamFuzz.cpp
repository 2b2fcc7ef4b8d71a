// Streaming HMAC (both sets), Poly1305 and Keccak fed at fuzzer-chosen split points equal their one-shot
// results, and HMAC and SHA-3/SHAKE equal OpenSSL's.
// fuzz-option: link:crypto
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NCpuFeatures.h"
#include "crypto/NHmac.h"
#include "crypto/NKeccak.h"
#include "crypto/NPoly1305.h"

namespace {

// Split points from the head of the input: each byte is the length of the next piece (0 means 1).
struct Splitter {
  const u8* sizes;
  size_t count;
  // The position carries over from the HMAC loop to the Poly1305 and Keccak loops, so each picks
  // up the size list where the last one stopped.
  size_t next = 0;
  // Sizes are reused in a circle, and with no sizes the whole remainder goes in one piece. Callers
  // ask only while something remains, so a piece is at least 1 and their loops end. A size byte of
  // 4 means 5 bytes, cut to 3 if only 3 remain.
  int Next(int remaining) {
    int n = count ? 1 + sizes[next++ % count] : remaining;
    return n < remaining ? n : remaining;
  }
};

const EVP_MD* OpenSslMd(u8 type) {
  switch (type) {
    case kHashMd5: return EVP_md5();
    case kHashSha1: return EVP_sha1();
    case kHashSha256: return EVP_sha256();
    case kHashSha224: return EVP_sha224();
    case kHashSha384: return EVP_sha384();
    case kHashSha512: return EVP_sha512();
    case kHashSha512_224: return EVP_sha512_224();
    default: return EVP_sha512_256();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // An even first byte hides AVX2 and SHA, so the same checks also run on the paths without them.
  SetCpuFeatureMask((data[0] & 1) ? 0xFFFFFFFFu : ~((1u << kCpuAvx2) | (1u << kCpuSha)));
  u8 type = static_cast<u8>((data[0] >> 1) & 7);
  size_t splitCount = data[1] % 8;
  // Lengths of 0 to 159 reach past both HMAC block sizes, 64 and 128 bytes; a longer key is hashed
  // first.
  int keyLen = data[2] % 160;
  // With 3 split bytes and a 40-byte key, 47 bytes are needed; an input of 50 leaves a 3-byte
  // message. The message may be empty.
  if (size < 4 + splitCount + static_cast<size_t>(keyLen)) return 0;
  Splitter split{data + 4, splitCount};
  const u8* key = data + 4 + splitCount;
  const u8* msg = key + keyLen;
  int len = static_cast<int>(size - (4 + splitCount + static_cast<size_t>(keyLen)));

  // HMAC, streamed, against OpenSSL.
  u8 mac[64], theirs[EVP_MAX_MD_SIZE];
  unsigned theirLen = 0;
  int digestLen = 0;
  if (type == kHashMd5 || type == kHashSha1 || type == kHashSha256 || type == kHashSha224) {
    NHmacCtx32 ctx;
    Hmac32Start(&ctx, type, key, keyLen);
    for (int done = 0; done < len;) {
      int n = split.Next(len - done);
      Hmac32Update(&ctx, msg + done, n);
      done += n;
    }
    // Called only for the digest length, which Final needs.
    Hash32InitState(type, &digestLen, nullptr, nullptr);
    Hmac32Final(&ctx, type, mac, digestLen);
  } else {
    NHmacCtx64 ctx;
    Hmac64Start(&ctx, type, key, keyLen);
    for (int done = 0; done < len;) {
      int n = split.Next(len - done);
      Hmac64Update(&ctx, msg + done, n);
      done += n;
    }
    Hash64InitState(type, &digestLen, nullptr);
    Hmac64Final(&ctx, type, mac, digestLen);
  }
  // With a length of zero, the key or message pointer may be one past the input's end, so OpenSSL
  // gets this byte's address instead.
  static const u8 kEmpty[1] = {0};
  HMAC(OpenSslMd(type), keyLen ? key : kEmpty, keyLen, len ? msg : kEmpty, static_cast<size_t>(len), theirs, &theirLen);
  if (static_cast<int>(theirLen) != digestLen || memcmp(mac, theirs, theirLen) != 0) abort();

  // Poly1305 with the first 32 key bytes (zero-padded), streamed and in one piece.
  u8 polyKey[32] = {};
  memcpy(polyKey, key, keyLen < 32 ? static_cast<size_t>(keyLen) : 32);
  NPoly1305 poly;
  u8 tagA[16], tagB[16];
  Poly1305Init(&poly, polyKey);
  for (int done = 0; done < len;) {
    int n = split.Next(len - done);
    Poly1305Update(&poly, msg + done, n);
    done += n;
  }
  Poly1305Final(&poly, tagA);
  Poly1305Init(&poly, polyKey);
  // For an empty message this is an update of length 0, while the loop above makes no update; the
  // tags must still match.
  Poly1305Update(&poly, msg, len);
  Poly1305Final(&poly, tagB);
  if (memcmp(tagA, tagB, 16) != 0) abort();

  // Keccak: the incremental object streamed and squeezed in pieces against OpenSSL's one-shot.
  u32 kType = data[3] % 6;
  // The order must follow KeccakInit's type numbers, since kType selects both.
  const EVP_MD* md[6] = {EVP_sha3_224(), EVP_sha3_256(), EVP_sha3_384(), EVP_sha3_512(), EVP_shake128(), EVP_shake256()};
  // One byte picks type and length: 251 gives type 5, SHAKE256, and 252 bytes, more than its
  // 136-byte block, so squeezing crosses into a second one.
  int outLen = kType < 4 ? EVP_MD_get_size(md[kType]) : 1 + data[3] % 300;
  std::vector<u8> ours(static_cast<size_t>(outLen)), ref(static_cast<size_t>(outLen));
  NKeccak k;
  KeccakInit(&k, kType);
  for (int done = 0; done < len;) {
    int n = split.Next(len - done);
    KeccakAbsorb(&k, msg + done, n);
    done += n;
  }
  for (int done = 0; done < outLen;) {
    int n = split.Next(outLen - done);
    KeccakSqueeze(&k, ours.data() + done, n);
    done += n;
  }
  KeccakWipe(&k);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, md[kType], nullptr);
  EVP_DigestUpdate(c, msg, static_cast<size_t>(len));
  if (kType < 4) {
    unsigned n = 0;
    EVP_DigestFinal_ex(c, ref.data(), &n);
  } else {
    EVP_DigestFinalXOF(c, ref.data(), static_cast<size_t>(outLen));
  }
  EVP_MD_CTX_free(c);
  if (ours != ref) abort();
  SetCpuFeatureMask(0xFFFFFFFFu);
  return 0;
}
