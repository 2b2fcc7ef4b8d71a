#include "NLzw.h"

#include <string.h>

#include "NClasses/NMemory.h"

namespace {

constexpr u64 kLzwMaxOutput = 0x7FFFFFFE;  // the largest NByteArray

// The first output allocation: generous for small inputs, about the usual compression ratio for the rest.
u64 InitialCapacity(i32 length, i64 cap) {
  u64 c = length < 128 ? 1024 : length < (1 << 28) ? 8 * u64(length) : kLzwMaxOutput;
  if (cap > 0 && u64(cap) < c) c = u64(cap);
  return c ? c : 1;
}

// A state whose output is either a growing array (fixed null) or the caller's buffer.
NLzwState* StateNew(u32 singles, i32 length, i64 cap, u8* fixed, u64 fixedCapacity) {
  NLzwState* s = static_cast<NLzwState*>(MemAlloc(sizeof(NLzwState)));
  if (!s) return nullptr;
  memset(s->length, 0, sizeof(s->length));
  for (u32 i = 0; i < singles; ++i) {
    s->prefix[i] = kLzwNoPrefix;
    s->suffix[i] = s->first[i] = static_cast<u8>(i);
    s->length[i] = 1;
  }
  s->written = 0;
  s->cap = cap;
  BytesInit(&s->out);
  if (fixed) {
    s->buffer = fixed;
    s->capacity = fixedCapacity;
    return s;
  }
  s->out = BytesSized(static_cast<u32>(InitialCapacity(length, cap)), false);
  s->buffer = BytesChars(&s->out);
  s->capacity = BytesSize(&s->out);
  if (s->capacity == 0) {
    MemFree(s);
    return nullptr;
  }
  return s;
}

NByteArray StateFinish(NLzwState* s, bool ok) {
  NByteArray out = BytesMove(&s->out);
  if (!ok || s->written == 0) BytesRelease(&out);
  else BytesTruncate(&out, static_cast<u32>(s->written));
  MemFree(s);
  return out;
}

inline void AddEntry(NLzwState* s, u32 next, u32 prev, u8 byte, u64 prevAt) {
  s->prefix[next] = static_cast<u16>(prev);
  s->suffix[next] = byte;
  s->first[next] = s->first[prev];
  s->length[next] = static_cast<u16>(s->length[prev] + 1);
  s->at[next] = static_cast<u32>(prevAt);
}

bool Grow(NLzwState* s, u64 needed) {
  if (BytesIsSharedEmpty(&s->out)) return false;  // a fixed buffer never grows
  u64 want = 2 * s->capacity > needed ? 2 * s->capacity : needed;
  if (want > kLzwMaxOutput) want = kLzwMaxOutput;
  if (s->cap > 0 && want > u64(s->cap)) want = u64(s->cap);
  if (want < needed || !BytesResize(&s->out, static_cast<u32>(want))) return false;
  s->buffer = BytesChars(&s->out);
  s->capacity = want;
  return true;
}

// The decoders' emit: a copy from where the string stood before (forward, byte by byte when it overlaps
// its own source), else the general path. The output position and buffer live in the caller's locals,
// since every byte stored through the buffer would otherwise make the compiler reload them.
struct LzwCursor {
  u8* buffer;
  u64 written;
  u64 capacity;
};

inline bool Emit(NLzwState* s, LzwCursor* c, u32 code) {
  u32 len = s->length[code];
  if (len == 0 || c->written + len > c->capacity) {
    s->written = c->written;
    bool ok = LzwEmitString(s, code);
    *c = {s->buffer, s->written, s->capacity};
    return ok;
  }
  u8* o = c->buffer + c->written;
  if (len == 1) {
    *o = s->suffix[code];
  } else {
    const u8* from = c->buffer + s->at[code];
    if (len <= 8 && from + len <= o && c->written + 8 <= c->capacity) {
      // Short strings, the usual case: one 8-byte move; the bytes past the string are rewritten later.
      u64 v;
      memcpy(&v, from, 8);
      memcpy(o, &v, 8);
    } else if (from + len <= o) {
      memcpy(o, from, len);
    } else {
      for (u32 i = 0; i < len; ++i) o[i] = from[i];
    }
  }
  c->written += len;
  return true;
}

// TIFF LZW over a prepared state; false on a code error.
bool TiffRun(NLzwState* s, const u8* d, i32 n) {
  LzwCursor c = {s->buffer, s->written, s->capacity};
  bool ok = true;
  u64 bits = 0, lastAt = 0;
  u32 have = 0, width = 9, next = 258, prev = kLzwNoPrefix;
  i32 pos = 0;
  for (;;) {
    if (have < width && pos + 4 <= n) {  // four bytes at a time while they last
      bits = bits << 32 | u32(d[pos]) << 24 | u32(d[pos + 1]) << 16 | u32(d[pos + 2]) << 8 | d[pos + 3];
      pos += 4;
      have += 32;
    }
    while (have < width && pos < n) {
      bits = bits << 8 | d[pos++];
      have += 8;
    }
    if (have < width) break;
    u32 code = static_cast<u32>(bits >> (have - width)) & ((1u << width) - 1);
    have -= width;
    if (code == 256) {
      next = 258;
      width = 9;
      prev = kLzwNoPrefix;
      continue;
    }
    if (code == 257) break;
    u64 here = c.written;
    bool added = false;
    if (code < next) {
      if (!Emit(s, &c, code)) { ok = false; break; }
      if (prev != kLzwNoPrefix && next <= 4095) {
        AddEntry(s, next++, prev, s->first[code], lastAt);
        added = true;
      }
    } else if (code == next && prev != kLzwNoPrefix && next < 4096) {
      AddEntry(s, next, prev, s->first[prev], lastAt);
      if (!Emit(s, &c, next++)) { ok = false; break; }
      added = true;
    } else {
      ok = false;
      break;
    }
    prev = code;
    lastAt = here;
    if (added && next == (1u << width) - 1 && width < 12) ++width;
  }
  s->written = c.written;
  return ok;
}

}  // namespace

