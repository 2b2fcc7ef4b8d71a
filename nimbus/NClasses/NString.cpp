/*
 * Implements NString on top of nstr::Rep<char>, which does the record work of allocating,
 * counting, growing and releasing. Records with a positive count can be shared between strings; a
 * negative count marks one that is not shared, so its characters are copied instead. The in-place
 * edits therefore call StringMakeUnique first and leave the text as it was if that fails. The
 * shared empty record also has a negative count but lies in read-only memory, which is why code
 * about to write tests for it separately.
 */
#include "NString.h"

#include <stdio.h>

#include "NCharClass.h"
#include "NStringRep.h"

namespace nstr {
// The one shared empty record: {count -1, length 0, capacity 0} and zero characters, in read-only
// memory. It serves as an empty narrow and an empty wide text.
alignas(8) static const u8 kSharedEmpty[sizeof(NStringHeader) + 8] = {0xFF, 0xFF, 0xFF, 0xFF};
const u8* SharedEmptyRecord() { return kSharedEmpty; }
}  // namespace nstr

typedef nstr::Rep<char> R;

// Turns a null record pointer, such as one from a failed allocation, into the shared empty record,
// so builders report failure as the null string.
static NString Wrap(char* p) { return NString{p ? p : R::Empty()}; }

const void* SharedEmptyCharacters() { return R::Empty(); }

void StringInit(NString* s) { s->data = R::Empty(); }
NString StringNull() { return Wrap(nullptr); }

NString StringFromCStr(const char* text) {
  if (!text) return StringNull();
  return Wrap(R::FromData(text, R::CStrLength(text)));
}

NString StringFromData(const void* data, i32 length) {
  if (!data || length < 0) return StringNull();
  return Wrap(R::FromData(static_cast<const char*>(data), length));
}

NString StringCopy(const NString* source) { return Wrap(R::Copy(source->data)); }

// The reference passes to the result and the source becomes the null string, so the count does not
// change.
NString StringMove(NString* source) {
  NString out = Wrap(source->data);
  source->data = R::Empty();
  return out;
}

void StringRelease(NString* s) { R::Release(s->data); }
void StringReset(NString* s) { R::Release(s->data); }

void StringClear(NString* s) {
  if (R::Length(s->data) == 0) return;
  // A never-shared record is kept with its capacity and just gets length 0; other records are let
  // go. The first test matters because the read-only empty record has count -1 too.
  if (!R::IsEmptyRecord(s->data) && R::Count(s->data) < 0) {
    R::SetLength(s->data, 0);
    return;
  }
  StringReset(s);
}

// Overwrites the characters when this string is the sole holder and keeps the record for reuse.
// When the record is shared, it only gives up its own reference, and the text stays intact for the
// other holders.
void StringSecureClear(NString* s) {
  char* p = s->data;
  if (R::IsEmptyRecord(p)) return;
  NStringHeader* h = R::Hdr(p);
  if (R::Count(p) < 2) {
    // The whole capacity plus the NUL is zeroed, not just the length, since remains of an earlier,
    // longer text may lie behind the current end.
    memset(p, 0, static_cast<size_t>(h->capacity) + 1);
    h->length = 0;
    return;
  }
  s->data = R::Empty();
  // The fetch returns the count before the subtraction: 3 means two holders remain, 1 means this
  // was the last.
  if (__atomic_fetch_sub(&h->count, 1, __ATOMIC_ACQ_REL) <= 1) {
    // The other holders let go meanwhile: this was the last reference after all.
    memset(p, 0, static_cast<size_t>(h->capacity) + 1);
    MemFree(h);
  }
}

void StringSwap(NString* a, NString* b) {
  char* t = a->data;
  a->data = b->data;
  b->data = t;
}

void StringAssign(NString* target, const NString* source) {
  char* src = R::Chars(source->data);
  char* dst = R::Chars(target->data);
  // Covers self-assignment and two strings that already share a record; releasing first could
  // otherwise free the source.
  if (src == dst) return;
  bool targetNeverShared = !R::IsEmptyRecord(dst) && R::Count(dst) < 0;
  // If either side is never shared, the characters are copied into the target's own record.
  // Otherwise the target drops its record and goes through R::Copy.
  if (targetNeverShared || R::Count(src) < 0) {
    target->data = dst;
    R::AssignData(target->data, src, R::Length(src));
    return;
  }
  R::Release(target->data);
  target->data = R::Copy(src);
}

void StringAssignCStr(NString* target, const char* text) { R::AssignCStr(target->data, text); }
void StringSetCStr(NString* target, const char* text) { R::AssignCStr(target->data, text); }
bool StringPrepare(NString* s, i32 n) { return R::Prepare(s->data, n); }

