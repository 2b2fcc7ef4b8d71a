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

// The two bit orders. TIFF packs codes most significant bit first, GIF least significant bit first; both
// refill four bytes at a time while they last.
struct MsbFirst {
  static void Refill(u64* bits, u32* have, const u8* d, i32* pos, i32 n, u32 width) {
    if (*have < width && *pos + 4 <= n) {
      const u8* p = d + *pos;
      *bits = *bits << 32 | u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
      *pos += 4;
      *have += 32;
    }
    while (*have < width && *pos < n) {
      *bits = *bits << 8 | d[(*pos)++];
      *have += 8;
    }
  }
  static u32 Take(u64* bits, u32* have, u32 width) {
    *have -= width;
    return static_cast<u32>(*bits >> *have) & ((1u << width) - 1);
  }
};

struct LsbFirst {
  static void Refill(u64* bits, u32* have, const u8* d, i32* pos, i32 n, u32 width) {
    if (*have < width && *pos + 4 <= n) {
      const u8* p = d + *pos;
      *bits |= u64(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24) << *have;
      *pos += 4;
      *have += 32;
    }
    while (*have < width && *pos < n) {
      *bits |= u64(d[(*pos)++]) << *have;
      *have += 8;
    }
  }
  static u32 Take(u64* bits, u32* have, u32 width) {
    u32 code = static_cast<u32>(*bits) & ((1u << width) - 1);
    *bits >>= width;
    *have -= width;
    return code;
  }
};

// What differs between the GIF and TIFF flavours besides the bit order: the literal code size, and the
// code-width change, which TIFF makes one code early (when the next free code reaches 2^width - 1
// rather than 2^width). Both stop adding entries once the table's 4096 codes are taken.
struct LzwFlavour {
  u32 minCodeSize;
  u32 early;
};

// The decode loop over a prepared state; false on a code error.
template <typename Order>
bool Run(NLzwState* s, const u8* d, i32 n, LzwFlavour f) {
  const u32 clear = 1u << f.minCodeSize, end = clear + 1;
  LzwCursor c = {s->buffer, s->written, s->capacity};
  bool ok = true;
  u64 bits = 0, lastAt = 0;
  u32 have = 0, width = f.minCodeSize + 1, next = clear + 2, prev = kLzwNoPrefix;
  i32 pos = 0;
  for (;;) {
    Order::Refill(&bits, &have, d, &pos, n, width);
    if (have < width) break;
    u32 code = Order::Take(&bits, &have, width);
    if (code == clear) {
      next = clear + 2;
      width = f.minCodeSize + 1;
      prev = kLzwNoPrefix;
      continue;
    }
    if (code == end) break;
    u64 here = c.written;
    bool added = false;
    if (code < next) {
      if (!Emit(s, &c, code)) { ok = false; break; }
      if (prev != kLzwNoPrefix && next < kLzwTableSize) {
        AddEntry(s, next++, prev, s->first[code], lastAt);
        added = true;
      }
    } else if (code == next && prev != kLzwNoPrefix && next < kLzwTableSize) {
      AddEntry(s, next, prev, s->first[prev], lastAt);
      if (!Emit(s, &c, next++)) { ok = false; break; }
      added = true;
    } else {
      ok = false;
      break;
    }
    prev = code;
    lastAt = here;
    if (added && next == (1u << width) - f.early && width < 12) ++width;
  }
  s->written = c.written;
  return ok;
}

constexpr LzwFlavour kTiffLzw = {8, 1};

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
  return StateFinish(s, Run<MsbFirst>(s, d, n, kTiffLzw));
}

i64 TiffLzwDecodeInto(const u8* d, i32 n, u8* out, u64 capacity) {
  if (!d || n <= 0 || !out || capacity == 0 || capacity > kLzwMaxOutput) return -1;
  NLzwState* s = StateNew(256, n, i64(capacity), out, capacity);
  if (!s) return -1;
  bool ok = Run<MsbFirst>(s, d, n, kTiffLzw);
  i64 written = ok ? i64(s->written) : -1;
  MemFree(s);
  return written;
}

NByteArray GifLzwDecode(const u8* d, i32 n, i32 minCodeSize, i64 cap) {
  if (!d || n <= 0 || cap < 0 || minCodeSize < 2 || minCodeSize > 8) return BytesEmpty();
  NLzwState* s = StateNew(1u << minCodeSize, n, cap, nullptr, 0);
  if (!s) return BytesEmpty();
  return StateFinish(s, Run<LsbFirst>(s, d, n, {static_cast<u32>(minCodeSize), 0}));
}
