// NWString: the UTF-16 twin of NString, used only at the Win32 boundary. Same header and rules; the
// characters are 16-bit units and the limit is 0x3FFFFFFD units.
#pragma once
#include "NString.h"

struct NWString {
  wchar16* data;
};

constexpr i32 kWStringMaxLength = 0x3FFFFFFD;

void WStringInit(NWString* s);
NWString WStringNull();
NWString WStringFromWCStr(const wchar16* text);
NWString WStringFromData(const wchar16* data, i32 length);
NWString WStringCopy(const NWString* source);
NWString WStringMove(NWString* source);
void WStringRelease(NWString* s);
void WStringReset(NWString* s);
void WStringAssignWCStr(NWString* target, const wchar16* text);
void WStringSetWCStr(NWString* target, const wchar16* text);
bool WStringPrepare(NWString* s, i32 n);
const wchar16* WStringData(const NWString* s);
i32 WStringLength(const NWString* s);
bool WStringIsSharedEmpty(const NWString* s);
void WStringAppendRaw(NWString* s, i32 n, const wchar16* data);
void WStringAppendWCStr(NWString* s, const wchar16* text);
i32 WStringCompareWCStr(const NWString* s, const wchar16* text);
NWString WStringRight(const NWString* s, i32 n);
bool WStringMakeUnique(NWString* s);
wchar16* WStringGetBuffer(NWString* s, i32 n);
wchar16* WStringSetLength(NWString* s, i32 n);
void WStringUpdateLength(NWString* s, i32 n);
void WStringAdoptRep(NWString* s, wchar16* characters);
NStringHeader* WStringRetainRep(const NWString* s);
