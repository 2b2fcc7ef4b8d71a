// Whether a certificate may stand where a chain puts it, from its basicConstraints, keyUsage and
// extendedKeyUsage. Both checks refuse a critical extension they do not know and read the extensions
// under the strict DER rules of NDer.h.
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
