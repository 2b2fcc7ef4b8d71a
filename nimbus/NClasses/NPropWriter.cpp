/*
 * Renders a property bag as JSON or as flat text lines by walking its tags in insertion order.
 * WriteJsonObject, WriteJsonList and WriteJsonValue call one another as nesting deepens, passing
 * depth, layout and tag names down. WriteTextLines recurses into bags itself, building a dotted
 * path, and uses the JSON value writer for what stands at the end of a path. PropBagToJson and
 * PropBagToText load the registered table pointer once, so one output keeps one set of names even
 * if the registration changes meanwhile.
 */
#include "NPropWriter.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "NJsonEscape.h"

namespace {

const NTagNames* g_names = nullptr;

const NTagName* FindRow(const NTagName* rows, i32 count, u32 tag) {
  if (!rows) return nullptr;
  for (i32 i = 0; i < count; ++i) {
    if (rows[i].tag == tag) return &rows[i];
  }
  return nullptr;
}

void AppendTagName(NString* out, const NTagNames* names, u32 tag) {
  const NTagName* row = nullptr;
  if (names) {
    row = FindRow(names->first, names->firstCount, tag);
    if (!row) row = FindRow(names->second, names->secondCount, tag);
  }
  if (row && row->name) {
    StringAppendCStr(out, row->name);
    return;
  }
  char buffer[24];
  // The tag prints as signed, so 0xFFFFFFFF becomes tag_-1; the longest result, tag_-2147483648,
  // fits the buffer.
  snprintf(buffer, sizeof(buffer), "tag_%d", static_cast<i32>(tag));
  StringAppendCStr(out, buffer);
}

void AppendIndent(NString* out, i32 depth) {
  for (i32 i = 0; i < depth; ++i) StringAppendData(out, "  ", 2);
}

void AppendUnsigned(NString* out, u64 v) {
  char digits[24];
  i32 i = sizeof(digits);
  // Digits are filled in from the end of the buffer, so 305 stores 5, 0, 3 at falling positions
  // and reads forwards. The test comes last so that 0 still yields one digit; the largest u64
  // needs 20 of the 24 places.
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  StringAppendData(out, digits + i, static_cast<i32>(sizeof(digits)) - i);
}

void AppendSigned(NString* out, i64 v) {
  if (v < 0) {
    StringAppendChar(out, '-');
    // Negating in unsigned arithmetic also works for the smallest i64, whose magnitude,
    // 9223372036854775808, has no positive i64.
    AppendUnsigned(out, 0 - static_cast<u64>(v));
  } else {
    AppendUnsigned(out, static_cast<u64>(v));
  }
}

void AppendFixed2(NString* out, double d) {
  // JSON has no NaN or infinity, so both are written as zero to keep the output parseable.
  if (isnan(d) || isinf(d)) {
    StringAppendData(out, "0.00", 4);
    return;
  }
  char buffer[400];  // the largest double has 309 integer digits
  i32 n = snprintf(buffer, sizeof(buffer), "%.2f", d);
  // snprintf returns the length it wanted, which the clamp holds to what the buffer contains,
  // without the final zero.
  if (n > 0) StringAppendData(out, buffer, n < static_cast<i32>(sizeof(buffer)) ? n : sizeof(buffer) - 1);
}

void AppendJsonString(NString* out, const char* text) {
  StringAppendChar(out, '"');
  JsonEscapeAppend(out, text);  // a null payload gives ""
  StringAppendChar(out, '"');
}

void WriteJsonList(NString* out, const NPropList* list, i32 depth, bool pretty, const NTagNames* names) {
  // Depth 64 is still written in full; a list at depth 65 appears as [] whatever it holds, which
  // bounds the recursion.
  if (depth > kPropWriterMaxDepth || !list || list->count == 0) {
    StringAppendData(out, "[]", 2);
    return;
  }
  StringAppendChar(out, '[');
  if (pretty) StringAppendChar(out, '\n');
  for (u32 i = 0; i < list->count; ++i) {
    if (pretty) AppendIndent(out, depth + 1);
    WriteJsonValue(out, &list->items[i], depth + 1, pretty, names);
    if (i + 1 < list->count) StringAppendChar(out, ',');
    if (pretty) StringAppendChar(out, '\n');
  }
  if (pretty) AppendIndent(out, depth);
  StringAppendChar(out, ']');
}

void AppendValueLine(NString* out, const NString* path, const NPropValue* value, i32 depth,
                     const NTagNames* names) {
  StringAppend(out, path);
  StringAppendData(out, ": ", 2);
  // Compact form keeps a nested list on the same line as its path.
  WriteJsonValue(out, value, depth, false, names);
  StringAppendChar(out, '\n');
}

}  // namespace

void SetPropTagNames(const NTagNames* names) {
  // The release store pairs with the acquire load in PropTagNames, so a thread that sees the new
  // pointer also sees the table contents written before it.
  __atomic_store_n(&g_names, names, __ATOMIC_RELEASE);
}

const NTagNames* PropTagNames() { return __atomic_load_n(&g_names, __ATOMIC_ACQUIRE); }

