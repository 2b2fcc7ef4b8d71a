// Does a server certificate name the host the client meant to reach? Only subjectAltName counts:
// dNSName entries (with a single whole leftmost-label wildcard) and iPAddress entries for literals.
// There is no common-name fallback and no folding beyond ASCII letters.
#pragma once
#include "NClasses/NTypes.h"

bool VerifyHostname(const u8* cert, i32 length, const char* host, i32 hostLength);
// Content of the GeneralNames SEQUENCE of the first subjectAltName extension (may be empty).
bool CertFindSubjectAltName(const u8* cert, i32 length, const u8** out, i32* outLength);
bool HostParseIPv4(const char* text, i32 length, u8* out4);
bool HostParseIPv6(const char* text, i32 length, u8* out16);
