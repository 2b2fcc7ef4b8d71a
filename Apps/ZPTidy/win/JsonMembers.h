// Members of a reply object written by appending: "key":value with the key as given (keys are literals
// of the program) and texts escaped with EscapeJsonText. The caller writes the braces and the commas.
#pragma once
#include "NClasses/NString.h"

void AppendJsonText(NString* out, const char* key, const char* value);
void AppendJsonU64(NString* out, const char* key, u64 value);
void AppendJsonI64(NString* out, const char* key, i64 value);
void AppendJsonBool(NString* out, const char* key, bool value);
// "key":"<FormatSize of bytes>"
void AppendJsonSizeText(NString* out, const char* key, u64 bytes);
