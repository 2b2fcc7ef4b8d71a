/*
 * Reads and writes the text forms the quarantine depends on: task ids, blob names, index lines and
 * registry backup records. ForEachIndexItem splits an index into items, telling sealed lines from
 * older ones by their number of bars, and marks each item valid or not for its callback. For the
 * registry, a line goes through ParseRegRecord, its hex through DecodeHexData, and
 * IsRestorableRegRecord then accepts only keys and values that the startup toggles or the tweaks
 * use. Nothing here touches the disk or the registry.
 */
#include "QuarantineIndex.h"

#include <stdio.h>
#include <string.h>

#include "JsonScan.h"
#include "NClasses/NLineReader.h"
#include "Tweaks.h"

namespace {
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at text (at most length bytes) as a value up to 2147483647; the count of digits, 0 when there
// are none, -1 when the value is too large.
i32 ReadNumber(const char* text, i64 length, i64* value) {
  // The limit is tested after each digit, so v stays far inside an i64 however long the run of
  // digits is. For "000012.bin" the value is 12 and the count 6: leading zeros count as digits.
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

// Equal ignoring ASCII case; nothing else is folded ("/" and "\\" stay apart).
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

const char* const kApprovedKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
};

// These are the registry's own type numbers for REG_SZ, REG_BINARY and REG_DWORD, as a record's
// regType carries them.
constexpr i64 kRegSz = 1;
constexpr i64 kRegBinary = 3;
constexpr i64 kRegDword = 4;

bool IsApprovedKey(const char* key) {
  for (const char* k : kApprovedKeys)
    if (EqualsNoCase(k, key)) return true;
  return false;
}

// The tweak value written under key with that name, or null.
const NTweakValue* FindTweakValue(const char* key, const char* name) {
  for (i32 row = 0; row < kTweakCount; ++row) {
    const NTweakValues& values = kTweakValues[row];
    for (i32 i = 0; i < values.count; ++i) {
      if (EqualsNoCase(values.values[i].key, key) && EqualsNoCase(values.values[i].name, name)) return &values.values[i];
    }
  }
  return nullptr;
}

// A key record carries no value name, so the key alone has to match one of the classic menu keys
// or the key of some tweak value.
bool IsTweakKey(const char* key) {
  if (EqualsNoCase(kClassicMenuKey, key) || EqualsNoCase(kClassicMenuServerKey, key)) return true;
  for (i32 row = 0; row < kTweakCount; ++row) {
    for (i32 i = 0; i < kTweakValues[row].count; ++i)
      if (EqualsNoCase(kTweakValues[row].values[i].key, key)) return true;
  }
  return false;
}

// The toggle's layout: enabled 02 and eleven zero bytes; disabled 03, three zero bytes and a FILETIME.
bool IsApprovedData(const u8* data, i32 length) {
  if (length != 12 || (data[0] != 2 && data[0] != 3)) return false;
  // For 2 the loop checks bytes 1 to 11; for 3 it checks bytes 1 to 3 and leaves 4 to 11 free,
  // since the time may be any value.
  for (i32 i = 1; i < (data[0] == 2 ? 12 : 4); ++i)
    if (data[i] != 0) return false;
  return true;
}

// The key picks the rule, and a key that matches one rule is not tried against the next. A startup
// key needs the toggle's binary layout, the classic menu server key needs an empty default value,
// and anything else must be a known tweak value holding one of its two settings.
bool IsRestorableValue(const NRegRecord* r, const u8* data, i32 length) {
  const char* key = StringData(&r->keyPath);
  const char* name = StringData(&r->valueName);
  if (IsApprovedKey(key)) {
    // Named like the startup item; the toggle gives the name at most 511 UTF-16 units.
    return StringLength(&r->valueName) > 0 && StringLength(&r->valueName) < 1024 && r->regType == kRegBinary &&
           IsApprovedData(data, length);
  }
  if (r->machine) return false;
  if (EqualsNoCase(kClassicMenuServerKey, key)) {
    // An empty value name means the key's default value, and two zero bytes are an empty UTF-16
    // string with its terminator.
    return StringLength(&r->valueName) == 0 && r->regType == kRegSz && length == 2 && data[0] == 0 && data[1] == 0;
  }
  const NTweakValue* v = FindTweakValue(key, name);
  if (!v || r->regType != kRegDword || length != 4) return false;
  // A DWORD is stored low byte first, so 01 00 00 00 reads as 1. Only the tweak's on or off value
  // passes; any other number is refused even under the right name.
  u32 value = static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8 | static_cast<u32>(data[2]) << 16 |
              static_cast<u32>(data[3]) << 24;
  return value == v->on || value == v->off;
}

// The number after "\"key\":" and blanks; fallback when the key is missing or no number follows.
i64 FindNumber(const char* text, const char* key, i64 fallback) {
  char quoted[64];
  snprintf(quoted, sizeof(quoted), "\"%s\":", key);
  // This is a plain text search that takes the first match, with no regard to nesting.
  const char* at = strstr(text, quoted);
  if (!at) return fallback;
  at += strlen(quoted);
  while (*at == ' ' || *at == '\t') ++at;
  bool negative = *at == '-';
  if (negative) ++at;
  if (!IsDigit(*at)) return fallback;
  // The loop stops taking digits once v reaches 0x7FFFFFFF, so a long number cannot overflow the
  // i64; the result may still be somewhat above that limit.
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

// The id becomes the name of one folder, so separators, the colon, wildcards and ".." are refused,
// as is anything over 64 bytes. The ".." test is on the whole text, so "a..b" fails too.
bool IsValidTaskId(const char* id) {
  if (!id) return false;
  size_t n = strlen(id);
  if (n < 1 || n > 64 || strstr(id, "..")) return false;
  return strpbrk(id, "\n\r\"*/:<>?\\|") == nullptr;
}

// The bar separates the fields of an index line and a line end closes it, so a path holding either
// could not be read back as it was written.
bool IsQuarantinablePath(const char* path) {
  if (!path) return false;
  size_t n = strlen(path);
  return n > 0 && n <= static_cast<size_t>(kMaxQuarantinePathBytes) && strpbrk(path, "|\r\n") == nullptr;
}

NString BlobName(i32 number) {
  NString out = StringNull();
  // Six is the least width, not a limit: 12 gives "000012.bin" and 1000000 gives "1000000.bin".
  StringFormat(&out, "%06d.bin", number);
  return out;
}

// Accepts exactly what BlobName writes for numbers from 1 up, so that each number has one name:
// "000012.bin" gives 12, while "12.bin" and "0000012.bin" are refused. A number above 2147483647
// makes ReadNumber return -1, which fails the test for six digits.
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

// Stricter than ForEachIndexItem: a single line that does not start with a number and ".bin|"
// fails the whole index, with the result left at 0, because a highest number taken from a damaged
// index could be too low. An empty index succeeds with 0.
bool IndexHighestNumber(const char* data, i64 length, i32* highest) {
  *highest = 0;
  NLineReader r;
  LineReaderInit(&r, data, length);
  const char* line;
  i64 lineLength;
  i64 best = 0;
  while (LineReaderNext(&r, &line, &lineLength)) {
    i64 value = 0;
    i32 digits = ReadNumber(line, lineLength, &value);
    if (digits <= 0 || lineLength < digits + 5 || memcmp(line + digits, ".bin|", 5) != 0) return false;
    if (value > best) best = value;
  }
  if (LineReaderRest(&r, &line) > 0) return false;
  *highest = static_cast<i32>(best);
  return true;
}

namespace {
// The size field as a decimal number (a CR at the very end of the line aside); false for anything else.
bool ParseSize(const char* text, const char* end, u64* size) {
  *size = 0;
  if (text >= end) return false;
  for (const char* p = text; p < end; ++p) {
    if (*p == '\r' && p + 1 == end) break;
    // The bound is checked before the multiplication: a size up to 1844674407370955160 times ten
    // plus 9 still fits in 64 bits, and a larger one fails instead of wrapping.
    if (!IsDigit(*p) || *size > (~0ULL - 9) / 10) return false;
    *size = *size * 10 + static_cast<u64>(*p - '0');
  }
  return true;
}

bool IsLowerHex64(const char* text, i64 length) {
  if (length != 64) return false;
  for (i64 i = 0; i < 64; ++i)
    if (!IsDigit(text[i]) && !(text[i] >= 'a' && text[i] <= 'f')) return false;
  return true;
}

// A sealed line: blob|source|size|sha256|folder|mac.
void ParseSealedLine(const char* line, i64 length, NIndexItem* item) {
  const char* bars[5];
  i32 n = 0;
  for (const char* p = line; p < line + length && n < 5; ++p)
    if (*p == '|') bars[n++] = p;
  item->blob = StringFromData(line, static_cast<i32>(bars[0] - line));
  item->source = StringFromData(bars[0] + 1, static_cast<i32>(bars[1] - bars[0] - 1));
  item->sha256 = StringFromData(bars[2] + 1, static_cast<i32>(bars[3] - bars[2] - 1));
  item->folder = StringFromData(bars[3] + 1, static_cast<i32>(bars[4] - bars[3] - 1));
  bool sized = ParseSize(bars[1] + 1, bars[2], &item->size);
  // A zero byte anywhere makes the line invalid, since code that reads a field as a C string would
  // see a shorter text than the line holds.
  item->valid = sized && length <= kMaxSealedLineBytes && memchr(line, 0, static_cast<size_t>(length)) == nullptr &&
                ParseBlobName(StringData(&item->blob), StringLength(&item->blob), nullptr) &&
                StringLength(&item->source) > 0 && StringLength(&item->folder) > 0 &&
                IsLowerHex64(StringData(&item->sha256), StringLength(&item->sha256));
}

// A line of the older format, read as the restore always read it.
bool ParseOlderLine(const char* line, i64 lineLength, NIndexItem* item) {
  // Both bars must lie within the first 1199 bytes. A longer line that has them there is still
  // handed on, but as invalid, so it is counted instead of vanishing.
  i32 n = lineLength > 1199 ? 1199 : static_cast<i32>(lineLength);
  const char* first = static_cast<const char*>(memchr(line, '|', static_cast<size_t>(n)));
  const char* second =
      first ? static_cast<const char*>(memchr(first + 1, '|', static_cast<size_t>(line + n - first - 1))) : nullptr;
  if (!second) return false;
  item->blob = StringFromData(line, static_cast<i32>(first - line));
  item->source = StringFromData(first + 1, static_cast<i32>(second - first - 1));
  // The size is read from the whole line, not from the cut copy: a cut size would mismatch.
  bool sizeOk = ParseSize(second + 1, line + lineLength, &item->size);
  item->valid = sizeOk && lineLength <= 1199 &&
                ParseBlobName(StringData(&item->blob), StringLength(&item->blob), nullptr) &&
                StringLength(&item->source) > 0 &&
                memchr(first + 1, 0, static_cast<size_t>(second - first - 1)) == nullptr;
  return true;
}
}  // namespace

// Returns how many items were handed to fn, invalid ones included. An item's strings are released
// as soon as fn returns, so a callback that needs them later must keep its own copies.
i32 ForEachIndexItem(const char* data, i64 length, NIndexItemFn fn, void* user) {
  i32 items = 0;
  NLineReader r;
  LineReaderInit(&r, data, length);
  const char* line;
  i64 lineLength;
  while (LineReaderNext(&r, &line, &lineLength)) {
    if (lineLength <= 4) continue;
    NIndexItem item = {StringNull(), StringNull(), 0, false, false, StringNull(), StringNull()};
    i32 bars = 0;
    // Counting up to six is enough to tell exactly five from more: five bars make a sealed line,
    // and any other count is tried as the older format.
    for (i64 i = 0; i < lineLength && bars < 6; ++i) bars += line[i] == '|';
    if (bars == 5) {
      item.sealed = true;
      ParseSealedLine(line, lineLength, &item);
    } else if (!ParseOlderLine(line, lineLength, &item)) {
      continue;
    }
    fn(&item, user);
    StringRelease(&item.blob);
    StringRelease(&item.source);
    StringRelease(&item.sha256);
    StringRelease(&item.folder);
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

// The record passed in must have been initialised, because its old strings are released first; one
// record can therefore serve line after line. True means only that a key path was found: whether
// the kind, type and data are acceptable is left to IsRestorableRegRecord.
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
  // A record without a type counts as 1, a plain string.
  out->regType = FindNumber(t, "regType", 1);
  out->dataHex = JsonFindString(t, "dataHex");
  StringRelease(&text);
  return StringLength(&out->keyPath) > 0;
}

bool IsRestorableRegRecord(const NRegRecord* r, const u8* data, i32 length) {
  if (!r || StringLength(&r->keyPath) == 0) return false;
  // Nothing seals the backup, and any program of the user can write it: a record for the machine's hive
  // would let it change machine-wide settings through an elevated restore. Only the user's own hive,
  // which that program can write itself, is put back.
  if (r->machine) return false;
  const char* key = StringData(&r->keyPath);
  if (StringCompareCStr(&r->kind, "key") == 0) return IsApprovedKey(key) || (!r->machine && IsTweakKey(key));
  // A negative length, which DecodeHexData returns for bad hex, is refused here before the data is
  // looked at.
  if (StringCompareCStr(&r->kind, "value") == 0) return length >= 0 && IsRestorableValue(r, data, length);
  return false;
}

// Returns the number of bytes written, 0 for null or empty text, and -1 for a bad digit or more
// data than fits, never a cut result. With an odd count such as "0a1", the second digit of the
// last pair is the terminator, which is no hex digit, so the text is refused before the loop can
// step past its end.
i32 DecodeHexData(const char* hex, u8* out, i32 capacity) {
  if (!hex) return 0;
  i32 n = 0;
  for (; hex[0]; hex += 2) {
    i32 hi = HexValue(hex[0]);
    i32 lo = hi < 0 ? -1 : HexValue(hex[1]);
    if (lo < 0 || n == capacity) return -1;
    out[n++] = static_cast<u8>(hi * 16 + lo);
  }
  return n;
}

void ForEachLine(const char* data, i64 length, NLineFn fn, void* user) {
  NLineReader r;
  LineReaderInit(&r, data, length);
  const char* line;
  i64 lineLength;
  while (LineReaderNext(&r, &line, &lineLength)) {
    // The callback takes its length as an i32, so a line too long for one is skipped instead of
    // being passed with a wrong length.
    if (lineLength > 0x7FFFFFFF) continue;
    fn(line, static_cast<i32>(lineLength), user);
  }
}
