/*
 * Manages startup items as records that own their texts, searches them by name, converts
 * StartupApproved values and writes an item as JSON. A search starts with StartupLookupInit,
 * receives items one by one through StartupLookupVisit and ends with StartupLookupRelease. It
 * keeps its own copy of the best match, because a visited item is only borrowed for the call. A
 * record must be initialised before it is copied into or released.
 */
#include "StartupItems.h"

#include <string.h>

#include "PathCompare.h"
#include "ReplyText.h"

namespace {
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

void StartupItemInit(NStartupItem* item) {
  memset(item, 0, sizeof *item);
  item->enabled = 1;
}

void StartupItemRelease(NStartupItem* item) {
  StringRelease(&item->name);
  StringRelease(&item->command);
  StringRelease(&item->image);
  StringRelease(&item->location);
  // Returning to the initial state leaves the record ready for reuse, and a second release finds
  // no texts to free.
  StartupItemInit(item);
}

void CopyStartupItem(NStartupItem* target, const NStartupItem* source) {
  // The target is emptied before the source is read, so the two must be different records.
  StartupItemRelease(target);
  target->name = StringCopy(&source->name);
  target->command = StringCopy(&source->command);
  target->image = StringCopy(&source->image);
  target->location = StringCopy(&source->location);
  target->source = source->source;
  target->machine = source->machine;
  target->enabled = source->enabled;
}

// A first byte of 2 has bit 0 clear and reads as enabled, 3 has it set and reads as disabled.
bool StartupApprovedEnabled(const u8* data, i32 length) { return !data || length <= 0 || (data[0] & 1) == 0; }

void StartupApprovedValue(bool enable, u64 fileTime, u8 out[12]) {
  memset(out, 0, 12);
  out[0] = enable ? 2 : 3;
  if (enable) return;
  // The time fills bytes 4 to 11, lowest byte first; bytes 1 to 3 stay zero from the memset.
  for (i32 i = 0; i < 8; ++i) out[4 + i] = static_cast<u8>(fileTime >> (8 * i));
}

bool ContainsNoCase(const char* text, const char* part) {
  if (!text || !part || !*part) return false;
  size_t n = strlen(part);
  size_t length = strlen(text);
  if (n > length) return false;
  // The sum at + n never passes length, so the inner comparison stays inside the text.
  for (size_t at = 0; at + n <= length; ++at) {
    size_t i = 0;
    while (i < n && FoldAscii(text[at + i]) == FoldAscii(part[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

void StartupLookupInit(NStartupLookup* lookup, const char* name, bool machine, i32 source, const char* location) {
  // Name and location are kept as borrowed pointers and must outlive the search.
  lookup->name = name ? name : "";
  lookup->machine = machine;
  lookup->source = source;
  lookup->location = location && *location ? location : nullptr;
  StartupItemInit(&lookup->match);
  lookup->found = false;
  lookup->exact = false;
}

void StartupLookupRelease(NStartupLookup* lookup) { StartupItemRelease(&lookup->match); }

bool StartupLookupVisit(const NStartupItem* item, void* user) {
  NStartupLookup* lookup = static_cast<NStartupLookup*>(user);
  if (!PathEqualsNoCaseSep(StringData(&item->name), lookup->name)) return true;
  if (lookup->source >= 0 && item->source != lookup->source) return true;
  bool sameHive = (item->machine != 0) == lookup->machine;
  // A given location makes the hive mandatory; without one, an item of the other hive can still
  // serve as a fallback.
  if (lookup->location && (!sameHive || !PathEqualsNoCaseSep(StringData(&item->location), lookup->location))) {
    return true;
  }
  // The first match is kept whatever its hive, and a later one replaces it only from the asked
  // hive. If the user's hive is asked and the machine's item comes first, that item is held until
  // the user's own turns up.
  if (!lookup->found || sameHive) {
    CopyStartupItem(&lookup->match, item);
    lookup->found = true;
    lookup->exact = sameHive;
  }
  // Returning false stops the enumeration once the asked hive has matched, as nothing later could
  // be better.
  return !sameHive;
}

const char* StartupApprovedKey(i32 source, const char* location) {
  if (source == kStartupFolder) return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";
  if (ContainsNoCase(location, "WOW6432Node")) return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32";
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
}

void AppendStartupItemJson(NString* out, const NStartupItem* item, bool orphan) {
  const char* keys[] = {"name", "displayName", "command", "image", "location"};
  // The name is written twice, as "name" and as "displayName"; the two arrays must stay in step.
  const NString* values[] = {&item->name, &item->name, &item->command, &item->image, &item->location};
  for (i32 i = 0; i < 5; ++i) {
    StringAppendCStr(out, i ? ",\"" : "{\"");
    StringAppendCStr(out, keys[i]);
    StringAppendCStr(out, "\":\"");
    NString escaped = EscapeJsonText(StringData(values[i]));
    StringAppend(out, &escaped);
    StringRelease(&escaped);
    StringAppendChar(out, '"');
  }
  StringAppendCStr(out, ",\"source\":");
  // The source is written as a single digit, so a value outside 0 to 2 is written as 0.
  StringAppendChar(out, static_cast<char>('0' + (item->source >= 0 && item->source <= 2 ? item->source : 0)));
  StringAppendCStr(out, item->machine ? ",\"machine\":true" : ",\"machine\":false");
  StringAppendCStr(out, item->enabled ? ",\"enabled\":true" : ",\"enabled\":false");
  StringAppendCStr(out, orphan ? ",\"orphan\":true}" : ",\"orphan\":false}");
}
