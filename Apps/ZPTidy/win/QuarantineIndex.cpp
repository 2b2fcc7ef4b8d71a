#include "QuarantineIndex.h"

#include <stdio.h>
#include <string.h>

#include "JsonScan.h"

namespace {
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at text (at most length bytes) as a value up to 2147483647; the count of digits, 0 when there
// are none, -1 when the value is too large.
i32 ReadNumber(const char* text, i64 length, i64* value) {
  i64 v = 0;
  i32 n = 0;
  while (n < length && IsDigit(text[n])) {
    v = v * 10 + (text[n] - '0');
    if (v > 2147483647) return -1;
    ++n;
  }
  *value = v;
  return n;
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

const char* const kUserKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
    "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager",
    "Software\\Policies\\Microsoft\\Windows\\Explorer",
    "Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Search",
    "Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo",
    "Software\\Microsoft\\Siuf\\Rules",
    "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}",
    "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32",
    "Software\\ZephraTidy_ExecTest",
};
const char* const kMachineKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
};

// The number after "\"key\":" and blanks; fallback when the key is missing or no number follows.
i64 FindNumber(const char* text, const char* key, i64 fallback) {
  char quoted[64];
  snprintf(quoted, sizeof(quoted), "\"%s\":", key);
  const char* at = strstr(text, quoted);
  if (!at) return fallback;
  at += strlen(quoted);
  while (*at == ' ' || *at == '\t') ++at;
  bool negative = *at == '-';
  if (negative) ++at;
  if (!IsDigit(*at)) return fallback;
  i64 v = 0;
  while (IsDigit(*at) && v < 0x7FFFFFFF) v = v * 10 + (*at++ - '0');
  return negative ? -v : v;
}

inline i32 HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool IsValidTaskId(const char* id) {
  if (!id) return false;
  size_t n = strlen(id);
  if (n < 1 || n > 64 || strstr(id, "..")) return false;
  return strpbrk(id, "\n\r\"*/:<>?\\|") == nullptr;
}

bool IsQuarantinablePath(const char* path) {
  if (!path) return false;
  size_t n = strlen(path);
  return n > 0 && n <= static_cast<size_t>(kMaxQuarantinePathBytes) && strpbrk(path, "|\r\n") == nullptr;
}

NString BlobName(i32 number) {
  NString out = StringNull();
  StringFormat(&out, "%06d.bin", number);
  return out;
}

bool ParseBlobName(const char* name, i32 length, i32* number) {
  if (!name || length < 10) return false;
  i64 value = 0;
  i32 digits = ReadNumber(name, length, &value);
  if (digits < 6 || digits + 4 != length || memcmp(name + digits, ".bin", 4) != 0) return false;
  // The written form: six digits with leading zeros, more only when the number needs them.
  if (digits > 6 && name[0] == '0') return false;
  if (value < 1) return false;
  if (number) *number = static_cast<i32>(value);
  return true;
}

NString IndexLine(const char* blob, const char* path, u64 size) {
  NString out = StringNull();
  StringFormat(&out, "%s|%s|%llu\n", blob, path, static_cast<unsigned long long>(size));
  return out;
}

bool IndexHighestNumber(const char* data, i64 length, i32* highest) {
  *highest = 0;
  if (length <= 0) return true;
  if (data[length - 1] != '\n') return false;
  i64 pos = 0;
  i64 best = 0;
  while (pos < length) {
    const char* line = data + pos;
    const char* end = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(length - pos)));
    i64 lineLength = end - line;
    i64 value = 0;
    i32 digits = ReadNumber(line, lineLength, &value);
    if (digits <= 0 || lineLength < digits + 5 || memcmp(line + digits, ".bin|", 5) != 0) return false;
    if (value > best) best = value;
    pos += lineLength + 1;
  }
  *highest = static_cast<i32>(best);
  return true;
}

