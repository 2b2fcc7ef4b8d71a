// The client's certificate identity: raw private key material with its key type, the ordering of the
// client chain, the choice of a signature scheme from the server's list, signing, and the TLS 1.3
// Certificate and CertificateVerify messages of the client.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NTypes.h"
#include "crypto/NRsaCrt.h"

enum : i32 {
  kClientKeyNone = 0,
  kClientKeyRsa = 1,
  kClientKeyP256 = 2,
  kClientKeyP384 = 3,
  kClientKeyEd25519 = 4,
};

struct NTlsClientIdentity {
  i32 keyType;
  u8 rsaModulus[512];
  i32 rsaModulusLength;
  u8 rsaPublicExponent[8];
  i32 rsaPublicExponentLength;
  u8 rsaPrivateExponent[512];
  i32 rsaPrivateExponentLength;
  // The key's CRT values (rsaCrtLength bytes; 0 until ClientIdentityPrepareRsa has recovered them): only
  // with them does the identity sign, by CRT, blinded and checked against e.
  u8 rsaCrt[kRsaCrtValuesMaxBytes];
  i32 rsaCrtLength;
  u8 ecPrivate[48];
  u8 ecPublic[96];
  u8 ed25519KeyPair[64];
  u8 ed25519Public[32];
};

void ClientIdentityInit(NTlsClientIdentity* identity);
void ClientIdentityWipe(NTlsClientIdentity* identity);
void ClientIdentityCopy(NTlsClientIdentity* destination, const NTlsClientIdentity* source);
bool LoadClientIdentity(const u8* chain, i32 length, const NTlsClientIdentity* identity, NByteArray* out);
i32 SplitDerChain(const u8* chain, i32 length, const u8** certificates, i32* lengths, i32 capacity);
// Recovers an RSA identity's CRT values once from its n, d and public exponent (65537, then 3, when the
// exponent is not given; it is then filled in). True when they are there; false for another key type, an
// exponent above 32 bits, or a d that does not belong to n with that exponent: such an identity cannot sign.
bool ClientIdentityPrepareRsa(NTlsClientIdentity* identity);
u16 PickSignatureScheme(const NTlsClientIdentity* identity, const u8* schemes, i32 count);
// The one signer of the client's CertificateVerify in TLS 1.3 and 1.2: RSA-PSS (0x0804-0x0806) and
// PKCS#1 v1.5 (0x0401, 0x0501, 0x0601) with a prepared RSA identity, ECDSA P-256 and P-384, Ed25519.
bool ClientIdentitySign(const NTlsClientIdentity* identity, u16 scheme, const u8* data, i32 length, u8* signature,
                        i32 capacity, i32* signatureLength);
i32 BuildClientCertificate13(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                             i32 count, u8* out, i32 capacity);
bool BuildClientAuth13(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                       i32 count, const NTlsClientIdentity* identity, u16 scheme, const u8* hash, i32 hashLength,
                       u8* certificateOut, i32 certificateCapacity, i32* certificateLength, u8* verifyOut,
                       i32 verifyCapacity, i32* verifyLength);
i32 ClientCertVerifyContent(const u8* hash, i32 hashLength, u8* out, i32 capacity);
