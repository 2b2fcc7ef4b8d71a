// Our public-key operations against OpenSSL 3 on random keys and messages.
// test-option: native-only link:crypto
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <string.h>

#include "CryptoHashes.h"
#include "TestBytes.h"
#include "crypto/NBigNum.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NEd25519.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NModInverse.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NRsaPss.h"
#include "crypto/NX25519.h"

namespace {

// Gives the number as big-endian bytes, padded with zeros on the left to len: 5 with len 4 becomes
// 00 00 00 05. The number must fit in len bytes. Fixed widths matter because coordinates and
// signature halves are joined by position below.
std::vector<uint8_t> BnBytes(const BIGNUM* b, int len) {
  std::vector<uint8_t> out(len);
  BN_bn2binpad(b, out.data(), len);
  return out;
}

TEST(PkDifferential, X25519AndEd25519) {
  for (int i = 0; i < 20; ++i) {
    auto a = PseudoRandomBytes(32, 100 + i), b = PseudoRandomBytes(32, 200 + i);
    EVP_PKEY* ka = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, a.data(), 32);
    EVP_PKEY* kb = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, b.data(), 32);
    u8 pub[32], theirs[32], ours[32];
    // OpenSSL reads n as the buffer size and writes back the length used, so it is set again
    // before each such call.
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(kb, theirs, &n);
    X25519PublicKey(b.data(), pub);
    EXPECT_EQ(ToHex(pub, 32), ToHex(theirs, 32));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ka, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, kb);
    n = 32;
    ASSERT_EQ(EVP_PKEY_derive(ctx, theirs, &n), 1);
    // Our side uses a with the public key we computed for b, while OpenSSL used its own copy of
    // that key, so a mismatch in either step would show.
    ASSERT_TRUE(X25519(a.data(), pub, ours));
    EXPECT_EQ(ToHex(ours, 32), ToHex(theirs, 32));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(ka);
    EVP_PKEY_free(kb);

    // Message lengths run from 0 to 19 * 13 = 247 bytes, so the empty message is covered by the
    // first round.
    auto msg = PseudoRandomBytes(i * 13, 300 + i);
    EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, a.data(), 32);
    u8 kp[64], sigOurs[64], sigTheirs[64];
    // The signing key is the 32-byte seed followed by its public key. The public half is taken
    // from OpenSSL, and the seed reuses the bytes of a.
    memcpy(kp, a.data(), 32);
    n = 32;
    EVP_PKEY_get_raw_public_key(ed, kp + 32, &n);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through the
    // one-shot call.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ed);
    n = 64;
    ASSERT_EQ(EVP_DigestSign(md, sigTheirs, &n, msg.data(), msg.size()), 1);
    ASSERT_TRUE(Ed25519Sign(kp, msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, sigOurs));
    // Ed25519 signatures are deterministic, so the two can be compared byte for byte.
    EXPECT_EQ(ToHex(sigOurs, 64), ToHex(sigTheirs, 64));
    EXPECT_TRUE(Ed25519Verify(kp + 32, msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, sigTheirs));
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(ed);
  }
}

// bytes is the width of a coordinate, of a scalar and of each signature half. For P-521 it is 66,
// as 521 bits need 65 full bytes and one more bit.
struct CurveCase {
  int nid;
  int bytes;
  const char* hash;
};

// Takes pub as x || y and sig as r || s, each half bytes wide. The P-256 and P-384 calls are given
// the digest length, but the P-521 call takes a fixed 66-byte digest, so a shorter one is
// right-aligned: SHA-512's 64 bytes get two zero bytes in front. The digest must not exceed 66
// bytes.
bool OurVerify(int bytes, const u8* pub, const std::vector<uint8_t>& digest, const u8* sig) {
  if (bytes == 32) return P256VerifyCore(pub, digest.data(), static_cast<i32>(digest.size()), sig);
  if (bytes == 48) return P384VerifyCore(pub, digest.data(), static_cast<i32>(digest.size()), sig);
  std::vector<uint8_t> d(66, 0);
  memcpy(d.data() + 66 - digest.size(), digest.data(), digest.size());
  return P521Verify(pub, d.data(), sig);
}