i32 ForEachIndexItem(const char* data, i64 length, NIndexItemFn fn, void* user) {
  i32 items = 0;
  i64 pos = 0;
  while (data && pos < length) {
    const char* line = data + pos;
    const char* end = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(length - pos)));
    i64 lineLength = end ? end - line : length - pos;
    pos += lineLength + 1;
    if (lineLength <= 4) continue;
    i32 n = lineLength > 1199 ? 1199 : static_cast<i32>(lineLength);
    const char* first = static_cast<const char*>(memchr(line, '|', static_cast<size_t>(n)));
    const char* second =
        first ? static_cast<const char*>(memchr(first + 1, '|', static_cast<size_t>(line + n - first - 1))) : nullptr;
    if (!second) continue;
    NIndexItem item;
    item.blob = StringFromData(line, static_cast<i32>(first - line));
    item.source = StringFromData(first + 1, static_cast<i32>(second - first - 1));
    // The size is read from the whole line, not from the cut copy: a cut size would mismatch.
    const char* sizeText = second + 1;
    const char* lineEnd = line + lineLength;
    u64 size = 0;
    bool sizeOk = sizeText < lineEnd;
    for (const char* p = sizeText; p < lineEnd && sizeOk; ++p) {
      if (*p == '\r' && p + 1 == lineEnd) break;
      if (!IsDigit(*p) || size > (~0ULL - 9) / 10) sizeOk = false;
      else size = size * 10 + static_cast<u64>(*p - '0');
    }
    item.size = size;
    item.valid = sizeOk && lineLength <= 1199 &&
                 ParseBlobName(StringData(&item.blob), StringLength(&item.blob), nullptr) &&
                 StringLength(&item.source) > 0 &&
                 memchr(first + 1, 0, static_cast<size_t>(second - first - 1)) == nullptr;
    fn(&item, user);
    StringRelease(&item.blob);
    StringRelease(&item.source);
    ++items;
  }
  return items;
}

void RegRecordInit(NRegRecord* r) {
  r->kind = StringNull();
  r->machine = false;
  r->keyPath = StringNull();
  r->valueName = StringNull();
  r->regType = 1;
  r->dataHex = StringNull();
}

void RegRecordRelease(NRegRecord* r) {
  StringRelease(&r->kind);
  StringRelease(&r->keyPath);
  StringRelease(&r->valueName);
  StringRelease(&r->dataHex);
}

bool ParseRegRecord(const char* line, i32 length, NRegRecord* out) {
  RegRecordRelease(out);
  RegRecordInit(out);
  if (!line || length <= 8) return false;
  NString text = StringFromData(line, length);
  const char* t = StringData(&text);
  out->kind = JsonFindString(t, "kind");
  NString hive = JsonFindString(t, "hive");
  out->machine = StringCompareCStr(&hive, "HKLM") == 0;
  StringRelease(&hive);
  out->keyPath = JsonFindString(t, "keyPath");
  out->valueName = JsonFindString(t, "valueName");
  out->regType = FindNumber(t, "regType", 1);
  out->dataHex = JsonFindString(t, "dataHex");
  StringRelease(&text);
  return StringLength(&out->keyPath) > 0;
}

bool IsRestorableRegKey(bool machine, const char* keyPath) {
  if (!keyPath) return false;
  if (machine) {
    for (const char* k : kMachineKeys)
      if (EqualsNoCase(k, keyPath)) return true;
    return false;
  }
  for (const char* k : kUserKeys)
    if (EqualsNoCase(k, keyPath)) return true;
  return false;
}

i32 DecodeHexData(const char* hex, u8* out, i32 capacity) {
  i32 n = 0;
  while (hex && n < capacity) {
    i32 hi = HexValue(hex[0]);
    if (hi < 0) break;
    i32 lo = HexValue(hex[1]);
    if (lo < 0) break;
    out[n++] = static_cast<u8>(hi * 16 + lo);
    hex += 2;
  }
  return n;
}

void ForEachLine(const char* data, i64 length, NLineFn fn, void* user) {
  i64 pos = 0;
  while (data && pos < length) {
    const char* line = data + pos;
    const char* end = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(length - pos)));
    i64 lineLength = end ? end - line : length - pos;
    pos += lineLength + 1;
    if (lineLength > 0x7FFFFFFF) continue;
    fn(line, static_cast<i32>(lineLength), user);
  }
}
