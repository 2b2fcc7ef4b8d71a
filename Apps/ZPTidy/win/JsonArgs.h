// Readers of a request's argument JSON. Keys match exactly (bytes, case-sensitive); the first member of
// a key counts. Malformed input reads as empty or as the default.
#pragma once
#include "NClasses/NJsonReader.h"
#include "NClasses/NString.h"

// The string value of the key in the top-level object; empty for any other type, a missing key, a parse
// failure or a top level that is not an object.
NString JsonGetString(const char* json, const char* key);
// A finite number in [-2^63, 2^63), truncated toward zero; the default for anything else.
i64 JsonGetInt64(const char* json, const char* key, i64 fallback);
// JSON true or false; the default for anything else.
bool JsonGetBool(const char* json, const char* key, bool fallback);

NString JsonArgString(const char* args, const char* key);
i64 JsonArgInt(const char* args, const char* key, i64 fallback);

// Overwrites with zeros the characters of every string value in the tree (member names are left), so
// that argument texts such as paths do not linger in freed memory.
void WipeJsonStrings(NJsonValue* value);
