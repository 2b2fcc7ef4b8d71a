// fuzz-option: link:crypto
// EC verification and peer-key loading on P-256, P-384 and P-521. The first byte picks the curve and
// whether the key is fuzzed bytes or a real key with fuzzed bytes XORed in; then come the digest and the
// signature. Our key check must agree with OpenSSL's point check, our verdict with ECDSA_do_verify, and
// our ECDH with ECDH_compute_key.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"

namespace {

struct Curve {
  int nid;
  int bytes;
  const NEcCurve* curve;
  EC_KEY* own;       // a fixed key pair: its public key is the mutation base, its private key does ECDH
  u8 ownPub[132];
  u8 ownPriv[66];
};

Curve* Curves() {
  static Curve* curves = [] {
    static Curve c[3] = {{NID_X9_62_prime256v1, 32, &kP256Curve, nullptr, {}, {}},
                         {NID_secp384r1, 48, &kP384Curve, nullptr, {}, {}},
                         {NID_secp521r1, 66, &kP521Curve, nullptr, {}, {}}};
    for (Curve& cc : c) {
      cc.own = EC_KEY_new_by_curve_name(cc.nid);
      EC_KEY_generate_key(cc.own);
      BIGNUM *x = BN_new(), *y = BN_new();
      EC_POINT_get_affine_coordinates(EC_KEY_get0_group(cc.own), EC_KEY_get0_public_key(cc.own), x, y, nullptr);
      BN_bn2binpad(x, cc.ownPub, cc.bytes);
      BN_bn2binpad(y, cc.ownPub + cc.bytes, cc.bytes);
      BN_bn2binpad(EC_KEY_get0_private_key(cc.own), cc.ownPriv, cc.bytes);
      BN_free(x);
      BN_free(y);
    }
    return c;
  }();
  return curves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Curve& c = Curves()[(data[0] & 3) % 3];
  const int b = c.bytes;
  const size_t need = 1 + 2 * b + 2 * b + b;
  if (size < need) return 0;
  u8 key[132], sig[132], digest[66];
  memcpy(key, data + 1, 2 * b);
  if (data[0] & 4) {
    for (int i = 0; i < 2 * b; ++i) key[i] = c.ownPub[i] ^ (data[1 + i] & (data[0] & 8 ? 0x01 : 0x00));
  }
  memcpy(sig, data + 1 + 2 * b, 2 * b);
  memcpy(digest, data + 1 + 4 * b, b);
  // OpenSSL's view of the key.
  const EC_GROUP* g = EC_KEY_get0_group(c.own);
  BIGNUM *x = BN_bin2bn(key, b, nullptr), *y = BN_bin2bn(key + b, b, nullptr);
  EC_POINT* q = EC_POINT_new(g);
  bool theirsKey = EC_POINT_set_affine_coordinates(g, q, x, y, nullptr) == 1;
  u64 qx[kEcMaxLimbs], qy[kEcMaxLimbs];
  bool oursKey = (b != 66 || (key[0] <= 1 && key[66] <= 1)) && EcLoadPublicKey(c.curve, key, qx, qy);
  if (oursKey != theirsKey) abort();
  if (theirsKey) {
    EC_KEY* pub = EC_KEY_new_by_curve_name(c.nid);
    EC_KEY_set_public_key(pub, q);
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(sig, b, nullptr), BN_bin2bn(sig + b, b, nullptr));
    bool theirs = ECDSA_do_verify(digest, b, s, pub) == 1;
    bool ours = b == 32 ? P256Verify(key, digest, sig) : b == 48 ? P384Verify(key, digest, sig) : P521Verify(key, digest, sig);
    if (b == 66 && (sig[0] > 1 || sig[66] > 1)) theirs = false;  // r or s beyond 521 bits are never valid
    if (ours != theirs) abort();
    ECDSA_SIG_free(s);
    EC_KEY_free(pub);
    if (b != 66) {
      u8 secret[48], want[48];
      bool ok = b == 32 ? P256SharedSecret(c.ownPriv, key, secret) : P384SharedSecret(c.ownPriv, key, secret);
      if (!ok || ECDH_compute_key(want, b, q, c.own, nullptr) != b || memcmp(secret, want, b)) abort();
    }
  } else if (b != 66) {
    u8 secret[48];
    bool ok = b == 32 ? P256SharedSecret(c.ownPriv, key, secret) : P384SharedSecret(c.ownPriv, key, secret);
    if (ok) abort();
  }
  EC_POINT_free(q);
  BN_free(x);
  BN_free(y);
  return 0;
}
