// Writers of property bags: JSON (compact or pretty) and flat "path: value" text. Keys are named
// through two tag-name tables that the application registers; a tag found in neither is "tag_%d".
#pragma once
#include "NPropBag.h"
#include "NPropList.h"

struct NTagName {
  u64 tag;
  const char* name;  // null: the tag is written as "tag_%d"
};

// Two tables scanned in row order, the first before the second; the first match wins.
struct NTagNames {
  const NTagName* first;
  i32 firstCount;
  const NTagName* second;
  i32 secondCount;
};

constexpr i32 kPropWriterMaxDepth = 64;

// Registers the tables used by PropBagToJson and PropBagToText; the record and its tables must stay
// alive (static data). Null unregisters.
void SetPropTagNames(const NTagNames* names);
const NTagNames* PropTagNames();

NString PropBagToJson(const NPropBag* bag, bool pretty);  // "{}" for a null bag
NString PropBagToText(const NPropBag* bag);               // empty for a null bag

// The building blocks, writing with explicit tables (null: every tag is "tag_%d").
void WriteJsonObject(NString* out, const NPropBag* bag, i32 depth, bool pretty, const NTagNames* names);
void WriteJsonValue(NString* out, const NPropValue* value, i32 depth, bool pretty, const NTagNames* names);
void WriteTextLines(NString* out, const NPropBag* bag, const NString* prefix, i32 depth,
                    const NTagNames* names);