void WriteJsonObject(NString* out, const NPropBag* bag, i32 depth, bool pretty, const NTagNames* names) {
  i32 count = PropBagCount(bag);
  // An empty bag takes this path as well, so pretty output has no line break between its braces.
  if (depth > kPropWriterMaxDepth || count == 0) {
    StringAppendData(out, "{}", 2);
    return;
  }
  StringAppendChar(out, '{');
  if (pretty) StringAppendChar(out, '\n');
  for (i32 i = 0; i < count; ++i) {
    u32 tag = PropBagKeyAt(bag, i);
    NPropValue value = PropBagGet(bag, tag);
    if (pretty) AppendIndent(out, depth + 1);
    StringAppendChar(out, '"');
    AppendTagName(out, names, tag);  // names are identifiers from static tables: no escaping
    StringAppendCStr(out, pretty ? "\": " : "\":");
    WriteJsonValue(out, &value, depth + 1, pretty, names);
    if (i + 1 < count) StringAppendChar(out, ',');
    if (pretty) StringAppendChar(out, '\n');
  }
  if (pretty) AppendIndent(out, depth);
  StringAppendChar(out, '}');
}

void WriteJsonValue(NString* out, const NPropValue* value, i32 depth, bool pretty, const NTagNames* names) {
  const NPropValue v = value ? *value : PropValueNone();
  // Integer payloads are cut to the width of their type before printing, so bits above it don't
  // matter: a kPropI8 payload of 0xFF prints -1 and a kPropU8 one prints 255.
  switch (v.type) {
    case kPropI8:
      AppendSigned(out, static_cast<i8>(v.payload.u));
      break;
    case kPropI16:
      AppendSigned(out, static_cast<i16>(v.payload.u));
      break;
    case kPropI32:
    case kPropI32Alt:
      AppendSigned(out, static_cast<i32>(v.payload.u));
      break;
    case kPropU8:
      AppendUnsigned(out, static_cast<u8>(v.payload.u));
      break;
    case kPropU16:
      AppendUnsigned(out, static_cast<u16>(v.payload.u));
      break;
    case kPropU32:
    case kPropU32Alt:
      AppendUnsigned(out, static_cast<u32>(v.payload.u));
      break;
    case kPropI64:
    case kPropI64Alt:
      AppendSigned(out, v.payload.i);
      break;
    case kPropU64:
    case kPropU64Alt:
      AppendUnsigned(out, v.payload.u);
      break;
    case kPropFloat:
    case kPropDouble:
      AppendFixed2(out, v.payload.d);
      break;
    case kPropString:
      AppendJsonString(out, static_cast<const char*>(v.payload.p));
      break;
    case kPropList:
      WriteJsonList(out, static_cast<const NPropList*>(v.payload.p), depth, pretty, names);
      break;
    case kPropBag:
      WriteJsonObject(out, static_cast<const NPropBag*>(v.payload.p), depth, pretty, names);
      break;
    case kPropBool:
      StringAppendCStr(out, v.payload.u ? "true" : "false");
      break;
    default:
      // Wide strings and byte arrays have no JSON form here.
      StringAppendData(out, "null", 4);
      break;
  }
}

void WriteTextLines(NString* out, const NPropBag* bag, const NString* prefix, i32 depth,
                    const NTagNames* names) {
  if (!bag || depth > kPropWriterMaxDepth) return;
  i32 count = PropBagCount(bag);
  for (i32 i = 0; i < count; ++i) {
    u32 tag = PropBagKeyAt(bag, i);
    NPropValue value = PropBagGet(bag, tag);
    // Each tag extends its own copy of the prefix: tag B in a bag under tag A gives A.B, and the
    // first level gets no leading dot.
    NString path = prefix ? StringCopy(prefix) : StringNull();
    if (StringLength(&path) > 0) StringAppendChar(&path, '.');
    AppendTagName(&path, names, tag);
    if (value.type == kPropBag) {
      WriteTextLines(out, static_cast<const NPropBag*>(value.payload.p), &path, depth + 1, names);
    } else if (value.type == kPropList) {
      // List items get one line each, such as A[0] and A[1]; a bag item continues the path as
      // A[0].B, while a list inside a list is printed as JSON. An empty or null list produces no
      // line.
      const NPropList* list = static_cast<const NPropList*>(value.payload.p);
      for (u32 k = 0; k < PropListCount(list); ++k) {
        NString itemPath = StringCopy(&path);
        char index[16];
        snprintf(index, sizeof(index), "[%u]", k);
        StringAppendCStr(&itemPath, index);
        const NPropValue* item = &list->items[k];
        if (item->type == kPropBag) {
          WriteTextLines(out, static_cast<const NPropBag*>(item->payload.p), &itemPath, depth + 1, names);
        } else {
          AppendValueLine(out, &itemPath, item, depth + 1, names);
        }
        StringRelease(&itemPath);
      }
    } else {
      AppendValueLine(out, &path, &value, depth + 1, names);
    }
    StringRelease(&path);
  }
}

NString PropBagToJson(const NPropBag* bag, bool pretty) {
  NString out = StringNull();
  if (!bag) {
    StringAssignCStr(&out, "{}");
    return out;
  }
  WriteJsonObject(&out, bag, 0, pretty, PropTagNames());
  return out;
}

NString PropBagToText(const NPropBag* bag) {
  NString out = StringNull();
  if (bag) WriteTextLines(&out, bag, nullptr, 0, PropTagNames());
  return out;
}
