// fuzz-option: link:zptidy_app
// The cleaner's readers of outside text on arbitrary bytes: bridge arguments (key scans and readers),
// user paths through the safety gate, history and exclusion files. Beyond memory safety: every reply
// fragment the history reader keeps is one whole JSON object, and the gate only ever allows a plain
// drive path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ExcludeList.h"
#include "GatePath.h"
#include "JsonArgs.h"
#include "JsonScan.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NRuntime.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "SafetyGate.h"
#include "UserPath.h"

namespace {
void Drop(NString s) { StringRelease(&s); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();

  Drop(JsonFindString(c, "path"));
  NString items[8] = {};
  i32 n = JsonFindStringArray(c, "paths", items, 8);
  if (n < 0 || n > 8) abort();
  for (i32 i = 0; i < n; ++i) StringRelease(&items[i]);
  Drop(JsonArgString(c, "path"));
  JsonArgInt(c, "n", 0);

  NString escaped = EscapeJsonText(c);
  std::string quoted = "\"" + std::string(StringData(&escaped), StringLength(&escaped)) + "\"";
  NJsonValue back;
  if (JsonParse(&back, quoted.c_str()) != kJsonOk || strcmp(JsonString(&back), c) != 0) abort();
  JsonFree(&back);
  StringRelease(&escaped);

  NString user = StringFromCStr(c);
  Drop(NormalizeUserPath(&user));
  StringRelease(&user);
  Drop(GateCanonicalPath(c));
  const char* why = nullptr;
  if (CheckCleanTarget(c, &why)) {
    bool drive = ((c[0] | 32) >= 'a' && (c[0] | 32) <= 'z') && c[1] == ':' && (c[2] == '\\' || c[2] == '/');
    if (!drive || strlen(c) < 4) abort();
  } else if (!why) {
    abort();
  }
  CheckTrashTarget(c, &why);

  i32 count = 0;
  NString history = HistoryItemsFromText(reinterpret_cast<const char*>(data), static_cast<i32>(size), 1000, &count);
  std::string array = "[" + std::string(StringData(&history), StringLength(&history)) + "]";
  NJsonValue list;
  if (JsonParse(&list, array.c_str()) != kJsonOk || JsonArraySize(&list) != static_cast<u64>(count)) abort();
  JsonFree(&list);
  StringRelease(&history);

  NString entries[kMaxExcludes];
  i32 e = ParseExcludeText(reinterpret_cast<const char*>(data), static_cast<i32>(size), entries);
  Drop(ExcludeListJson(entries, e));
  for (i32 i = 0; i < e; ++i) StringRelease(&entries[i]);
  return 0;
}
