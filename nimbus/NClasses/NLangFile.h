// The language preference file "lang.txt" in the roaming application-data folder: "zh", "en" or "auto",
// optionally surrounded by whitespace, 1 to 16 bytes, written without a line end.
#pragma once
#include "NString.h"

constexpr i32 kLangFileMaxBytes = 16;

// The preference held in a file's bytes: "zh", "en" or "auto" (the token after leading whitespace, up to
// a NUL or whitespace, when it is exactly one of the three; anything else is "auto"). Only the first 16
// bytes count.
const char* LanguageTokenFromBytes(const void* data, i32 size);

// Reads <application data>/<folder>/lang.txt: "zh", "en" or "auto" (also for a missing, empty or
// oversized file, or a null or empty folder name).
NString LoadLanguageSetting(const char* folder);
// Writes the text through a ".tmp" file beside lang.txt and a replacing rename; on any failure the old
// file stays as it was and the temporary file is removed. Nothing for a null or empty folder or a null
// text.
void SaveLanguageSetting(const char* folder, const char* text);

// The same for <dir>/lang.txt in a folder given whole (the two above pass <application data>/<folder>).
NString LoadLanguageSettingAt(const char* dir);
void SaveLanguageSettingAt(const char* dir, const char* text);
