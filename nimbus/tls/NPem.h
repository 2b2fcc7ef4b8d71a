// The PEM reader: one armoured block (RFC 7468), its label checked, its Base64 body decoded strictly.
#pragma once
#include "NClasses/NTypes.h"

// Decodes the first "-----BEGIN <label>-----" block of text into output; label null accepts any valid
// label. Returns the bytes written, or -1; on failure nothing decoded is left in output.
i32 PemDecode(const char* text, i32 length, const char* label, u8* output, i32 capacity);
// 1 to 64 bytes, each printable ASCII (0x20..0x7E), none of them '-'.
bool PemLabelIsValid(const char* label, i32 length);
// First position of needle in text at or after from, or -1.
i32 PemFind(const char* text, i32 length, i32 from, const char* needle, i32 needleLength);
