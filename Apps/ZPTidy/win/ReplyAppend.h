// Appending one member to a reply that is built by appending: the caller passes the member's lead-in
// with its separator and key (",\"bytes\":"), the helper writes the value in the reply's number and text
// forms (counts "%d", sizes and times "%llu", texts escaped, sizes as FormatSize text).
#pragma once
#include "NClasses/NString.h"

void AppendJsonText(NString* out, const char* lead, const char* value);  // lead "\"key\":" then "value"
void AppendJsonInt(NString* out, const char* lead, i32 value);
void AppendJsonU64(NString* out, const char* lead, u64 value);
void AppendJsonI64(NString* out, const char* lead, i64 value);
void AppendJsonBool(NString* out, const char* lead, bool value);
void AppendJsonSizeText(NString* out, const char* lead, u64 bytes);  // the FormatSize text, quoted
