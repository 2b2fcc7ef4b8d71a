// Internationalised host names to their ASCII form: each non-ASCII label becomes "xn--" and its
// Punycode encoding. No mapping is done first (no case folding or normalisation).
#pragma once
#include "NClasses/NString.h"

// Strict UTF-8: bytes used (1 to 4), or -1 for a malformed, overlong, surrogate or cut sequence.
i32 Utf8DecodeCodePoint(const void* bytes, i32 available, u32* codePoint);
// One label's Punycode text, or empty when refused (a surrogate, a value above 0x10FFFF, overflow).
NString PunycodeEncode(const u32* codePoints, i32 count);
// The ASCII host, or empty when refused.
NString IdnaToAscii(const char* host);
// Empty stays empty; anything else through IdnaToAscii.
NString HostToAscii(const NString* host);
// A usable DNS name: 1 to 253 bytes, labels at most 63 bytes (one trailing dot allowed).
bool HostNameLengthsOk(const char* host, i32 length);
