// Does a server certificate name the host the client meant to reach? Only subjectAltName counts:
// dNSName entries (with a single whole leftmost-label wildcard) for names, iPAddress entries alone for
// address literals. A host that resolvers could read as some other address (a short or hexadecimal form,
// a part with a leading zero that octal makes another number) matches nothing. There is no common-name
// fallback and no folding beyond ASCII letters.
#pragma once
#include "NClasses/NTypes.h"

bool VerifyHostname(const u8* cert, i32 length, const char* host, i32 hostLength);
// Content of the GeneralNames SEQUENCE of the subjectAltName extension (may be empty); false when there
// is none or the certificate's extensions do not read (one of them twice included).
bool CertFindSubjectAltName(const u8* cert, i32 length, const u8** out, i32* outLength);
// Whether a dNSName is a host name in the preferred name syntax: labels of letters, digits and hyphens,
// none empty, one final dot allowed (an absolute name). With wildcardAllowed a leading '*' is taken in
// the one form the matcher honours: a whole leftmost label with at least two labels after it.
bool DnsNameWellFormed(const u8* name, i32 length, bool wildcardAllowed);
// Two byte ranges of n bytes equal with ASCII letters folded: how DNS names compare here.
bool NamesEqualFolded(const u8* a, const u8* b, i32 n);
bool HostParseIPv4(const char* text, i32 length, u8* out4);
bool HostParseIPv6(const char* text, i32 length, u8* out16);
