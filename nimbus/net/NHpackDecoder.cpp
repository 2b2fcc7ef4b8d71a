/*
 * Turns a header block into owned name and value strings. A cursor walks the bytes, each
 * representation takes its text from the static table, the dynamic table or literal strings, and a
 * finished field must pass the given check before it may enter the dynamic table. Blocks have to
 * be decoded in the order the peer encoded them, because each can change the table that later
 * indexes refer to.
 */
#include <string.h>

#include "NClasses/NMemory.h"
#include "net/NHpack.h"
#include "net/NHpackHuffman.h"

namespace {

struct Reader {
  const u8* p;
  u32 n;
  u32 at;
};

// RFC 7541 section 5.1; false past the block or beyond 2^32 - 1.
bool ReadInt(Reader* r, int prefixBits, u32* value) {
  if (r->at >= r->n) return false;
  u32 limit = (1u << prefixBits) - 1;
  u64 v = r->p[r->at++] & limit;
  if (v < limit) {
    *value = static_cast<u32>(v);
    return true;
  }
  // Continuation bytes carry seven bits each, lowest first: with a 7-bit prefix, FF 49 gives 127 +
  // 73 = 200. At most five are read (shifts 0 to 28), so the 64-bit sum cannot wrap before the
  // range test.
  for (int shift = 0;; shift += 7) {
    if (r->at >= r->n || shift > 28) return false;
    u8 b = r->p[r->at++];
    v += static_cast<u64>(b & 0x7F) << shift;
    if (v > 0xFFFFFFFFull) return false;
    if (!(b & 0x80)) break;
  }
  *value = static_cast<u32>(v);
  return true;
}

bool HasForbiddenByte(const char* s, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (s[i] == 0 || s[i] == '\n' || s[i] == '\r') return true;
  return false;
}

bool IsConnectionSpecific(const NString* name) {
  static const char* const kNames[] = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};
  for (const char* n : kNames)
    if (StringCompareCStr(name, n) == 0) return true;
  return false;
}

// Name (and value) of an index: 1 to 61 static, 62 and up dynamic (newest first).
bool LookUp(NHpackTable* t, u32 index, NString* name, NString* value) {
  if (index == 0) return false;
  if (index <= 61) return HpackStaticStrings(t, index, name, value);
  const NHpackEntry* e = HpackTableAt(t, index - 62);
  if (!e) return false;
  *name = StringCopy(&e->name);
  // A literal with an indexed name passes null here and reads its value from the block instead.
  if (value) *value = StringCopy(&e->value);
  return true;
}

bool ReadStringAt(Reader* r, NString* text) {
  u32 used = 0;
  if (!HpackReadString(r->p + r->at, r->n - r->at, text, &used)) return false;
  r->at += used;
  return true;
}

// One representation into *f; *isField is false for a size update.
bool ReadRepresentation(NHpackTable* t, Reader* r, bool first, NHpackField* f, bool* isField) {
  u8 b = r->p[r->at];
  *isField = true;
  u32 index = 0;
  if (b & 0x80) {
    return ReadInt(r, 7, &index) && LookUp(t, index, &f->name, &f->value);
  }
  if ((b & 0xE0) == 0x20) {
    *isField = false;
    u32 size = 0;
    // A size update is accepted only ahead of the block's first field and only up to bound, which
    // HpackTableSetMax leaves unchanged.
    if (!first || !ReadInt(r, 5, &size) || size > t->bound) return false;
    HpackTableSetMax(t, size);
    return true;
  }
  bool incremental = (b & 0xC0) == 0x40;
  f->neverIndexed = (b & 0xF0) == 0x10;
  if (!ReadInt(r, incremental ? 6 : 4, &index)) return false;
  // Index 0 means that the name itself follows as a string.
  if (index ? !LookUp(t, index, &f->name, nullptr) : !ReadStringAt(r, &f->name)) return false;
  return ReadStringAt(r, &f->value);
}

}  // namespace

void HpackFieldsRelease(NHpackField* fields, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    StringRelease(&fields[i].name);
    StringRelease(&fields[i].value);
    fields[i].neverIndexed = 0;
  }
}

