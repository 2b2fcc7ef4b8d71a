// A stapled OCSP response (RFC 6960) about the server's certificate: authentic, current and about this
// certificate, and what it says. The response is read with its own, more lenient header reader; the
// certificates involved are read strictly.
#pragma once
#include "NClasses/NTypes.h"

enum {
  OcspStatusGood = 0,
  OcspStatusRevoked = 1,
  OcspStatusUnknown = 2,
};

// Why a response was refused (0 when it was not).
enum {
  OcspDetailOk = 0,
  OcspDetailMalformed = 1,      // structure, arguments, critical extension, unreadable certificate field
  OcspDetailNotSuccessful = 2,  // responseStatus other than successful
  OcspDetailNoMatch = 3,        // no SingleResponse about the certificate
  OcspDetailNotCurrent = 4,     // outside thisUpdate .. nextUpdate (or 7 days without nextUpdate)
  OcspDetailNotAuthorised = 5,  // not signed by the issuer or a responder it delegated to
};

// A response without nextUpdate is taken as current for this long after its thisUpdate.
constexpr i32 kOcspMaxAgeWithoutNextUpdate = 7 * 86400;

// True when a SingleResponse about cert is current at now14 (YYYYMMDDHHMMSS, UTC) and signed by the
// issuer or by a responder the issuer certified; statusOut then holds an OcspStatus. statusOut is -1 and
// detailOut (may be null) OcspDetailMalformed until then. The issuer must be the certificate's real
// issuer: its subject names the certificate's issuer and its key verifies the certificate's signature.
bool OcspVerifyResponse(const u8* resp, i32 respLen, const u8* cert, i32 certLen, const u8* issuer, i32 issuerLen,
                        const u8* now14, i32* statusOut, i32* detailOut);
// The CertID digest of data with the hash named by oid (SHA-1, SHA-256, SHA-384, SHA-512) into out (room
// for 64 bytes); its length, or 0 for any other hash.
i32 OcspCertIdHash(const u8* oid, i32 oidLen, const u8* data, i32 dataLen, u8* out);
// Whether a responderID (tag 0xA1 byName or 0xA2 byKey, with its contents) names cert.
bool OcspResponderMatches(u8 tag, const u8* content, i32 contentLen, const u8* cert, i32 certLen);
