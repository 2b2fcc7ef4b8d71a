// bench-option: link:crypto
// Public-key operations against OpenSSL 3 on one core: outputs are checked against the peer first, then
// the two sides run in interleaved rounds (BenchTimer.h); each row prints the median operations per
// second of both, their spreads and the median ratio. ML-KEM-768 has no peer in OpenSSL 3.0: its rows
// print ours alone and microseconds per operation. Every row runs at each processor level
// (BenchCpuLevels.h), its name ending in the level. OpenSSL picks its code from the processor once, when
// it loads: its RSA uses AVX-512 IFMA where the processor has it unless OPENSSL_ia32cap=":~0x210000" is
// set in the environment (then both sides of the avx2 rows run without AVX-512).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "BenchCpuLevels.h"
#include "BenchTimer.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NSha256.h"
#include "crypto/NBigNum.h"
#include "crypto/NEd25519.h"
#include "crypto/NKeccak.h"
#include "crypto/NMlKem.h"
#include "crypto/NMlKemInternal.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaCrt.h"
#include "tls/NTlsClientIdentity.h"
#include "crypto/NX25519.h"

namespace {

// Raised by Check and by a failed RSA key load. A mismatch does not stop the run; main turns any
// count above zero into exit status 1.
int g_failures;
// Set by main before each RunRows, and read by Row to complete the row's name.
const char* g_level = "";

void Check(const char* name, bool ok) {
  if (!ok) {
    fprintf(stderr, "%s: result differs from the peer\n", name);
    ++g_failures;
  }
}

// One row: ours against the peer in interleaved rounds (BenchCompare), operations per second; without a
// peer, ours alone over the same rounds.
void Row(const BenchOptions& o, const char* what, const std::function<void()>& ours,
         const std::function<void()>& peer) {
  char name[64];
  snprintf(name, sizeof name, "%s [%s]", what, g_level);
  // The filter sees the full name with its level suffix, so one row can be picked at a single
  // level.
  if (!BenchWanted(o, name)) return;
  // A nullptr argument becomes an empty std::function, which tests false here.
  if (peer) {
    PrintRow(name, BenchCompare(o, 1, ours, peer, 1));
    return;
  }
  // BenchCompare takes two callables, so ours fills both places and just its own half of the
  // result is printed. A median of 50,000 operations per second prints as 20.0 us; a zero median
  // prints 0 instead of dividing.
  BenchResult r = BenchCompare(o, 1, ours, ours, 1);
  printf("%-52s %10.0f %5.1f%% %10s %6s %7s %6s   (%.1f us per operation)\n", name, r.ours.median,
         100 * r.ours.spread, "-", "", "-", "", r.ours.median > 0 ? 1e6 / r.ours.median : 0);
  fflush(stdout);
}

// Big-endian at a fixed width, padded with leading zeros. Without the padding, a coordinate or
// scalar that happens to be short would shift every field joined after it.
std::vector<uint8_t> Bytes(const BIGNUM* b, int len) {
  std::vector<uint8_t> v(len);
  BN_bn2binpad(b, v.data(), len);
  return v;
}

}  // namespace

