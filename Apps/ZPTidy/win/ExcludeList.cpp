/*
 * Turns the text of an exclusion list into entries and answers whether a path or a rule is
 * excluded. ParseExcludeText splits and trims the lines; ExcludeSetAdd files each entry as a path
 * or a rule by IsPathEntry, the same test that sets isRule in the JSON. Paths are expanded and put
 * in canonical form once, when added, so a lookup just compares prefixes. A set must be
 * initialised before its first entry and released at the end, as it owns its strings.
 */
#include "ExcludeList.h"

#include <string.h>

#include "EnvExpand.h"
#include "GatePath.h"
#include "PathCompare.h"
#include "ReplyText.h"

namespace {
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

NString TrimEntry(const char* text, i32 length) {
  if (!text || length <= 0) return StringNull();
  i32 start = 0, end = length;
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  // An entry that is too long is refused and not cut, since a cut path would name another place.
  if (end == start || end - start > kMaxExcludeLength) return StringNull();
  return StringFromData(text + start, end - start);
}

// One of these characters is enough: "C:" and "%TEMP%" are paths, "temp" is a rule.
bool IsPathEntry(const char* entry) { return entry && strpbrk(entry, "%/:\\~") != nullptr; }

i32 ParseExcludeText(const char* data, i32 length, NString* out) {
  i32 count = 0;
  i32 pos = 0;
  // A byte order mark left by an editor must not become part of the first entry.
  if (data && length >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) pos = 3;
  // out must have room for kMaxExcludes entries; lines beyond that many are not read.
  while (data && pos < length && count < kMaxExcludes) {
    const char* lf = static_cast<const char*>(memchr(data + pos, '\n', static_cast<size_t>(length - pos)));
    // The last line may lack its newline. In "a\r\nb" the first line ends at 2, trimming removes
    // the '\r', and the next line starts at 3.
    i32 end = lf ? static_cast<i32>(lf - data) : length;
    NString entry = TrimEntry(data + pos, end - pos);
    pos = end + 1;
    // The length is tested first because an empty entry has no first character to compare with
    // '#'.
    bool keep = StringLength(&entry) > 0 && StringData(&entry)[0] != '#';
    for (i32 i = 0; keep && i < count; ++i) {
      if (StringEquals(&out[i], &entry)) keep = false;
    }
    if (keep) {
      // The string now belongs to out, so the caller has to release it.
      out[count++] = entry;
    } else {
      StringRelease(&entry);
    }
  }
  return count;
}

NString ExcludeListJson(const NString* entries, i32 count) {
  NString out = StringFromCStr("{\"items\":[");
  for (i32 i = 0; i < count; ++i) {
    StringAppendCStr(&out, i ? ",{\"value\":\"" : "{\"value\":\"");
    NString escaped = JsonEscapeStr(&entries[i]);
    StringAppend(&out, &escaped);
    StringRelease(&escaped);
    StringAppendCStr(&out, IsPathEntry(StringData(&entries[i])) ? "\",\"isRule\":false}" : "\",\"isRule\":true}");
  }
  NString tail = StringNull();
  StringFormat(&tail, "],\"count\":%d}", count);
  StringAppend(&out, &tail);
  StringRelease(&tail);
  return out;
}

NString ExpandExcludePath(const char* entry) {
  NString expanded = ExpandEnvUtf8(entry);
  // An entry that cannot be expanded, for instance because its variable is not defined, is kept as
  // written.
  if (StringLength(&expanded) == 0) {
    StringRelease(&expanded);
    expanded = StringFromCStr(entry);
  }
  // An entry names what the system would open, as the gate reads paths: a trailing dot, a "\\?\"
  // prefix or doubled separators must not make it exclude nothing.
  const char* t = StringData(&expanded);
  // OR with 32 folds ASCII capitals, so 'C' (0x43) tests as 'c' (0x63). A drive letter with a
  // colon or two leading separators count as absolute; other entries are returned without the
  // canonical form.
  bool absolute = (((t[0] | 32) >= 'a' && (t[0] | 32) <= 'z') && t[1] == ':') || (PathTextIsSeparator(t[0]) && PathTextIsSeparator(t[1]));
  if (!absolute) return expanded;
  NString canonical = GateCanonicalPath(t);
  StringRelease(&expanded);
  return canonical;
}

void ExcludeSetInit(NExcludeSet* set) { memset(set, 0, sizeof(*set)); }

void ExcludeSetRelease(NExcludeSet* set) {
  for (i32 i = 0; i < set->pathCount; ++i) StringRelease(&set->paths[i]);
  for (i32 i = 0; i < set->ruleCount; ++i) StringRelease(&set->rules[i]);
  set->pathCount = 0;
  set->ruleCount = 0;
}

bool ExcludeSetAdd(NExcludeSet* set, const char* entry) {
  if (!entry || !*entry) return false;
  if (IsPathEntry(entry)) {
    // Paths and rules have separate limits, so a full path list still lets rules in.
    if (set->pathCount >= kMaxExcludes) return false;
    set->paths[set->pathCount++] = ExpandExcludePath(entry);
  } else {
    if (set->ruleCount >= kMaxExcludes) return false;
    set->rules[set->ruleCount++] = StringFromCStr(entry);
  }
  return true;
}

bool ExcludeSetHasPath(const NExcludeSet* set, const char* path) {
  if (!path || !*path) return false;
  for (i32 i = 0; i < set->pathCount; ++i) {
    if (PathHasPrefix(path, StringData(&set->paths[i]))) return true;
  }
  return false;
}

bool ExcludeSetHasRule(const NExcludeSet* set, const char* id) {
  if (!id || !*id) return false;
  for (i32 i = 0; i < set->ruleCount; ++i) {
    // A rule has to equal the whole id, unlike a path, which is tested as a prefix.
    if (StringCompareCStr(&set->rules[i], id) == 0) return true;
  }
  return false;
}
