// Strict RFC 8259 JSON reader: a NUL-terminated UTF-8 text becomes a tree of NJsonValue nodes.
// Untrusted input is expected: every failure is an error code with nothing allocated, nesting is
// limited and the parser itself does not recurse, so hostile depth cannot exhaust the stack.
// The text is not checked to be UTF-8: inside strings and member names every byte from 0x20 up other than
// '"' and '\\' is copied as it is, so invalid UTF-8 there (stray continuation bytes, overlong or cut
// sequences, bytes 0xF5-0xFF) parses without error and reaches the caller unchanged. Only what \u escapes
// produce is guaranteed UTF-8 (surrogates are checked). Callers that pass strings on as text must check
// or repair them.
#pragma once
#include "NTypes.h"

enum NJsonType : i32 {
  kJsonNumber = 1,
  kJsonNumberAlt = 2,  // read by JsonNumber; the parser never produces it
  kJsonString = 3,
  kJsonTrue = 4,
  kJsonFalse = 5,
  kJsonNull = 6,  // also a node after a failed parse or JsonFree
  kJsonArray = 7,
  kJsonObject = 8,
};

enum NJsonError : i32 {
  kJsonOk = 0,
  kJsonErrEnd = 1,             // end of text where a value was expected
  kJsonErrSyntax = 2,          // bad literal or number, trailing comma, too deep, null arguments
  kJsonErrTrailing = 3,        // text after the value
  kJsonErrOverflow = 4,        // a number beyond the double range
  kJsonErrUnterminated = 5,    // string not closed
  kJsonErrEscape = 6,          // unknown escape
  kJsonErrControl = 7,         // raw byte below 0x20 in a string
  kJsonErrHex = 8,             // \u without four hex digits
  kJsonErrSurrogate = 9,       // lone or mismatched surrogate
  kJsonErrArraySeparator = 10, // element not followed by , or ]
  kJsonErrMemberName = 11,     // member not starting with a quoted name
  kJsonErrColon = 12,          // name not followed by :
  kJsonErrObjectSeparator = 13,// member not followed by , or }
  kJsonErrMemory = 14,
};

constexpr i32 kJsonMaxDepth = 1024;

struct NJsonMember;

struct NJsonValue {
  union {
    double number;
    char* string;         // NUL-terminated copy; may hold NUL bytes from \u0000 (see count)
    NJsonValue* items;    // array elements, null when empty
    NJsonMember* members; // object members in document order, null when empty
  } u;
  u64 count;  // string length in bytes, element or member count
  i32 type;
};

struct NJsonMember {
  char* name;  // NUL-terminated copy; may hold NUL bytes (see nameLength)
  u64 nameLength;
  NJsonValue value;
};

i32 JsonParse(NJsonValue* node, const char* text);  // 0 or an NJsonError; node is null on failure
// Frees a whole tree: node must be a root that JsonParse filled (or a copy of it), never a node inside a
// tree, since all of a tree's blocks are freed together. The node becomes null.
void JsonFree(NJsonValue* node);

i32 JsonType(const NJsonValue* node);  // 6 for a null pointer
double JsonNumber(const NJsonValue* node);
const char* JsonString(const NJsonValue* node);  // never null
u64 JsonStringLength(const NJsonValue* node);
u64 JsonArraySize(const NJsonValue* node);
const NJsonValue* JsonArrayItem(const NJsonValue* node, u64 index);
u64 JsonMemberCount(const NJsonValue* node);
const char* JsonMemberName(const NJsonValue* node, u64 index);
u64 JsonMemberNameLength(const NJsonValue* node, u64 index);
const NJsonValue* JsonMemberValue(const NJsonValue* node, u64 index);
// The first member whose name has exactly the bytes of `name` (so a name with an embedded NUL never
// matches its prefix).
const NJsonValue* JsonObjectGet(const NJsonValue* node, const char* name);