TEST(PkDifferential, NistCurves) {
  const CurveCase curves[] = {{NID_X9_62_prime256v1, 32, "SHA256"}, {NID_secp384r1, 48, "SHA384"},
                              {NID_secp521r1, 66, "SHA512"}};
  for (const CurveCase& cc : curves) {
    const int b = cc.bytes;
    for (int i = 0; i < 8; ++i) {
      EC_KEY* key = EC_KEY_new_by_curve_name(cc.nid);
      EC_KEY* peer = EC_KEY_new_by_curve_name(cc.nid);
      ASSERT_EQ(EC_KEY_generate_key(key), 1);
      ASSERT_EQ(EC_KEY_generate_key(peer), 1);
      const EC_GROUP* g = EC_KEY_get0_group(key);
      BIGNUM *x = BN_new(), *y = BN_new();
      EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(key), x, y, nullptr);
      // Padding to b bytes keeps y at offset b even when a coordinate has leading zero bytes.
      // There is no 04 prefix in this form.
      auto pub = BnBytes(x, b), py = BnBytes(y, b);
      pub.insert(pub.end(), py.begin(), py.end());
      // x and y are reused for the peer, which works because the first key's coordinates have
      // already been copied into pub.
      EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(peer), x, y, nullptr);
      auto peerPub = BnBytes(x, b), qy = BnBytes(y, b);
      peerPub.insert(peerPub.end(), qy.begin(), qy.end());
      auto d = BnBytes(EC_KEY_get0_private_key(key), b);
      auto msg = PseudoRandomBytes(50 + i, 400 + i);
      auto digest = ShaDigest(cc.hash, msg);
      // OpenSSL's signature verifies with us; a changed digest does not.
      ECDSA_SIG* theirs = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key);
      const BIGNUM *r, *s;
      // r and s still belong to theirs, so they are copied into sig before it is freed.
      ECDSA_SIG_get0(theirs, &r, &s);
      auto sig = BnBytes(r, b), sb = BnBytes(s, b);
      sig.insert(sig.end(), sb.begin(), sb.end());
      EXPECT_TRUE(OurVerify(b, pub.data(), digest, sig.data()));
      auto other = digest;
      other[0] ^= 1;
      EXPECT_FALSE(OurVerify(b, pub.data(), other, sig.data()));
      // DER both ways.
      u8* der = nullptr;
      // With der null, OpenSSL allocates the buffer and it must be released with OPENSSL_free.
      int derLen = i2d_ECDSA_SIG(theirs, &der);
      // 141 bytes hold the largest layout at 66-byte halves: a 3-byte sequence header plus two
      // integers of 2 header bytes, 1 sign byte and 66 value bytes, so 3 + 2 * 69.
      std::vector<uint8_t> back(2 * b), mineDer(141);
      ASSERT_TRUE(EcdsaSigFromDer(der, derLen, back.data(), back.data() + b, b));
      EXPECT_EQ(back, sig);
      i32 n = EcdsaSigToDer(sig.data(), sig.data() + b, b, mineDer.data());
      // DER allows one encoding per signature, so the bytes must be equal. This also checks the
      // stripping of leading zeros and the added zero before a set top bit.
      EXPECT_EQ(ToHex(mineDer.data(), n), ToHex(der, derLen));
      OPENSSL_free(der);
      ECDSA_SIG_free(theirs);
      // Key derivation, signing and key agreement run for P-256 and P-384; P-521 is covered by
      // verification and DER alone.
      if (b != 66) {
        std::vector<uint8_t> ours(2 * b), derived(2 * b), secret(b), theirSecret(b);
        ASSERT_TRUE(b == 32 ? P256PublicKey(d.data(), derived.data()) : P384PublicKey(d.data(), derived.data()));
        EXPECT_EQ(derived, pub);
        ASSERT_TRUE(b == 32 ? P256SignCore(d.data(), digest.data(), static_cast<i32>(digest.size()), 0, ours.data())
                            : P384SignCore(d.data(), digest.data(), static_cast<i32>(digest.size()), 0, ours.data()));
        ECDSA_SIG* mine = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes over both numbers, so freeing mine frees them too.
        ECDSA_SIG_set0(mine, BN_bin2bn(ours.data(), b, nullptr), BN_bin2bn(ours.data() + b, b, nullptr));
        // OpenSSL picks a random nonce for its own signature, so ours cannot be compared with it
        // and is verified instead.
        EXPECT_EQ(ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), mine, key), 1);
        ECDSA_SIG_free(mine);
        ASSERT_TRUE(b == 32 ? P256SharedSecret(d.data(), peerPub.data(), secret.data())
                            : P384SharedSecret(d.data(), peerPub.data(), secret.data()));
        // With no derivation function given, OpenSSL returns the raw x coordinate, which is what
        // our shared secret has to match.
        ASSERT_EQ(ECDH_compute_key(theirSecret.data(), b, EC_KEY_get0_public_key(peer), key, nullptr), b);
        EXPECT_EQ(secret, theirSecret);
      }
      BN_free(x);
      BN_free(y);
      EC_KEY_free(key);
      EC_KEY_free(peer);
    }
  }
}

