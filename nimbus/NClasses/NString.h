// NString: UTF-8 text as one pointer to NUL-terminated characters preceded by a header of three i32
// fields (reference count, length, capacity); copy-on-write with an atomic count. The null string points
// at one read-only static empty record shared with NWString.
//
// Conventions: functions that build a new string return it by value; the caller releases it with
// StringRelease. Functions that change a string take its address. A zero-filled NString reads as the
// null string.
#pragma once
#include <stdarg.h>

#include "NTypes.h"

struct NString {
  char* data;
};

struct NStringHeader {
  volatile i32 count;  // holders; negative: never shared
  i32 length;          // characters in use, not counting the NUL
  i32 capacity;        // characters that fit, not counting the NUL
};

constexpr i32 kStringMaxLength = 0x7FFFFFFE;

// Constructors, release and reset.
void StringInit(NString* s);
NString StringNull();
NString StringFromCStr(const char* text);
NString StringFromData(const void* data, i32 length);
NString StringCopy(const NString* source);
NString StringMove(NString* source);
void StringRelease(NString* s);  // also leaves s as the null string
void StringReset(NString* s);
void StringClear(NString* s);
void StringSecureClear(NString* s);
void StringSwap(NString* a, NString* b);

// Assignment.
void StringAssign(NString* target, const NString* source);
void StringAssignCStr(NString* target, const char* text);
void StringSetCStr(NString* target, const char* text);
bool StringPrepare(NString* s, i32 n);

// Access.
const char* StringData(const NString* s);
char* StringChars(NString* s);  // writable only while the record is unique (see StringMakeUnique)
NStringHeader* StringHeader(const NString* s);
i32 StringLength(const NString* s);
bool StringIsEmpty(const NString* s);
bool StringIsSharedEmpty(const NString* s);
char StringCharAt(const NString* s, i32 i);

// Appending; the appended data may lie inside the target itself.
void StringAppendRaw(NString* s, i32 n, const void* data);
void StringAppend(NString* s, const NString* other);
void StringAppendCStr(NString* s, const char* text);
void StringAppendData(NString* s, const void* data, i32 n);
void StringAppendChar(NString* s, char c);
// Sets `out` to the two byte runs one after the other. `out` is overwritten, not released: it must be
// empty (null or freshly initialised) on entry, or its old record leaks. False, `out` untouched, for a
// negative length, a total of 2^31 - 1 bytes or more, or no memory; two empty runs leave it untouched.
bool StringConcat(NString* out, i32 firstLength, const void* firstData, i32 secondLength, const void* secondData);
NString ConcatStringText(const NString* s, const char* text);

// Comparison and search; -1 means not found.
bool StringEquals(const NString* a, const NString* b);
i32 StringCompareCStr(const NString* s, const char* text);
i32 StringCompareNoCase(const NString* s, const char* text);
bool StringEndsWith(const NString* s, const void* suffix, i32 length);
i32 StringFindChar(const NString* s, char c);
i32 StringFindLastChar(const NString* s, char c);
i32 StringFind(const NString* s, const char* needle);
i32 StringFindFrom(const NString* s, const char* needle, i32 start);
i32 FindSubstring(const void* haystack, i32 haystackLength, const void* needle, i32 needleLength);

// Sub-strings and in-place edits.
NString StringLeft(const NString* s, i32 n);
NString StringMid(const NString* s, i32 start);
void StringToLower(NString* s);
void StringTrim(NString* s);
void StringTrimLeft(NString* s);
void StringTrimRight(NString* s);

// Direct buffer access.
bool StringMakeUnique(NString* s);
char* StringGetBuffer(NString* s, i32 n);
char* StringSetLength(NString* s, i32 n);
void StringUpdateLength(NString* s, i32 n);
void StringReserve(NString* s, i32 n);

// Formatting and numbers.
i32 StringFormat(NString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
i32 StringFormatV(NString* s, const char* format, va_list args);
NString UInt32ToString(u32 v);
NString UInt64ToString(u64 v);

// Storing in property values: a retained reference travels with the character pointer.
NStringHeader* StringRetainRep(const NString* s);
void StringAdoptRep(NString* s, char* characters);

// The shared empty record's characters (an empty narrow and an empty wide text).
const void* SharedEmptyCharacters();
