// ML-KEM-768 (FIPS 203) in the form a TLS client needs: key generation from the seeds d and z and
// decapsulation with implicit rejection; and the X25519MLKEM768 hybrid key share on top of it.
#pragma once
#include "NClasses/NTypes.h"

static const i32 kMlKemEkBytes = 1184;
static const i32 kMlKemDkBytes = 2400;
static const i32 kMlKemCiphertextBytes = 1088;
static const i32 kHybridClientShareBytes = 1216;
static const i32 kHybridServerShareBytes = 1120;

// d, z: 32 bytes each. False when a pointer is null (valid outputs zeroed) or ekOut overlaps dkOut
// (nothing written).
bool MlKemKeyGen(const u8 d[32], const u8 z[32], u8 ekOut[1184], u8 dkOut[2400]);
// True with the shared secret, or with the implicit-rejection secret for a ciphertext that does not
// re-encrypt; false (secret zeroed) for a decapsulation key whose embedded ek or H(ek) is invalid.
bool MlKemDecaps(const u8 dk[2400], const u8 ciphertext[1088], u8 secretOut[32]);

// Client share: ek then the X25519 public key (1216 bytes); dkOut is kept until the server answers.
bool HybridKeyShareGenerate(const u8 x25519Private[32], const u8 d[32], const u8 z[32], u8 shareOut[1216],
                            u8 dkOut[2400]);
// Server share: ciphertext then the server's X25519 public key (1120 bytes). The secret is the ML-KEM
// secret then the X25519 secret (64 bytes).
bool HybridSharedSecret(const u8 serverShare[1120], const u8 x25519Private[32], const u8 dk[2400], u8 secretOut[64]);
