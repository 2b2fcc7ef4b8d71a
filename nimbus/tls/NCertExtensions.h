// Whether a certificate may stand where a chain puts it, from its basicConstraints, keyUsage,
// extendedKeyUsage and (for a CA) the form of its nameConstraints, critical or not. Both checks refuse a
// critical extension they do not know, and a nameConstraints extension that stands in a certificate that
// is no CA, and read the extensions under the strict DER rules of NDer.h. Every reader here refuses
// a certificate that carries one extension twice.
#pragma once
#include "NClasses/NTypes.h"

// The server's own certificate; chainLength counts the certificates of the chain, leaf included.
bool CheckLeafUsage(const u8* cert, i32 length, i32 chainLength);
// A certificate above the leaf: depth is the number of certificates between it and the leaf (0 for the
// leaf's issuer); purpose is the last arc of the id-kp extended key usage wanted (1 for serverAuth).
bool CheckCaConstraints(const u8* cert, i32 length, i32 depth, i32 purpose);

// Readers for certificates outside a chain walk (an OCSP responder's): whether extKeyUsage lists the
// purpose OID; whether keyUsage has every bit of requiredBits in its first octet (allowAbsent when there
// is no keyUsage); whether the certificate is malformed or carries a critical extension this code does
// not know.
bool CertHasExtKeyUsage(const u8* cert, i32 certLen, const u8* purposeOid, i32 purposeOidLen);
bool CertKeyUsageAllows(const u8* cert, i32 certLen, u8 requiredBits, bool allowAbsent);
bool CertHasUnknownCriticalExt(const u8* cert, i32 certLen);

// More extensions than any real certificate carries; past it a certificate is refused, which bounds the
// work of finding a repeated one.
constexpr i32 kCertMaxExtensions = 128;

// The value (the OCTET STRING's content) of the extension whose OID content is oid: 1 found, 0 absent,
// -1 when the extensions do not read, one appears twice, or there are more than kCertMaxExtensions.
i32 CertFindExtension(const u8* cert, i32 certLen, const u8* oid, i32 oidLen, const u8** value, i32* valueLen);