// P-256 scalars where the windowed multiplications turn: small ones, around (n - 1) / 2 where the scalar
// is folded to n - k, around 2^255, near n, and repeated nibbles that make every comb digit the same.
TEST(PkDifferential, P256ScalarEdges) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *n = BN_new(), *k = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_order(g, n, ctx);
  EC_KEY* peer = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_generate_key(peer), 1);
  EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(peer), x, y, ctx);
  auto peerPub = BnBytes(x, 32), py = BnBytes(y, 32);
  peerPub.insert(peerPub.end(), py.begin(), py.end());
  std::vector<BIGNUM*> scalars;
  // plusN selects a base rather than acting as a flag: 0 takes the hex value as it is, 1 adds (n -
  // 1) / 2 and 2 adds n. The hex may be negative, so "-1" with 2 gives n - 1 and "-10" gives n -
  // 16. The new number is owned by scalars and freed at the end of its round in the loop below.
  auto add = [&](const char* hex, int plusN) {
    BIGNUM* v = nullptr;
    BN_hex2bn(&v, hex);
    if (plusN) {
      BIGNUM* t = BN_dup(n);
      // n is odd, so shifting right by one drops the low bit and gives exactly (n - 1) / 2.
      BN_rshift1(t, t);  // (n - 1) / 2
      if (plusN == 2) BN_copy(t, n);
      BN_add(v, v, t);
      BN_free(t);
    }
    scalars.push_back(v);
  };
  for (const char* h : {"1", "2", "3", "F", "10", "11", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                        "8000000000000000000000000000000000000000000000000000000000000000",
                        "8000000000000000000000000000000000000000000000000000000000000001",
                        "8888888888888888888888888888888888888888888888888888888888888888",
                        "7777777777777777777777777777777777777777777777777777777777777777"})
    add(h, 0);
  // These give (n - 1) / 2 - 1 up to (n - 1) / 2 + 2, so both sides of the folding point are
  // tried.
  for (const char* h : {"-1", "0", "1", "2"}) add(h, 1);  // around (n - 1) / 2
  for (const char* h : {"-1", "-2", "-10", "-11"}) add(h, 2);  // near n
  // All the scalars lie between 1 and n - 1, so each is a valid private key and all three of our
  // calls must succeed.
  for (BIGNUM* v : scalars) {
    auto d = BnBytes(v, 32);
    EC_POINT* point = EC_POINT_new(g);
    // The scalar is passed in the generator's place, giving v * G, the expected public key.
    EC_POINT_mul(g, point, v, nullptr, nullptr, ctx);
    EC_POINT_get_affine_coordinates(g, point, x, y, ctx);
    auto want = BnBytes(x, 32), wy = BnBytes(y, 32);
    want.insert(want.end(), wy.begin(), wy.end());
    std::vector<uint8_t> pub(64), secret(32), sig(64), digest(32, 0xA5);
    ASSERT_TRUE(P256PublicKey(d.data(), pub.data())) << BN_bn2hex(v);
    EXPECT_EQ(ToHex(pub), ToHex(want));
    // Here the generator's scalar is null and v multiplies the peer's point instead, and the x
    // coordinate of the result is the shared secret.
    EC_POINT_mul(g, point, nullptr, EC_KEY_get0_public_key(peer), v, ctx);
    EC_POINT_get_affine_coordinates(g, point, x, y, ctx);
    ASSERT_TRUE(P256SharedSecret(d.data(), peerPub.data(), secret.data()));
    EXPECT_EQ(ToHex(secret), ToHex(BnBytes(x, 32))) << BN_bn2hex(v);
    ASSERT_TRUE(P256Sign(d.data(), digest.data(), sig.data()));
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    // point was overwritten by the shared point above, so the public key is computed again before
    // it is put into key. Without this, OpenSSL would verify against the wrong key.
    EC_POINT_mul(g, point, v, nullptr, nullptr, ctx);
    EC_KEY_set_public_key(key, point);
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
    EXPECT_EQ(ECDSA_do_verify(digest.data(), 32, es, key), 1) << BN_bn2hex(v);
    // Our own verifier must accept the signature too, with the public key we derived.
    EXPECT_TRUE(P256Verify(pub.data(), digest.data(), sig.data()));
    ECDSA_SIG_free(es);
    EC_KEY_free(key);
    EC_POINT_free(point);
    BN_free(v);
  }
  EC_KEY_free(peer);
  BN_free(n);
  BN_free(k);
  BN_free(x);
  BN_free(y);
  BN_CTX_free(ctx);
  EC_GROUP_free(g);
}

