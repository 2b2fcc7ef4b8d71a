// Registry values named by root, subkey path and value name, for the diagnostics (hardware report and
// system profile). Windows build only.
#pragma once
#include "NClasses/NString.h"

// ReadRegString of the value after opening the subkey with query access plus extraAccess
// (KEY_WOW64_64KEY for the 64-bit view); root is an HKEY. Empty on any failure.
NString RegGetString(void* root, const wchar_t* subkey, const wchar_t* value, u32 extraAccess);
// A REG_DWORD value; false when the key or value is missing or of another type.
bool RegGetDword(void* root, const wchar_t* subkey, const wchar_t* value, u32* out);
// The raw bytes of a value of at most `size` bytes, whatever its type; the byte count, or -1 on failure.
i32 RegGetBytes(void* root, const wchar_t* subkey, const wchar_t* value, void* out, u32 size);
