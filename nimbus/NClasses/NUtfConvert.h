// UTF-8 <-> UTF-16 conversions. Text is UTF-8 inside the program and UTF-16 only at the Win32 boundary.
#pragma once
#include "NWString.h"

// The NString form refuses a text with an embedded NUL (null result): converting only the part before
// the NUL would let a path be checked as one text and opened as a shorter one.
NWString Utf8ToWide(const NString* s);
// Strict decoder: one U+FFFD per maximal ill-formed subpart; a 0 byte ends the text.
NWString Utf8ToUtf16(const void* bytes, i32 n);
NString WideToUtf8(const NWString* ws);
// byteCount counts bytes (twice the units); a 0 unit ends the text; lone surrogates become U+FFFD.
NString Utf16ToUtf8(const wchar16* units, u32 byteCount);
// The same conversion into out, reusing its buffer when out is not shared (a loop over many names then
// allocates only when a name outgrows the last); false, out emptied, for an empty text or a failed allocation.
bool Utf16ToUtf8Into(NString* out, const wchar16* units, u32 byteCount);
// The units (byteCount bytes) have a UTF-8 form that converts back to them unchanged: no lone surrogate and
// no 0 unit. A name the system hands over must pass this before it is used as UTF-8 text: its converted
// form would otherwise name another file (U+FFFD in place of the surrogate, or the part before the 0).
bool Utf16ExactInUtf8(const wchar16* units, u32 byteCount);

// One code point from at most n bytes; ill-formed input gives U+FFFD and 1; an empty input 0.
i32 Utf8DecodeChar(const void* bytes, i32 n, u32* codePoint);
// At most 4 bytes; 0 for surrogates, values above U+10FFFF (a 0 byte is written) and a null output.
i32 Utf8EncodeChar(u32 codePoint, void* out);
// Copies at most size - 1 bytes of text and a NUL without splitting a UTF-8 sequence; returns the bytes.
i32 CopyUtf8Bounded(char* destination, i32 size, const char* text);
// The text with every ill-formed UTF-8 byte replaced by U+FFFD (taking over the caller's reference). Texts
// from outside (a service's reply, a file in a legacy encoding) must still make replies the bridge
// delivers, and it refuses ill-formed UTF-8.
NString WellFormedUtf8(NString text);