namespace {

// Every row once, at the processor level in force.
void RunRows(const BenchOptions& o) {
  // X25519.
  u8 a[32], bpub[32], s1[32], s2[32];
  // Fixed patterns make the run repeatable. The cast keeps the low byte: in bpriv below, i = 31
  // gives 344, stored as 88.
  for (int i = 0; i < 32; ++i) a[i] = static_cast<u8>(i * 7 + 1);
  u8 bpriv[32];
  for (int i = 0; i < 32; ++i) bpriv[i] = static_cast<u8>(i * 11 + 3);
  X25519PublicKey(bpriv, bpub);
  EVP_PKEY* xa = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, a, 32);
  EVP_PKEY* xb = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bpub, 32);
  EVP_PKEY_CTX* xctx = EVP_PKEY_CTX_new(xa, nullptr);
  EVP_PKEY_derive_init(xctx);
  EVP_PKEY_derive_set_peer(xctx, xb);
  // The length is the buffer size going in and the bytes written coming out, which is why the
  // timed lambda sets up its own copy on each call.
  size_t n = 32;
  EVP_PKEY_derive(xctx, s2, &n);
  Check("X25519", X25519(a, bpub, s1) && memcmp(s1, s2, 32) == 0);
  Row(o, "X25519", [&] { X25519(a, bpub, s1); }, [&] { size_t m = 32; EVP_PKEY_derive(xctx, s2, &m); });

  // Ed25519.
  u8 kp[64], msg[64], sig1[64], sig2[64];
  // Our signing key is 64 bytes, the seed followed by its public key, whereas OpenSSL is given the
  // seed alone.
  memcpy(kp, a, 32);
  Ed25519PublicFromSeed(a, kp + 32);
  memset(msg, 0x42, sizeof msg);
  EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, a, 32);
  EVP_PKEY* edPub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, kp + 32, 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  auto peerSign = [&] {
    size_t m = 64;
    // Signing and verifying share the one context, so each starts with its own init. The digest
    // argument is null because Ed25519 fixes its hash itself.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ed);
    EVP_DigestSign(md, sig2, &m, msg, sizeof msg);
  };
  auto peerVerify = [&] {
    EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, edPub);
    return EVP_DigestVerify(md, sig2, 64, msg, sizeof msg) == 1;
  };
  // Has to come first: it fills sig2, which the next check compares with and which both verify
  // sides read. Ed25519 signatures are deterministic, so the bytes can be compared directly.
  peerSign();
  Check("Ed25519 sign", Ed25519Sign(kp, msg, 64, kEd25519Pure, nullptr, 0, sig1) && memcmp(sig1, sig2, 64) == 0);
  Check("Ed25519 verify", Ed25519Verify(kp + 32, msg, 64, kEd25519Pure, nullptr, 0, sig2) && peerVerify());
  Row(o, "Ed25519 sign", [&] { Ed25519Sign(kp, msg, 64, kEd25519Pure, nullptr, 0, sig1); }, peerSign);
  Row(o, "Ed25519 verify", [&] { Ed25519Verify(kp + 32, msg, 64, kEd25519Pure, nullptr, 0, sig2); },
      [&] { peerVerify(); });

  // NIST curves.
  struct Curve {
    const char* name;
    // The bytes field is the width of one coordinate or scalar. For P-521, 65 bytes hold only 520
    // bits, so it takes 66.
    int nid, bytes;
  };
  const Curve curves[] = {{"P-256", NID_X9_62_prime256v1, 32}, {"P-384", NID_secp384r1, 48}, {"P-521", NID_secp521r1, 66}};
  for (const Curve& c : curves) {
    const int b = c.bytes;
    EC_KEY* key = EC_KEY_new_by_curve_name(c.nid);
    EC_KEY* peer = EC_KEY_new_by_curve_name(c.nid);
    // Both key pairs are made anew at each processor level, so the checks compare the two sides on
    // the same keys rather than against stored answers.
    EC_KEY_generate_key(key);
    EC_KEY_generate_key(peer);
    const EC_GROUP* g = EC_KEY_get0_group(key);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(key), x, y, nullptr);
    auto pub = Bytes(x, b), py = Bytes(y, b);
    // Our public keys are x followed by y, 2 * b bytes with no leading format byte.
    pub.insert(pub.end(), py.begin(), py.end());
    EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(peer), x, y, nullptr);
    auto peerPub = Bytes(x, b), qy = Bytes(y, b);
    peerPub.insert(peerPub.end(), qy.begin(), qy.end());
    auto d = Bytes(EC_KEY_get0_private_key(key), b);
    // P-521 takes a SHA-512 digest right-aligned in 66 bytes; OpenSSL gets the 64 digest bytes.
    const int hashBytes = b == 66 ? 64 : b;
    std::vector<uint8_t> digest(b, 0x5C), ours(2 * b), secret(b), theirs(b);
    // With b = 66 and hashBytes = 64, hash starts at offset 2, just behind these two zero bytes.
    // For the other curves the offset is 0 and both sides read the same bytes.
    if (b == 66) digest[0] = digest[1] = 0;
    const u8* hash = digest.data() + (b - hashBytes);
    ECDSA_SIG* s = ECDSA_do_sign(hash, hashBytes, key);
    const BIGNUM *r, *sv;
    // r and sv point into s and are released with it, so they are not freed separately. The same s
    // is also the peer's input in the verify rows.
    ECDSA_SIG_get0(s, &r, &sv);
    auto sig = Bytes(r, b), sb = Bytes(sv, b);
    sig.insert(sig.end(), sb.begin(), sb.end());
    char label[40];
    if (b == 66) {
      Check("P-521 verify", P521Verify(pub.data(), digest.data(), sig.data()));
      Row(o, "P-521 verify", [&] { P521Verify(pub.data(), digest.data(), sig.data()); },
          [&] { ECDSA_do_verify(hash, hashBytes, s, key); });
    } else {
      bool p256 = b == 32;
      auto ecdh = [&] {
        return p256 ? P256SharedSecret(d.data(), peerPub.data(), secret.data())
                    : P384SharedSecret(d.data(), peerPub.data(), secret.data());
      };
      // With no key derivation function, ECDH_compute_key returns the raw x coordinate and its
      // length. The operands run left to right, so both buffers are filled before they are
      // compared.
      Check(c.name, ecdh() && ECDH_compute_key(theirs.data(), b, EC_KEY_get0_public_key(peer), key, nullptr) == b &&
                        secret == theirs);
      snprintf(label, sizeof label, "%s ECDH", c.name);
      Row(o, label, [&] { ecdh(); },
          [&] { ECDH_compute_key(theirs.data(), b, EC_KEY_get0_public_key(peer), key, nullptr); });
      auto sign = [&] {
        return p256 ? P256Sign(d.data(), digest.data(), ours.data()) : P384Sign(d.data(), digest.data(), ours.data());
      };
      // Takes the signature OpenSSL made above, so both sides of the verify row work on the same r
      // and s.
      auto verify = [&] {
        return p256 ? P256Verify(pub.data(), digest.data(), sig.data()) : P384Verify(pub.data(), digest.data(), sig.data());
      };
      Check(c.name, sign() && verify());
      snprintf(label, sizeof label, "%s sign", c.name);
      // ECDSA_do_sign allocates its result, so the free belongs inside the timed call; otherwise
      // each iteration would leak a signature.
      Row(o, label, [&] { sign(); }, [&] { ECDSA_SIG_free(ECDSA_do_sign(digest.data(), b, key)); });
      snprintf(label, sizeof label, "%s verify", c.name);
      Row(o, label, [&] { verify(); }, [&] { ECDSA_do_verify(digest.data(), b, s, key); });
    }
    ECDSA_SIG_free(s);
    BN_free(x);
    BN_free(y);
    EC_KEY_free(key);
    EC_KEY_free(peer);
  }

  // RSA-2048: OpenSSL signs with its CRT values; our key holds only n and d, and its factors are
  // recovered when it is loaded.
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  RSA_generate_key_ex(rsa, 2048, e, nullptr);
  const BIGNUM *rn, *re, *rd;
  // These pointers belong to rsa, so the values are copied into byte arrays for our keys. The
  // exponent 65537 fits in three bytes, 01 00 01.
  RSA_get0_key(rsa, &rn, &re, &rd);
  auto nb = Bytes(rn, 256), eb = Bytes(re, 3), db = Bytes(rd, 256);
  NRsaKey pub = {{nullptr, nullptr}, {nullptr, nullptr}}, priv = {{nullptr, nullptr}, {nullptr, nullptr}};
  BigNumSetBytes(&pub.n, nb.data(), 256);
  BigNumSetBytes(&pub.exponent, eb.data(), 3);
  // Loading alone is not enough: without recovered factors the sign row would not time the CRT
  // path it describes. Either failure is counted and the run goes on.
  if (!RsaKeyLoadPrivate(&priv, nb.data(), 256, db.data(), 256) || !RsaKeyHasCrt(&priv)) {
    fprintf(stderr, "RSA-2048: the key did not load with its factors\n");
    ++g_failures;
  }
  u8 digest[32], rs1[256], rs2[256];
  unsigned int len = 0;
  Sha256Digest(msg, 64, digest);
  RSA_sign(NID_sha256, digest, 32, rs2, &len, rsa);
  // PKCS#1 v1.5 signing is deterministic, so both signatures must match byte for byte.
  // Verification is given OpenSSL's signature, not our own.
  Check("RSA-2048", RsaPkcs1SignSha256(&priv, msg, 64, rs1) && memcmp(rs1, rs2, 256) == 0 &&
                        RsaPkcs1VerifySha256(&pub, msg, 64, rs2, 256));
  // Our call takes the message and hashes it itself, so the peer hashes inside its lambda too;
  // with a ready digest it would be timed for less work.
  Row(o, "RSA-2048 verify", [&] { RsaPkcs1VerifySha256(&pub, msg, 64, rs2, 256); },
      [&] { Sha256Digest(msg, 64, digest); RSA_verify(NID_sha256, digest, 32, rs2, 256, rsa); });
  Row(o, "RSA-2048 sign", [&] { RsaPkcs1SignSha256(&priv, msg, 64, rs1); },
      [&] { Sha256Digest(msg, 64, digest); RSA_sign(NID_sha256, digest, 32, rs2, &len, rsa); });
  // The TLS client's own signature: the identity's CRT values recovered once, the key loaded with them for
  // each signature.
  NTlsClientIdentity id;
  ClientIdentityInit(&id);
  id.keyType = kClientKeyRsa;
  memcpy(id.rsaModulus, nb.data(), 256);
  id.rsaModulusLength = 256;
  memcpy(id.rsaPublicExponent, eb.data(), 3);
  id.rsaPublicExponentLength = 3;
  memcpy(id.rsaPrivateExponent, db.data(), 256);
  id.rsaPrivateExponentLength = 256;
  i32 identityLength = 0;
  // Preparation must succeed before the first signature. The result overwrites rs1 and is compared
  // with the same rs2, since the identity holds the same modulus and exponents.
  Check("RSA-2048 identity", ClientIdentityPrepareRsa(&id) &&
                                 ClientIdentitySign(&id, 0x0401, msg, 64, rs1, 256, &identityLength) &&
                                 identityLength == 256 && memcmp(rs1, rs2, 256) == 0);
  Row(o, "RSA-2048 sign, TLS client identity", [&] { ClientIdentitySign(&id, 0x0401, msg, 64, rs1, 256, &identityLength); },
      [&] { Sha256Digest(msg, 64, digest); RSA_sign(NID_sha256, digest, 32, rs2, &len, rsa); });
  // Comes after the last row that signs with id.
  ClientIdentityWipe(&id);

  // ML-KEM-768.
  static u8 ek[1184], dk[2400], ct[1088], k1[32], k2[32];
  u8 seed[32], m[32], input[64], kr[64];
  memset(seed, 9, 32);
  memset(m, 3, 32);
  MlKemKeyGen(seed, seed, ek, dk);
  // Encapsulation spelled out from its parts: SHA3-512 over m and the hash of ek gives 64 bytes,
  // the first 32 being the shared key and the last 32 the randomness for KpkeEncrypt. A fixed m
  // makes it repeatable.
  memcpy(input, m, 32);
  Sha3_256(ek, 1184, input + 32);
  Sha3_512(input, 64, kr);
  KpkeEncrypt(ek, m, kr + 32, ct);
  // ML-KEM answers a bad ciphertext with an unrelated key rather than an error, so the comparison
  // with the first half of kr is what proves the round trip.
  Check("ML-KEM-768", MlKemDecaps(dk, ct, k1) && memcmp(k1, kr, 32) == 0);
  Row(o, "ML-KEM-768 keygen", [&] { MlKemKeyGen(seed, seed, ek, dk); }, nullptr);
  // Hashes ek again on every call, so that cost is in the figure; drawing a random m is not.
  Row(o, "ML-KEM-768 encaps", [&] {
    memcpy(input, m, 32);
    Sha3_256(ek, 1184, input + 32);
    Sha3_512(input, 64, kr);
    KpkeEncrypt(ek, m, kr + 32, ct);
  }, nullptr);
  Row(o, "ML-KEM-768 decaps", [&] { MlKemDecaps(dk, ct, k2); }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  printf("What each row times (outputs are compared with OpenSSL's first):\n"
         "  X25519: ours X25519(private key bytes, peer's public bytes) -> shared secret, one call; OpenSSL\n"
         "    EVP_PKEY_derive on a context made once with both keys already parsed.\n"
         "  RSA-2048 sign: ours RsaPkcs1SignSha256 with a key of n and d whose factors were recovered once at\n"
         "    load: SHA-256, CRT with both halves blinded by a fresh random factor (a modular inverse each),\n"
         "    the result checked with e; OpenSSL SHA-256 and RSA_sign with its CRT key: CRT, blinding by a\n"
         "    pair cached in the key and updated by squaring, the result checked with e.\n"
         "  RSA-2048 sign, TLS client identity: ours ClientIdentitySign (PKCS#1 v1.5, SHA-256), the TLS client's\n"
         "    one signer: the key loaded with the identity's CRT values (recovered once) for each signature,\n"
         "    then as above; OpenSSL as above.\n"
         "  RSA-2048 verify: ours RsaPkcs1VerifySha256; OpenSSL SHA-256 and RSA_verify.\n"
         "  ECDSA, ECDH, Ed25519: raw keys on our side, EC_KEY / EVP_PKEY objects made once on OpenSSL's.\n");
  if (HasCpuFeature(kCpuAvx512Ifma) && !getenv("OPENSSL_ia32cap"))
    printf("OpenSSL's RSA runs on AVX-512 IFMA at every level here; OPENSSL_ia32cap=\":~0x210000\" in the\n"
           "environment holds it to its AVX2 code.\n");
  PrintHeader("public-key operations vs OpenSSL 3", "op/s");

  BenchForEachCpuLevel([&](const BenchCpuLevel& level) {
    // Must precede RunRows, or the rows would carry the previous level's name.
    g_level = level.name;
    RunRows(o);
  });
  return g_failures ? 1 : 0;
}
