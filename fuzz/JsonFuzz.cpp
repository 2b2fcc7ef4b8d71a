// The JSON reader on arbitrary bytes: every input either parses into a tree that can be walked and
// freed, or fails with a code and leaves a null node. A document that is a single number must agree
// with the C library's correctly rounded strtod (the fuzz build runs in the C locale on glibc).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "NClasses/NJsonReader.h"

namespace {

u64 Walk(const NJsonValue* v, i32 depth) {
  u64 sum = static_cast<u64>(JsonType(v));
  if (depth > 2000) abort();  // deeper than the parser allows
  switch (JsonType(v)) {
    case kJsonString:
      sum += JsonStringLength(v) + static_cast<u8>(JsonString(v)[0]);
      if (JsonString(v)[JsonStringLength(v)] != 0) abort();
      break;
    case kJsonArray:
      for (u64 i = 0; i < JsonArraySize(v); ++i) sum += Walk(JsonArrayItem(v, i), depth + 1);
      break;
    case kJsonObject:
      for (u64 i = 0; i < JsonMemberCount(v); ++i) {
        const char* name = JsonMemberName(v, i);
        if (!name || name[JsonMemberNameLength(v, i)] != 0) abort();
        sum += Walk(JsonMemberValue(v, i), depth + 1);
        // The lookup by name finds this member or an earlier one with the same bytes.
        if (strlen(name) == JsonMemberNameLength(v, i) && !JsonObjectGet(v, name)) abort();
      }
      break;
    default:
      break;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // the reader takes NUL-terminated text
  NJsonValue root;
  i32 err = JsonParse(&root, text.c_str());
  if (err < 0 || err > kJsonErrMemory) abort();
  if (err != kJsonOk) {
    if (JsonType(&root) != kJsonNull) abort();
    return 0;
  }
  volatile u64 sink = Walk(&root, 0);
  (void)sink;
  if (JsonType(&root) == kJsonNumber) {
    double want = strtod(text.c_str(), nullptr);
    double got = JsonNumber(&root);
    if (memcmp(&want, &got, sizeof(double)) != 0) abort();
  }
  JsonFree(&root);
  if (JsonType(&root) != kJsonNull) abort();
  return 0;
}