bool HpackReadString(const u8* bytes, u32 length, NString* text, u32* used) {
  StringRelease(text);
  Reader r{bytes, length, 0};
  if (length == 0) return false;
  bool huffman = (bytes[0] & 0x80) != 0;
  u32 n = 0;
  // ReadInt never moves past length, so the subtraction cannot wrap, whereas r.at + n could with a
  // huge n.
  if (!ReadInt(&r, 7, &n) || n > kHpackMaxString || n > length - r.at) return false;
  const u8* src = bytes + r.at;
  if (huffman) {
    // The shortest code has 5 bits, so n bytes give at most 8n / 5 symbols, which 2n + 32 covers.
    // The limit on n keeps this far from overflow.
    u32 room = 2 * n + 32;
    char* out = StringGetBuffer(text, static_cast<i32>(room));
    u32 got = 0;
    if (!out || !HuffmanDecode(src, n, reinterpret_cast<u8*>(out), room, &got)) {
      StringRelease(text);
      return false;
    }
    StringUpdateLength(text, static_cast<i32>(got));
  } else {
    *text = StringFromData(src, static_cast<i32>(n));
    // A different length means that the text could not be stored in full.
    if (static_cast<u32>(StringLength(text)) != n) {
      StringRelease(text);
      return false;
    }
  }
  if (HasForbiddenByte(StringData(text), static_cast<u32>(StringLength(text)))) {
    StringRelease(text);
    return false;
  }
  *used = r.at + n;
  return true;
}

bool H2ValidateField(const NString* name, const NString* value, NH2FieldState* state) {
  u32 n = static_cast<u32>(StringLength(name));
  const char* s = StringData(name);
  if (n == 0) return false;
  for (u32 i = 0; i < n; ++i) {
    u8 c = static_cast<u8>(s[i]);
    if (c <= 0x20 || c == 0x7F || (c >= 'A' && c <= 'Z')) return false;
  }
  if (HasForbiddenByte(StringData(value), static_cast<u32>(StringLength(value)))) return false;
  // Pseudo-header fields must precede the regular ones; state carries that from one field to the
  // next.
  if (s[0] == ':') {
    if (state->regularSeen) return false;
  } else {
    state->regularSeen = 1;
  }
  // An exact comparison is enough, as names with capitals were refused above.
  if (IsConnectionSpecific(name)) return false;
  if (StringCompareCStr(name, "te") == 0 && StringCompareNoCase(value, "trailers") != 0) return false;
  return true;
}

bool HpackDecodeBlock(NHpackTable* decoder, const u8* block, u32 length, NHpackField* fields, u32 size,
                      u32* count) {
  return HpackDecodeFields(decoder, block, length, fields, size, count, H2ValidateField);
}

bool HpackDecodeFields(NHpackTable* decoder, const u8* block, u32 length, NHpackField* fields, u32 size,
                       u32* count, NHpackFieldCheck check) {
  *count = 0;
  Reader r{block, length, 0};
  NH2FieldState state{};
  bool first = true;
  while (r.at < r.n) {
    NHpackField f{};
    bool isField = true;
    // Taken before the call, which moves the cursor past this byte.
    bool incremental = (r.p[r.at] & 0xC0) == 0x40;
    bool ok = ReadRepresentation(decoder, &r, first, &f, &isField);
    if (ok && isField) {
      ok = *count < size && (!check || check(&f.name, &f.value, &state));
      // f has its own strings by now, so the add may evict the very entry its name came from.
      if (ok && incremental) ok = HpackTableAdd(decoder, &f.name, &f.value);
    }
    if (!ok) {
      HpackFieldsRelease(&f, 1);
      // Fields decoded so far are dropped, but what they added to the dynamic table stays.
      HpackFieldsRelease(fields, *count);
      *count = 0;
      return false;
    }
    if (isField) {
      // Ownership passes to the array, so f is not released; whatever the slot held before is
      // overwritten.
      fields[(*count)++] = f;
      // Size updates leave first set, so several may open a block.
      first = false;
    }
  }
  return true;
}
