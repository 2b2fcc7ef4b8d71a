// Reading registry string values as UTF-8 (Windows builds only).
#pragma once
#include "NClasses/NString.h"

struct HKEY__;

// A REG_SZ or REG_EXPAND_SZ value of 1 to 65536 bytes as UTF-8, REG_EXPAND_SZ with its variables
// expanded (kept unexpanded when the expansion does not fit 2048 characters); empty on any failure.
NString ReadRegString(HKEY__* key, const wchar_t* valueName);
// A REG_DWORD value; false when missing or of another type or size.
bool ReadRegDword(HKEY__* key, const wchar_t* valueName, u32* value);
// Creates the key if needed (non-volatile, query and set access) and writes a 4-byte REG_DWORD; true when
// both succeed. The key is reached level by level without following a link (RegistryKey.h); a level that
// is a link fails the write, with the reason in refusal when given.
bool WriteRegDword(HKEY__* hive, const char* subkey, const char* valueName, u32 value, NString* refusal = nullptr);
