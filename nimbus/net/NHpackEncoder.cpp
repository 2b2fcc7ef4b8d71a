/*
 * Writes fields in compressed form and keeps the encoder's dynamic table in step with the one the
 * peer builds from the same bytes. A pending size change goes out first, then a lookup chooses
 * between a full index, an indexed name and literal text, and a new entry is added only after its
 * bytes are written. When the output does not fit, the cursor and the pending size change are put
 * back, so that the same call can be repeated with more room.
 */
#include <string.h>

#include "net/NHpack.h"
#include "net/NHpackHuffman.h"
#include "net/NHpackTables.h"

namespace {

bool Put(u32 written, u32* cursor) {
  if (!written) return false;
  *cursor += written;
  return true;
}

bool WriteIntAt(u8 pattern, int prefixBits, u32 value, u8* buffer, u32 room, u32* cursor) {
  // Keeps room - *cursor from wrapping to a huge value.
  if (*cursor > room) return false;
  return Put(HpackWriteInt(pattern, prefixBits, value, buffer + *cursor, room - *cursor), cursor);
}

bool SameText(const char* a, u32 an, const NString* b) {
  return an == static_cast<u32>(StringLength(b)) && memcmp(a, StringData(b), an) == 0;
}

// Static index of a full match, else 0; *nameIndex gets the first entry whose name matches.
u32 FindStatic(const NString* name, const NString* value, u32* nameIndex) {
  *nameIndex = 0;
  for (u32 i = 0; i < 61; ++i) {
    const NHpackStaticEntry& e = kHpackStatic[i];
    if (!SameText(e.name, e.nameLength, name)) continue;
    // The search goes on after a name match, since a later entry with the same name may match the
    // value too.
    if (!*nameIndex) *nameIndex = i + 1;
    if (SameText(e.value, e.valueLength, value)) return i + 1;
  }
  return 0;
}

// Searches newest first, so a repeated name gets its lowest dynamic index. *nameIndex is set only
// while it is 0, so the caller must clear it.
u32 FindDynamic(const NHpackTable* t, const NString* name, const NString* value, u32* nameIndex) {
  for (u32 k = 0; k < static_cast<u32>(t->count); ++k) {
    const NHpackEntry* e = HpackTableAt(t, k);
    if (!StringEquals(&e->name, name)) continue;
    if (StringEquals(&e->value, value)) return 62 + k;
    if (!*nameIndex) *nameIndex = 62 + k;
  }
  return 0;
}

}  // namespace

u32 HpackWriteInt(u8 pattern, int prefixBits, u32 value, u8* buffer, u32 room) {
  if (prefixBits < 1 || prefixBits > 8 || room == 0) return 0;
  u32 limit = (1u << prefixBits) - 1;
  // A value equal to the limit does not fit in the prefix: with 6 bits, 62 is one byte, but 63 is
  // the full prefix followed by a zero byte.
  if (value < limit) {
    buffer[0] = static_cast<u8>(pattern | value);
    return 1;
  }
  buffer[0] = static_cast<u8>(pattern | limit);
  value -= limit;
  u32 n = 1;
  while (value >= 128) {
    // Bytes already written are harmless, because the result 0 leaves the caller's cursor where it
    // was.
    if (n >= room) return 0;
    buffer[n++] = static_cast<u8>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  if (n >= room) return 0;
  buffer[n++] = static_cast<u8>(value);
  return n;
}

bool HpackWriteString(bool huffman, const u8* text, u32 n, u8* buffer, u32 room, u32* cursor) {
  u32 start = *cursor;
  if (huffman) {
    // The length precedes the text, so the coded size has to be known before any of it is written.
    u32 coded = HuffmanEncodedLength(text, n);
    if (!WriteIntAt(0x80, 7, coded, buffer, room, cursor)) return false;
    // HuffmanEncodeInto takes no room argument, so this test is what bounds its output.
    if (room - *cursor < coded) {
      *cursor = start;
      return false;
    }
    HuffmanEncodeInto(text, n, buffer + *cursor);
    *cursor += coded;
    return true;
  }
  if (!WriteIntAt(0x00, 7, n, buffer, room, cursor)) return false;
  if (room - *cursor < n) {
    *cursor = start;
    return false;
  }
  if (n) memcpy(buffer + *cursor, text, n);
  *cursor += n;
  return true;
}

bool HpackEmitSizeUpdate(NHpackTable* encoder, u8* buffer, u32 room, u32* cursor) {
  if (!encoder->updatePending) return true;
  u32 start = *cursor;
  // A maximum that went down and up again since the last block needs both updates, so that the peer
  // evicts what the lower size evicted here.
  if (encoder->bound < encoder->maximum && !WriteIntAt(0x20, 5, encoder->bound, buffer, room, cursor)) return false;
  if (!WriteIntAt(0x20, 5, encoder->maximum, buffer, room, cursor)) {
    *cursor = start;
    return false;
  }
  // With both equal again, the next drop of the maximum is tracked from here.
  encoder->bound = encoder->maximum;
  encoder->updatePending = 0;
  return true;
}

void HpackEncoderSetMax(NHpackTable* encoder, u32 maximum) {
  HpackTableSetMax(encoder, maximum);
  // bound keeps the lowest maximum since the last announcement: 4096, then 1000, then 2000 leaves
  // 1000, and the next block announces 1000 and 2000.
  if (maximum < encoder->bound) encoder->bound = maximum;
  encoder->updatePending = 1;
}

bool HpackEncodeField(NHpackTable* encoder, const NString* name, const NString* value, bool index, bool huffman,
                      u8* buffer, u32 room, u32* cursor) {
  u32 start = *cursor;
  // Saved because a successful size update clears them even if the field after it does not fit.
  u8 pending = encoder->updatePending;
  u32 bound = encoder->bound;
  if (!HpackEmitSizeUpdate(encoder, buffer, room, cursor)) return false;
  u32 nameIndex = 0;
  u32 full = FindStatic(name, value, &nameIndex);
  if (!full) {
    u32 dynamicName = 0;
    full = FindDynamic(encoder, name, value, &dynamicName);
    // A dynamic name match takes precedence over a static one.
    if (dynamicName) nameIndex = dynamicName;
  }
  // The peer's table takes every indexed literal: when ours could not, the two would disagree.
  if (!full && index && !HpackTableGrow(encoder, static_cast<u32>(encoder->count) + 1)) index = false;
  bool ok;
  if (full) {
    // A full match is one index and adds nothing to either table.
    ok = WriteIntAt(0x80, 7, full, buffer, room, cursor);
  } else {
    ok = index ? WriteIntAt(0x40, 6, nameIndex, buffer, room, cursor)
               : WriteIntAt(0x00, 4, nameIndex, buffer, room, cursor);
    if (ok && !nameIndex)
      ok = HpackWriteString(huffman, reinterpret_cast<const u8*>(StringData(name)),
                            static_cast<u32>(StringLength(name)), buffer, room, cursor);
    if (ok)
      ok = HpackWriteString(huffman, reinterpret_cast<const u8*>(StringData(value)),
                            static_cast<u32>(StringLength(value)), buffer, room, cursor);
  }
  if (!ok) {
    // The caller repeats the whole field with more room: undo the size update too.
    *cursor = start;
    encoder->updatePending = pending;
    encoder->bound = bound;
    return false;
  }
  // Added last, since the indexes written above refer to the table before this entry. The slot was
  // reserved by HpackTableGrow, so the add cannot fail.
  if (!full && index) HpackTableAdd(encoder, name, value);
  return true;
}
