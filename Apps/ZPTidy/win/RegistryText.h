// Registry values read by the diagnostics (hardware report, system profile). Windows build only.
#pragma once
#include "NClasses/NString.h"


// A REG_SZ or REG_EXPAND_SZ value of 1 to 65536 bytes as UTF-8 (REG_EXPAND_SZ expanded into 2048 units
// when that fits, else the raw text); empty on any failure. root is an HKEY; extraAccess is added to
// the query access (KEY_WOW64_64KEY for the 64-bit view).
NString RegGetString(void* root, const wchar_t* subkey, const wchar_t* value, u32 extraAccess);
// A REG_DWORD value; false when the key or value is missing or of another type.
bool RegGetDword(void* root, const wchar_t* subkey, const wchar_t* value, u32* out);
// The raw bytes of a value of at most `size` bytes; returns the byte count, or -1 on failure.
i32 RegGetBytes(void* root, const wchar_t* subkey, const wchar_t* value, void* out, u32 size);
