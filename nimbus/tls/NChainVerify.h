// Whether a server's certificate chain may be trusted: validity periods against the current time, the
// whole chain against one trust anchor or a raw Ed25519 key, and the operating system's own check.
// Chains are parallel arrays of DER certificates and their lengths, leaf first, each further
// certificate the issuer of the one before it. Times are 14 ASCII digits YYYYMMDDHHMMSS in UTC, compared
// byte-wise. Every check answers a plain yes or no; nothing is allocated here.
#pragma once
#include "NCertParse.h"

constexpr i32 kCertTimeCapacity = 24;  // raw notBefore/notAfter bytes a validity check reads

// Copies the raw contents of notBefore and notAfter; the two flags (GeneralizedTime or UTCTime) may be
// null. False when a time is longer than its capacity or the structure breaks.
bool CertGetValidity(const u8* cert, i32 certLen, u8* notBeforeBuf, i32 notBeforeCap, i32* notBeforeLenOut,
                     u8* notAfterBuf, i32 notAfterCap, i32* notAfterLenOut, bool* notBeforeIsGeneralizedOut,
                     bool* notAfterIsGeneralizedOut);
// One raw time, with or without its final Z, as 14 digits; UTCTime years below 50 are 20YY. Offsets,
// fractions and times without seconds are refused. out14 is meaningful only after success.
bool NormalizeCertTime(const u8* src, i32 srcLen, bool isGeneralized, u8* out14);
// notBefore <= now14 <= notAfter.
bool CheckCertValidity(const u8* cert, i32 certLen, const u8* now14);

// SHA-256 of the issuer Name element, the digest an anchor's subjectHash is compared with; false when the
// issuer does not read as a non-empty Name.
bool CertIssuerHash(const u8* cert, i32 certLen, u8* out32);

// Everything VerifyChain checks except the host name: validity, the leaf's usage, every link's names,
// CA constraints and signature, then the anchor's subject digest and key, the name constraints of every
// CA on the names below it, and the anchor's own certificate when there is one (anchorCert, the
// certificate the anchor was read from; null for a bare key): its validity, its critical extensions,
// that it is a CA allowed to sign at that depth, and its name constraints.
bool VerifyChainToAnchor(const u8* const* certs, const i32* lens, i32 count, const NCertKey* anchor,
                         const u8* anchorCert, i32 anchorCertLen, const u8* now14);
// The whole chain against one anchor for the host name.
bool VerifyChain(const u8* const* certs, const i32* lens, i32 count, const NCertKey* anchor, const u8* anchorCert,
                 i32 anchorCertLen, const char* host, i32 hostLen, const u8* now14);
// The whole chain, Ed25519 at every link, against a raw Ed25519 key; no name is compared with the key.
// The name constraints of the chain's CAs hold here too.
bool VerifyEd25519Chain(const u8* const* certs, const i32* lens, i32 count, const u8* rawKey32, const char* host,
                        i32 hostLen, const u8* now14);

// The operating system's verdict on the chain for the host: 1 trusted for serverAuth and that name, 0 not.
// Negative where the platform has no system check: callers then use the process trust store.
i32 VerifyServerCertChain(const u8* const* certs, const i32* lens, i32 count, const char* hostUtf8);