// A signature whose R has x in [n, p), so that r = x - n: built backwards from chosen u1, u2 and R
// (Q = u2^-1 (R - u1 G), s = r / u2, e = u1 s). Verification must compare x modulo n.
TEST(PkDifferential, P256VerifiesWhenXExceedsTheOrder) {
  // The gap between n and p is at most about 2^129 out of 2^256, so random signatures would
  // practically never reach this case and it has to be constructed.
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *n = BN_new(), *xr = BN_new(), *u1 = BN_new(), *u2 = BN_new(), *inv = BN_new(), *r = BN_new(),
         *sv = BN_new(), *e = BN_new(), *qx = BN_new(), *qy = BN_new();
  EC_GROUP_get_order(g, n, ctx);
  EC_POINT *R = EC_POINT_new(g), *T = EC_POINT_new(g), *Q = EC_POINT_new(g);
  // The search starts at x = n and moves up by one until x belongs to a curve point. About half of
  // all x values do, so it ends after a few steps, far below p.
  BN_copy(xr, n);
  while (EC_POINT_set_compressed_coordinates(g, R, xr, 0, ctx) != 1) BN_add_word(xr, 1);
  // u1 starts with 0x12 and is already below n, so it needs no reduction.
  BN_hex2bn(&u1, "1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF");
  BN_hex2bn(&u2, "FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321");
  BN_mod(u2, u2, n, ctx);
  EC_POINT_mul(g, T, u1, nullptr, nullptr, ctx);
  EC_POINT_invert(g, T, ctx);
  EC_POINT_add(g, T, R, T, ctx);  // R - u1 G
  BN_mod_inverse(inv, u2, n, ctx);
  // Q = u2^-1 * (R - u1 G) makes u1 G + u2 Q come out as R, which is the sum a verifier computes.
  EC_POINT_mul(g, Q, nullptr, T, inv, ctx);
  BN_sub(r, xr, n);
  // With s = r / u2 and e = u1 * s, the verifier gets e / s = u1 and r / s = u2 back. It then
  // reaches R, whose x is r + n, and comparing that x with r directly would reject a valid
  // signature.
  BN_mod_mul(sv, r, inv, n, ctx);
  BN_mod_mul(e, u1, sv, n, ctx);
  EC_POINT_get_affine_coordinates(g, Q, qx, qy, ctx);
  auto pub = BnBytes(qx, 32), py = BnBytes(qy, 32);
  pub.insert(pub.end(), py.begin(), py.end());
  // e is below n and fills 32 bytes, so it can stand in for a SHA-256 digest without any
  // truncation.
  auto digest = BnBytes(e, 32), sig = BnBytes(r, 32), sb = BnBytes(sv, 32);
  sig.insert(sig.end(), sb.begin(), sb.end());
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_set_public_key(key, Q);
  ECDSA_SIG* es = ECDSA_SIG_new();
  // Duplicates are handed over because the signature object frees its numbers, while r and sv are
  // freed separately at the end.
  ECDSA_SIG_set0(es, BN_dup(r), BN_dup(sv));
  // OpenSSL must accept first, which proves the construction before our verifier is judged by it.
  ASSERT_EQ(ECDSA_do_verify(digest.data(), 32, es, key), 1);
  EXPECT_TRUE(P256Verify(pub.data(), digest.data(), sig.data()));
  // Changing e changes u1, so the recomputed point is no longer R.
  digest[31] ^= 1;
  EXPECT_FALSE(P256Verify(pub.data(), digest.data(), sig.data()));
  ECDSA_SIG_free(es);
  EC_KEY_free(key);
  EC_POINT_free(R);
  EC_POINT_free(T);
  EC_POINT_free(Q);
  for (BIGNUM* b : {n, xr, u1, u2, inv, r, sv, e, qx, qy}) BN_free(b);
  BN_CTX_free(ctx);
  EC_GROUP_free(g);
}

