#include "RunHistory.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NJsonReader.h"
#include "NClasses/NUtfConvert.h"
#include "AppText.h"
#include "ReplyAppend.h"
#include "ReplyText.h"
#include "SizeText.h"

namespace {
void AppendU64(NString* out, const char* key, u64 value) {
  StringAppendCStr(out, key);
  NString digits = U64ToText(value);
  StringAppend(out, &digits);
  StringRelease(&digits);
}

void AppendEscaped(NString* out, const char* text) {
  NString escaped = EscapeJsonText(text);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
}

// A history text (a task id, a summary holding an item's name) escaped for the line: as JSON, and with
// every character that a command interpreter acts on as its \u escape, so that no name a program chose
// makes a line do more than the reader parses (a line that ends up in a batch file cannot chain a
// command). JSON readers get the same text back.
void AppendHistoryText(NString* out, const char* text) {
  NString escaped = EscapeJsonText(text);
  const char* p = StringData(&escaped);
  for (i32 i = 0; i < StringLength(&escaped); ++i) {
    char c = p[i];
    if (c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '%' || c == '!' || c == '`') {
      char unit[8];
      snprintf(unit, sizeof(unit), "\\u%04x", static_cast<unsigned>(c));
      StringAppendCStr(out, unit);
    } else {
      StringAppendChar(out, c);
    }
  }
  StringRelease(&escaped);
}

void AppendSizeText(NString* out, const char* key, u64 bytes) {
  char text[32];
  FormatSize(bytes, text, sizeof(text));
  StringAppendCStr(out, key);
  StringAppendCStr(out, text);
  StringAppendChar(out, '"');
}

// The counters shared by the history line and the task reply, in their order.
void AppendFailCounters(NString* out, const CleanTaskResult* r) {
  AppendU64(out, ",\"ok\":", r->ok);
  AppendU64(out, ",\"quarantined\":", r->quarantined);
  AppendU64(out, ",\"failLocked\":", r->failLocked);
  AppendU64(out, ",\"failDenied\":", r->failDenied);
  AppendU64(out, ",\"failGone\":", r->failGone);
  AppendU64(out, ",\"failChanged\":", r->failChanged);
  AppendU64(out, ",\"failOther\":", r->failOther);
  // Only a run that met such files says so; its files go once their holders close them.
  if (r->pending) AppendU64(out, ",\"pending\":", r->pending);
  StringAppendCStr(out, r->cancelled ? ",\"cancelled\":true" : ",\"cancelled\":false");
}

// A line the reply may carry as it is: one JSON object and nothing else, no NUL byte inside.
bool IsWholeObject(const char* line, i32 length) {
  if (length < 3 || memchr(line, 0, static_cast<size_t>(length))) return false;
  NString copy = StringFromData(line, length);
  NJsonValue value;
  bool whole = JsonParse(&value, StringData(&copy)) == kJsonOk && JsonType(&value) == kJsonObject;
  JsonFree(&value);
  StringRelease(&copy);
  return whole;
}
}  // namespace

void SetTaskName(CleanTaskResult* result, const char* task) {
  CopyUtf8Bounded(result->task, sizeof(result->task), task ? task : "");
}

NString HistoryLineJson(const CleanTaskResult* r, const char* summary, i64 unixSeconds) {
  NString out = StringFromCStr("{\"task\":\"");
  char task[sizeof(r->task) + 1];
  memcpy(task, r->task, sizeof(r->task));
  task[sizeof(r->task)] = 0;
  AppendHistoryText(&out, task);
  StringAppendCStr(&out, "\",\"time\":");
  NString time = StringNull();
  StringFormat(&time, "%lld", static_cast<long long>(unixSeconds));
  StringAppend(&out, &time);
  StringRelease(&time);
  AppendU64(&out, ",\"candidate\":", r->candidate);
  AppendU64(&out, ",\"processed\":", r->processed);
  AppendU64(&out, ",\"volumeFreed\":", r->volumeFreed);
  AppendFailCounters(&out, r);
  StringAppendCStr(&out, ",\"summary\":\"");
  AppendHistoryText(&out, summary);
  StringAppendCStr(&out, "\"}\n");
  return out;
}

NString TaskResultJson(const CleanTaskResult* r) {
  NString out = StringFromCStr("{\"task\":\"");
  char task[sizeof(r->task) + 1];
  memcpy(task, r->task, sizeof(r->task));
  task[sizeof(r->task)] = 0;
  AppendEscaped(&out, task);
  StringAppendChar(&out, '"');
  AppendU64(&out, ",\"candidate\":", r->candidate);
  AppendU64(&out, ",\"processed\":", r->processed);
  AppendU64(&out, ",\"volumeFreed\":", r->volumeFreed);
  AppendSizeText(&out, ",\"candidateText\":\"", r->candidate);
  AppendSizeText(&out, ",\"processedText\":\"", r->processed);
  AppendSizeText(&out, ",\"volumeFreedText\":\"", r->volumeFreed);
  AppendFailCounters(&out, r);
  if (r->error) AppendJsonText(&out, ",\"error\":", AppTranslate(r->error));
  StringAppendChar(&out, '}');
  return out;
}

namespace {
// The line with every ill-formed UTF-8 byte replaced by U+FFFD: the bridge refuses ill-formed text, so
// one line written in a legacy encoding must not spoil the listing.
void AppendWellFormed(NString* out, const char* p, i32 n) {
  i32 at = 0;
  while (at < n) {
    u32 cp = 0;
    i32 used = Utf8DecodeChar(p + at, n - at < 4 ? n - at : 4, &cp);
    if (used <= 0) break;
    if (cp == 0xFFFD && !(used == 3 && static_cast<u8>(p[at]) == 0xEF)) {
      StringAppendCStr(out, "\xEF\xBF\xBD");
    } else {
      StringAppendData(out, p + at, used);
    }
    at += used;
  }
}
}  // namespace

NString HistoryItemsFromText(const char* data, i32 length, i32 max, i32* count) {
  NString out = StringNull();
  i32 taken = 0;
  i32 end = data ? length : 0;
  while (end > 0 && taken < max) {
    while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r')) --end;
    i32 start = end;
    while (start > 0 && data[start - 1] != '\n' && data[start - 1] != '\r') --start;
    if (IsWholeObject(data + start, end - start)) {
      if (taken > 0) StringAppendChar(&out, ',');
      AppendWellFormed(&out, data + start, end - start);
      ++taken;
    }
    end = start;
  }
  if (count) *count = taken;
  return out;
}
