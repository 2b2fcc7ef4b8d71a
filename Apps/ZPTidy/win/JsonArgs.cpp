/*
 * Reads single members out of a JSON object text. Each getter parses the whole text through
 * WithMember, which calls the getter's reader only when the text is a valid object holding the
 * key; otherwise the fallback or the null string stays. The tree is wiped and freed before the
 * getter returns, so a reader must copy what it needs.
 */
#include "JsonArgs.h"

#include <string.h>

namespace {
// Parses json and hands the key's value to read; the parsed strings are wiped before the tree is freed.
template <typename Read>
void WithMember(const char* json, const char* key, Read read) {
  if (!json || !key) return;
  NJsonValue root;
  if (JsonParse(&root, json) != kJsonOk) return;
  if (JsonType(&root) == kJsonObject) {
    const NJsonValue* value = JsonObjectGet(&root, key);
    if (value) read(value);
  }
  WipeJsonStrings(&root);
  JsonFree(&root);
}
}  // namespace

// count means bytes for a string, and elements or members for the containers, which are walked
// recursively.
void WipeJsonStrings(NJsonValue* value) {
  if (!value) return;
  switch (value->type) {
    case kJsonString:
      if (value->u.string && value->count > 0) memset(value->u.string, 0, static_cast<size_t>(value->count));
      break;
    case kJsonArray:
      for (u64 i = 0; i < value->count; ++i) WipeJsonStrings(&value->u.items[i]);
      break;
    case kJsonObject:
      for (u64 i = 0; i < value->count; ++i) WipeJsonStrings(&value->u.members[i].value);
      break;
    default:
      break;
  }
}

NString JsonGetString(const char* json, const char* key) {
  NString out = StringNull();
  WithMember(json, key, [&](const NJsonValue* v) {
    if (JsonType(v) == kJsonString) {
      out = StringFromData(JsonString(v), static_cast<i32>(JsonStringLength(v)));
    }
  });
  return out;
}

i64 JsonGetInt64(const char* json, const char* key, i64 fallback) {
  i64 out = fallback;
  WithMember(json, key, [&](const NJsonValue* v) {
    if (JsonType(v) != kJsonNumber) return;
    double d = JsonNumber(v);
    // NaN fails both comparisons; 2^63 itself is out of range.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) out = static_cast<i64>(d);
  });
  return out;
}

bool JsonGetBool(const char* json, const char* key, bool fallback) {
  bool out = fallback;
  // Another type, such as the number 1 or the string "true", leaves the fallback.
  WithMember(json, key, [&](const NJsonValue* v) {
    if (JsonType(v) == kJsonTrue) out = true;
    if (JsonType(v) == kJsonFalse) out = false;
  });
  return out;
}

NString JsonArgString(const char* args, const char* key) { return JsonGetString(args, key); }

i64 JsonArgInt(const char* args, const char* key, i64 fallback) { return JsonGetInt64(args, key, fallback); }