const char* StringData(const NString* s) { return R::Chars(s->data); }
char* StringChars(NString* s) { return R::Chars(s->data); }
NStringHeader* StringHeader(const NString* s) { return R::Hdr(s->data); }
i32 StringLength(const NString* s) { return R::Length(s->data); }
bool StringIsEmpty(const NString* s) { return R::Length(s->data) == 0; }
bool StringIsSharedEmpty(const NString* s) { return R::IsEmptyRecord(s->data); }

// An index outside the text gives 0, the same value as an embedded NUL.
char StringCharAt(const NString* s, i32 i) {
  if (i < 0 || i >= R::Length(s->data)) return 0;
  return s->data[i];
}

void StringAppendRaw(NString* s, i32 n, const void* data) {
  R::AppendRaw(s->data, n, static_cast<const char*>(data));
}
void StringAppend(NString* s, const NString* other) {
  StringAppendRaw(s, StringLength(other), StringData(other));
}
void StringAppendCStr(NString* s, const char* text) {
  if (text) StringAppendRaw(s, R::CStrLength(text), text);
}
void StringAppendData(NString* s, const void* data, i32 n) { StringAppendRaw(s, n, data); }
void StringAppendChar(NString* s, char c) { StringAppendRaw(s, 1, &c); }

bool StringConcat(NString* out, i32 firstLength, const void* firstData, i32 secondLength, const void* secondData) {
  if (firstLength < 0 || secondLength < 0) return false;
  // Added in 64 bits, because two valid i32 lengths can overflow an i32.
  i64 n = static_cast<i64>(firstLength) + secondLength;
  if (n >= 0x7FFFFFFF) return false;
  if (n == 0) return true;
  i32 total = static_cast<i32>(n);
  // Leaves half as much again for later appends: a total of 100 gets a capacity of 150. The
  // comparison is arranged to avoid overflow, and a total too large to grow by half gets its exact
  // size.
  i32 grown = kStringMaxLength - total / 2 < total ? total : total + total / 2;
  char* p = R::Allocate(grown);
  // If the roomier block cannot be had, the exact size is tried before giving up.
  if (!p) p = R::Allocate(total);
  if (!p) return false;
  if (firstLength) memcpy(p, firstData, static_cast<size_t>(firstLength));
  if (secondLength) memcpy(p + firstLength, secondData, static_cast<size_t>(secondLength));
  R::SetLength(p, total);
  out->data = p;
  return true;
}

NString ConcatStringText(const NString* s, const char* text) {
  NString out = StringNull();
  if (!text) return out;
  StringConcat(&out, StringLength(s), StringData(s), R::CStrLength(text), text);
  return out;
}

// Compares by length and bytes, so embedded NULs count, unlike in the comparisons with C text.
bool StringEquals(const NString* a, const NString* b) {
  i32 n = StringLength(a);
  return n == StringLength(b) && memcmp(StringData(a), StringData(b), static_cast<size_t>(n)) == 0;
}

i32 StringCompareCStr(const NString* s, const char* text) { return R::Compare(s->data, text); }

static u8 FoldAscii(u8 c) { return (c >= 'A' && c <= 'Z') ? static_cast<u8>(c + 32) : c; }

// Folds A to Z only and compares bytes as unsigned, so bytes from 0x80 up sort after ASCII. "abC"
// against "ABd" gives 'c' - 'd' = -1. The walk stops at the first difference or a common NUL, so
// it does not run past the shorter text. Null text equals an empty string.
i32 StringCompareNoCase(const NString* s, const char* text) {
  if (!text) return StringLength(s) == 0 ? 0 : 1;
  const u8* a = reinterpret_cast<const u8*>(StringData(s));
  const u8* b = reinterpret_cast<const u8*>(text);
  for (i32 i = 0;; ++i) {
    u8 x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return static_cast<i32>(x) - static_cast<i32>(y);
    if (x == 0) return 0;
  }
}

bool StringEndsWith(const NString* s, const void* suffix, i32 length) {
  if (!suffix || length <= 0) return true;
  i32 n = StringLength(s);
  if (length > n) return false;
  return memcmp(StringData(s) + n - length, suffix, static_cast<size_t>(length)) == 0;
}

i32 StringFindChar(const NString* s, char c) {
  i32 n = StringLength(s);
  if (n == 0) return -1;
  // The terminating NUL is searched as well: looking for 0 in "abc" gives 3. An empty string gives
  // -1 even then.
  const void* hit = memchr(StringData(s), c, static_cast<size_t>(n) + 1);
  return hit ? static_cast<i32>(static_cast<const char*>(hit) - StringData(s)) : -1;
}

i32 StringFindLastChar(const NString* s, char c) {
  const char* p = StringData(s);
  for (i32 i = StringLength(s) - 1; i >= 0; --i) {
    if (p[i] == c) return i;
  }
  return -1;
}

i32 StringFind(const NString* s, const char* needle) { return StringFindFrom(s, needle, 0); }

