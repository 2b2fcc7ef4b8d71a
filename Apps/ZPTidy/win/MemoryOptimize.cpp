/*
 * Holds the parts of the memory view that need no system calls: name lists, pid parsing, ranking,
 * the freed figure and the reply text. The caller fills the process records, SelectLargest
 * reorders them in place, and MemoryReplyJson writes the leading ones together with the figures of
 * the later sample. The Append helpers share one convention: the key argument carries the
 * punctuation around it, so the order of calls decides whether the JSON is well formed.
 */
#include "MemoryOptimize.h"

#include <string.h>

#include "ReplyText.h"
#include "SizeText.h"

namespace {

const char* const kTrimProtected[] = {"csrss.exe", "smss.exe", "wininit.exe", "services.exe", "lsass.exe",
                                      "MemCompression"};
const char* const kSystemNames[] = {"System",       "Registry",     "MemCompression", "smss.exe",
                                    "csrss.exe",    "wininit.exe",  "services.exe",   "lsass.exe",
                                    "svchost.exe",  "dwm.exe",      "explorer.exe"};

// Folds only A to Z, so bytes of UTF-8 names compare as they are. A shorter name differs at its
// NUL, which ends the loop before either text is overrun.
bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

template <size_t N>
bool InList(const char* name, const char* const (&list)[N]) {
  if (!name) return false;
  for (const char* entry : list)
    if (EqualsNoCase(name, entry)) return true;
  return false;
}

void AppendNumber(NString* out, const char* key, u64 value) {
  StringAppendCStr(out, key);
  NString text = U64ToText(value);
  StringAppend(out, &text);
  StringRelease(&text);
}

// Opens no quote and closes none: the key ends with the opening quote, and the piece appended next
// must start with the closing one.
void AppendText(NString* out, const char* key, const char* value) {
  StringAppendCStr(out, key);
  NString text = EscapeJsonText(value);
  StringAppend(out, &text);
  StringRelease(&text);
}

void AppendSize(NString* out, const char* key, u64 bytes) {
  char text[32];
  FormatSize(bytes, text, sizeof text);
  AppendText(out, key, text);
}

void AppendProcess(NString* out, const MemProcess* p, bool first) {
  StringAppendCStr(out, first ? "{" : ",{");
  AppendNumber(out, "\"pid\":", p->pid);
  AppendText(out, ",\"name\":\"", p->name);
  AppendText(out, "\",\"path\":\"", p->path);
  AppendNumber(out, "\",\"workingSetBytes\":", p->workingSet);
  AppendSize(out, ",\"workingSetText\":\"", p->workingSet);
  AppendNumber(out, "\",\"privateBytes\":", p->privateBytes);
  AppendSize(out, ",\"privateText\":\"", p->privateBytes);
  // The leading quote closes privateText.
  StringAppendCStr(out, p->isSystem ? "\",\"isSystem\":true}" : "\",\"isSystem\":false}");
}

}  // namespace

bool IsTrimProtectedName(const char* name) { return InList(name, kTrimProtected); }
bool IsSystemProcessName(const char* name) { return InList(name, kSystemNames); }

i64 PidArgument(const char* args) {
  const char* at = args ? strstr(args, "\"pid\":") : nullptr;
  if (!at) return 0;
  // Skips the six characters of the quoted key and its colon.
  at += 6;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  bool negative = *at == '-';
  if (negative) ++at;
  i64 value = 0;
  // Digits stop counting once the value reaches 10^12, so it stays below 10^13 and cannot
  // overflow, however long the number is. Text without digits gives 0.
  for (; *at >= '0' && *at <= '9'; ++at)
    if (value < 1000000000000LL) value = value * 10 + (*at - '0');
  return negative ? -value : value;
}

// A selection sort that stops after the reported places, so records beyond them are in no useful
// order. With sizes 5, 9, 9 and max 2, the first 9 moves to the front, then the second, giving 9,
// 9, 5. A count of 0 never touches records.
i32 SelectLargest(MemProcess* records, i32 count, i32 max) {
  i32 shown = count < max ? count : max;
  for (i32 i = 0; i < shown; ++i) {
    i32 best = i;
    // The strict comparison picks the earliest of equal records.
    for (i32 k = i + 1; k < count; ++k)
      if (records[k].workingSet > records[best].workingSet) best = k;
    if (best == i) continue;
    // Shifting (not swapping) keeps the earlier of equal records first.
    MemProcess chosen = records[best];
    for (i32 k = best; k > i; --k) records[k] = records[k - 1];
    records[i] = chosen;
  }
  return shown;
}

// A fall in available memory counts as 0 instead of wrapping around. With 100 before and 130
// after, a trimmed sum of 50 gives 50; with 180 after, the rise of 80 wins.
u64 FreedBytes(const MemSample* before, const MemSample* after, u64 trimmedSum) {
  u64 rise = after->avail > before->avail ? after->avail - before->avail : 0;
  return rise > trimmedSum ? rise : trimmedSum;
}

NString MemoryReplyJson(const MemSample* after, u32 trimmedCount, u64 freedBytes, const MemProcess* records,
                        i32 count) {
  // Gives 0 when the sample is all zeros after a failed reading, and keeps the unsigned
  // subtraction from wrapping.
  u64 used = after->avail < after->total ? after->total - after->avail : 0;
  NString out = StringFromCStr("{\"supported\":true,\"ok\":true");
  AppendNumber(&out, ",\"totalBytes\":", after->total);
  AppendSize(&out, ",\"totalText\":\"", after->total);
  AppendNumber(&out, "\",\"availBytes\":", after->avail);
  AppendSize(&out, ",\"availText\":\"", after->avail);
  AppendNumber(&out, "\",\"usedBytes\":", used);
  AppendSize(&out, ",\"usedText\":\"", used);
  AppendNumber(&out, "\",\"usagePct\":", after->load);
  AppendNumber(&out, ",\"trimmedCount\":", trimmedCount);
  AppendNumber(&out, ",\"freedBytes\":", freedBytes);
  AppendSize(&out, ",\"freedText\":\"", freedBytes);
  StringAppendCStr(&out, "\",\"processes\":[");
  // The first record goes without a leading comma; a count of 0 leaves an empty array.
  for (i32 i = 0; i < count; ++i) AppendProcess(&out, &records[i], i == 0);
  StringAppendCStr(&out, "]}");
  return out;
}