bool LzwEmitString(NLzwState* s, u32 code) {
  if (code >= kLzwTableSize || s->length[code] == 0) return false;
  u32 len = s->length[code];
  u64 needed = s->written + len;
  if (s->cap > 0 && needed > u64(s->cap)) return false;
  if (needed > s->capacity && !Grow(s, needed)) return false;
  u8* p = s->buffer + s->written + len;
  for (u32 c = code; c != kLzwNoPrefix; c = s->prefix[c]) *--p = s->suffix[c];
  s->written += len;
  return true;
}

NByteArray TiffLzwDecode(const u8* d, i32 n, i64 cap) {
  if (!d || n <= 0 || cap < 0) return BytesEmpty();
  NLzwState* s = StateNew(256, n, cap, nullptr, 0);
  if (!s) return BytesEmpty();
  return StateFinish(s, TiffRun(s, d, n));
}

i64 TiffLzwDecodeInto(const u8* d, i32 n, u8* out, u64 capacity) {
  if (!d || n <= 0 || !out || capacity == 0 || capacity > kLzwMaxOutput) return -1;
  NLzwState* s = StateNew(256, n, i64(capacity), out, capacity);
  if (!s) return -1;
  bool ok = TiffRun(s, d, n);
  i64 written = ok ? i64(s->written) : -1;
  MemFree(s);
  return written;
}

NByteArray GifLzwDecode(const u8* d, i32 n, i32 minCodeSize, i64 cap) {
  if (!d || n <= 0 || cap < 0 || minCodeSize < 2 || minCodeSize > 8) return BytesEmpty();
  const u32 clear = 1u << minCodeSize, end = clear + 1;
  NLzwState* s = StateNew(clear, n, cap, nullptr, 0);
  if (!s) return BytesEmpty();
  LzwCursor c = {s->buffer, s->written, s->capacity};
  u64 bits = 0, lastAt = 0;
  u32 have = 0, width = minCodeSize + 1, next = clear + 2, prev = kLzwNoPrefix;
  i32 pos = 0;
  bool ok = true;
  for (;;) {
    if (have < width && pos + 4 <= n) {
      bits |= u64(u32(d[pos]) | u32(d[pos + 1]) << 8 | u32(d[pos + 2]) << 16 | u32(d[pos + 3]) << 24) << have;
      pos += 4;
      have += 32;
    }
    while (have < width && pos < n) {
      bits |= u64(d[pos++]) << have;
      have += 8;
    }
    if (have < width) break;
    u32 code = static_cast<u32>(bits) & ((1u << width) - 1);
    bits >>= width;
    have -= width;
    if (code == clear) {
      next = clear + 2;
      width = minCodeSize + 1;
      prev = kLzwNoPrefix;
      continue;
    }
    if (code == end) break;
    u64 here = c.written;
    bool added = false;
    if (code < next) {
      if (!Emit(s, &c, code)) { ok = false; break; }
      if (prev != kLzwNoPrefix && next < 4096) {
        AddEntry(s, next++, prev, s->first[code], lastAt);
        added = true;
      }
    } else if (code == next && prev != kLzwNoPrefix && next <= 4095) {
      AddEntry(s, next, prev, s->first[prev], lastAt);
      if (!Emit(s, &c, next++)) { ok = false; break; }
      added = true;
    } else {
      ok = false;
      break;
    }
    prev = code;
    lastAt = here;
    if (added && next == (1u << width) && width < 12) ++width;
  }
  s->written = c.written;
  return StateFinish(s, ok);
}