i32 StringFindFrom(const NString* s, const char* needle, i32 start) {
  if (!needle || start < 0 || start > StringLength(s)) return -1;
  // An empty needle matches at the start position, which may equal the length.
  if (!*needle) return start;
  // The search stops at the first embedded NUL of the haystack.
  const char* from = StringData(s) + start;
  i32 available = static_cast<i32>(strnlen(from, static_cast<size_t>(StringLength(s) - start)));
  i32 at = FindSubstring(from, available, needle, R::CStrLength(needle));
  // The match is relative to start: "," in "a,b,c" from 2 is found at 1 in "b,c", so the result is
  // 3.
  return at < 0 ? -1 : start + at;
}

// A count beyond the end takes the whole text; zero or less gives the null string.
NString StringLeft(const NString* s, i32 n) {
  i32 length = StringLength(s);
  i32 count = n < length ? n : length;
  if (count <= 0) return StringNull();
  return StringFromData(StringData(s), count);
}

NString StringMid(const NString* s, i32 start) {
  if (start < 0) start = 0;
  i32 length = StringLength(s);
  if (start >= length) return StringNull();
  return StringFromData(StringData(s) + start, length - start);
}

void StringToLower(NString* s) {
  // Taking a private record first keeps other holders of the same text from seeing the change.
  if (StringLength(s) == 0 || !StringMakeUnique(s)) return;
  char* p = s->data;
  for (i32 i = 0; i < R::Length(p); ++i) {
    if (CharClassOf(static_cast<u8>(p[i])) & kCharUpper) p[i] = static_cast<char>(p[i] + 32);
  }
}

void StringTrimLeft(NString* s) {
  if (StringLength(s) == 0 || !StringMakeUnique(s)) return;
  char* p = s->data;
  i32 n = R::Length(p), i = 0;
  while (i < n && CharIsWhitespace(static_cast<u8>(p[i]))) ++i;
  if (i == 0) return;
  // The ranges overlap, hence memmove. For "  ab", i is 2 and n is 4, so two characters move to
  // the front and the length becomes 2.
  memmove(p, p + i, static_cast<size_t>(n - i));
  R::SetLength(p, n - i);
}

void StringTrimRight(NString* s) {
  if (StringLength(s) == 0 || !StringMakeUnique(s)) return;
  char* p = s->data;
  // The final run of whitespace before the first NUL is cut off.
  i32 end = static_cast<i32>(strnlen(p, static_cast<size_t>(R::Length(p))));
  i32 cut = end;
  while (cut > 0 && CharIsWhitespace(static_cast<u8>(p[cut - 1]))) --cut;
  // Shortening here also drops whatever followed an embedded NUL; without whitespace before that
  // NUL the text stays whole.
  if (cut < end) R::SetLength(p, cut);
}

void StringTrim(NString* s) {
  // Trimming the right end first leaves fewer characters for the left trim to move.
  StringTrimRight(s);
  StringTrimLeft(s);
}

bool StringMakeUnique(NString* s) { return R::MakeUnique(s->data); }
char* StringGetBuffer(NString* s, i32 n) { return R::GetBuffer(s->data, n); }
char* StringSetLength(NString* s, i32 n) { return R::SetLengthChecked(s->data, n); }
void StringUpdateLength(NString* s, i32 n) { R::UpdateLength(s->data, n); }
void StringReserve(NString* s, i32 n) { R::Reserve(s->data, n); }

i32 StringFormatV(NString* s, const char* format, va_list args) {
  if (!format) return -1;
  va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
  // the real formatting.
  va_copy(measure, args);
  int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0 || n > kStringMaxLength) return -1;
  if (n == 0 && StringIsSharedEmpty(s)) return 0;
  // Always format into a fresh record: the arguments may point into the current one.
  char* p = R::Allocate(n);
  if (!p) return -1;
  vsnprintf(p, static_cast<size_t>(n) + 1, format, args);
  R::SetLength(p, n);
  bool neverShared = !R::IsEmptyRecord(s->data) && R::Count(s->data) < 0;
  // Released only after formatting, when arguments pointing into the old text are no longer
  // needed.
  R::Release(s->data);
  // The replacement takes over the never-shared mark, so later assignments keep copying characters
  // for this string.
  if (neverShared) R::Hdr(p)->count = -1;
  s->data = p;
  return n;
}

i32 StringFormat(NString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  i32 n = StringFormatV(s, format, args);
  va_end(args);
  return n;
}

// Fills the buffer from its end, lowest digit first: 305 writes 5, 0, 3. The loop body runs at
// least once, so 0 gives "0", and the largest u64 needs 20 of the 24 bytes.
NString UInt64ToString(u64 v) {
  char digits[24];
  i32 i = sizeof(digits);
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return StringFromData(digits + i, static_cast<i32>(sizeof(digits)) - i);
}

NString UInt32ToString(u32 v) { return UInt64ToString(v); }

NStringHeader* StringRetainRep(const NString* s) { return R::RetainRep(s->data); }
void StringAdoptRep(NString* s, char* characters) { R::AdoptRep(s->data, characters); }