TEST(PkDifferential, Rsa) {
  for (int bits : {1024, 2048}) {
    for (unsigned long e : {3ul, 17ul, 65537ul}) {
      RSA* rsa = RSA_new();
      BIGNUM* eb = BN_new();
      BN_set_word(eb, e);
      ASSERT_EQ(RSA_generate_key_ex(rsa, bits, eb, nullptr), 1);
      // These pointers are borrowed from rsa and go away with RSA_free, so they are copied into
      // byte arrays below.
      const BIGNUM *n, *pe, *d;
      RSA_get0_key(rsa, &n, &pe, &d);
      // k is the modulus length in bytes, 128 or 256, and also the length of every signature here.
      int k = BN_num_bytes(n);
      // d is padded to k bytes, while the public exponent keeps its shortest form: one byte for 3
      // and 17, three for 65537.
      auto nb = BnBytes(n, k), ebytes = BnBytes(pe, BN_num_bytes(pe)), db = BnBytes(d, k);
      NRsaKey pub = {{nullptr, nullptr}, {nullptr, nullptr}}, priv = {{nullptr, nullptr}, {nullptr, nullptr}};
      BigNumSetBytes(&pub.n, nb.data(), k);
      BigNumSetBytes(&pub.exponent, ebytes.data(), static_cast<i32>(ebytes.size()));
      BigNumSetBytes(&priv.n, nb.data(), k);
      BigNumSetBytes(&priv.exponent, db.data(), k);
      auto msg = PseudoRandomBytes(77, bits + e);
      auto digest = ShaDigest("SHA256", msg);
      std::vector<uint8_t> ours(k), theirs(k);
      unsigned int len = 0;
      // OpenSSL is given the finished digest, whereas our functions take the message and hash it
      // themselves.
      ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, theirs.data(), &len, rsa), 1);
      ASSERT_TRUE(RsaPkcs1SignSha256(&priv, msg.data(), 77, ours.data()));
      // PKCS #1 v1.5 padding has no random part, so the signatures must be identical.
      EXPECT_EQ(ToHex(ours), ToHex(theirs));
      // Loaded with its factors recovered (e 3 and 65537; 17 is not tried and signs with d): the same
      // signature, and PSS signatures that OpenSSL accepts.
      NRsaKey crt = {{nullptr, nullptr}, {nullptr, nullptr}};
      ASSERT_TRUE(RsaKeyLoadPrivate(&crt, nb.data(), k, db.data(), k));
      EXPECT_EQ(RsaKeyHasCrt(&crt), e != 17);
      // Cleared because ours already holds the right signature from the key without factors, which
      // would hide a call that wrote nothing.
      std::fill(ours.begin(), ours.end(), 0);
      ASSERT_TRUE(RsaPkcs1SignSha256(&crt, msg.data(), 77, ours.data()));
      EXPECT_EQ(ToHex(ours), ToHex(theirs));
      // PSS uses a fresh random salt, so signatures cannot be compared with a fixed value. Several
      // are made, opened with the raw public operation and checked by OpenSSL with a 32-byte salt.
      for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> pssSig(k), recovered(k);
        ASSERT_TRUE(RsaPssSignSha256(&crt, msg.data(), 77, pssSig.data(), kPssSaltHashLength));
        ASSERT_EQ(RSA_public_decrypt(k, pssSig.data(), recovered.data(), rsa, RSA_NO_PADDING), k);
        EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(rsa, digest.data(), EVP_sha256(), EVP_sha256(), recovered.data(), 32), 1);
      }
      BigNumFree(&crt.n);
      BigNumFree(&crt.exponent);
      EXPECT_TRUE(RsaPkcs1VerifySha256(&pub, msg.data(), 77, theirs.data(), k));
      // PSS: ours verified by OpenSSL, OpenSSL's by us.
      std::vector<uint8_t> em(k), sig(k), plain(k);
      // The same PSS check for the key that has just n and d, so the path without factors is
      // covered as well.
      ASSERT_TRUE(RsaPssSignSha256(&priv, msg.data(), 77, ours.data(), kPssSaltHashLength));
      ASSERT_EQ(RSA_public_decrypt(k, ours.data(), plain.data(), rsa, RSA_NO_PADDING), k);
      EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(rsa, digest.data(), EVP_sha256(), EVP_sha256(), plain.data(), 32), 1);
      // OpenSSL's PSS signature is made in two steps, first the padding into em and then the raw
      // private operation on it.
      ASSERT_EQ(RSA_padding_add_PKCS1_PSS_mgf1(rsa, em.data(), digest.data(), EVP_sha256(), EVP_sha256(), 32), 1);
      ASSERT_EQ(RSA_private_encrypt(k, em.data(), sig.data(), rsa, RSA_NO_PADDING), k);
      EXPECT_TRUE(RsaPssVerifySha256(&pub, msg.data(), 77, sig.data(), k, 32));
      // Here the salt length is not given and must be found from the padding itself.
      EXPECT_TRUE(RsaPssVerifySha256(&pub, msg.data(), 77, sig.data(), k, kPssSaltAuto));
      // Exponentiation against BN_mod_exp on a random base and exponent.
      auto base = PseudoRandomBytes(k + 9, bits * 3 + e), ex = PseudoRandomBytes(k / 2, bits * 5 + e);
      // The base is 9 bytes longer than the modulus, 137 against 128 for 1024 bits, so it must be
      // reduced before or during the exponentiation. The exponent is half the modulus length.
      BIGNUM *bb = BN_bin2bn(base.data(), k + 9, nullptr), *xb = BN_bin2bn(ex.data(), k / 2, nullptr), *rb = BN_new();
      BN_CTX* bctx = BN_CTX_new();
      BN_mod_exp(rb, bb, xb, n, bctx);
      auto want = BnBytes(rb, k);
      std::vector<uint8_t> got(k);
      ASSERT_TRUE(RsaModExpPrivate(base.data(), k + 9, ex.data(), k / 2, nb.data(), k, got.data()));
      EXPECT_EQ(got, want);
      // The public variant must give the same result as the private one for the same inputs, even
      // with an exponent this long.
      ASSERT_TRUE(RsaModExpPublic(base.data(), k + 9, ex.data(), k / 2, nb.data(), k, got.data()));
      EXPECT_EQ(got, want);
      BN_CTX_free(bctx);
      BN_free(bb);
      BN_free(xb);
      BN_free(rb);
      BigNumFree(&pub.n);
      BigNumFree(&pub.exponent);
      BigNumFree(&priv.n);
      BigNumFree(&priv.exponent);
      BN_free(eb);
      RSA_free(rsa);
    }
  }
}

// Inverse and gcd by divsteps against OpenSSL over 1 to 64 limbs: random values, 0, 1, m - 1, values
// sharing a factor with m, small moduli and moduli of every top-limb size.
TEST(PkDifferential, ModularInverseAndGcd) {
  BN_CTX* ctx = BN_CTX_new();
  // Turns a number into n 64-bit limbs, least significant limb first. The bytes come out
  // big-endian, so byte j of limb i is at 8n - 1 - 8i - j: with n = 2, limb 0 starts from byte 15
  // and the top byte of limb 1 is byte 0.
  auto toLimbs = [](const BIGNUM* x, int n) {
    std::vector<uint8_t> bytes = BnBytes(x, 8 * n);
    std::vector<u64> limbs(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < 8; ++j) limbs[i] |= static_cast<u64>(bytes[8 * n - 1 - 8 * i - j]) << (8 * j);
    return limbs;
  };
  for (int n : {1, 2, 4, 5, 16, 17, 32, 64}) {
    for (int it = 0; it < 40; ++it) {
      BIGNUM *m = BN_new(), *a = BN_new(), *g = BN_new(), *f = BN_new();
      // Takes 0 to 56 bits off the full width, so the requested size still reaches into the top
      // limb: one limb gives 64, 57 and so on down to 8 bits.
      int bits = 64 * n - (it % 9) * 7;
      if (bits < 2) bits = 2;
      // The modulus is forced odd. The top bit is left free, so the value may be shorter than
      // bits.
      BN_rand(m, bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD);
      // Everything is 0 modulo 1, so that modulus is replaced by 3.
      if (BN_is_one(m)) BN_set_word(m, 3);
      switch (it % 6) {
        case 0: BN_zero(a); break;
        case 1: BN_one(a); break;
        // m - 1 is its own inverse, because (m - 1)^2 leaves 1 modulo m.
        case 2: BN_sub(a, m, BN_value_one()); break;
        case 3:  // a shares the factor f with m = f * rest
          // it is 3, 9 and so on up to 39 here, so f is an odd number from 9 to 81. It fits in 7
          // bits, so multiplying a modulus 8 bits shorter by it stays within n limbs, and m stays
          // odd.
          BN_set_word(f, 3 + 2 * (it % 50));
          BN_rand(m, bits - 8 > 2 ? bits - 8 : 2, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD);
          BN_mul(m, m, f, ctx);
          BN_rand_range(a, m);
          BN_mul(a, a, f, ctx);
          // f divides m, so reducing a * f modulo m leaves a multiple of f and the gcd is at least
          // f.
          BN_mod(a, a, m, ctx);
          break;
        default: BN_rand_range(a, m); break;
      }
      auto ml = toLimbs(m, n), al = toLimbs(a, n);
      std::vector<u64> out(n);
      BN_gcd(g, a, m, ctx);
      ModGcd(out.data(), al.data(), ml.data(), n);
      // The gcd of 0 and m is m, and the expected value for a = 0 is taken from m directly.
      EXPECT_EQ(out, toLimbs(BN_is_zero(a) ? m : g, n)) << n << " " << it;
      ModInverse(out.data(), al.data(), ml.data(), n);
      // An inverse exists just when the gcd is 1. In the other cases ModInverse is still run, but
      // its output is not compared.
      if (BN_is_one(g)) {
        // Passing null makes OpenSSL allocate the result, so it is freed separately.
        BIGNUM* inv = BN_mod_inverse(nullptr, a, m, ctx);
        EXPECT_EQ(out, toLimbs(inv, n)) << n << " " << it;
        BN_free(inv);
      }
      BN_free(m);
      BN_free(a);
      BN_free(g);
      BN_free(f);
    }
  }
  BN_CTX_free(ctx);
}

}  // namespace
