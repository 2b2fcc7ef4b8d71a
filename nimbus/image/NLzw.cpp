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

NLzwState* StateNew(u32 singles, i32 length, i64 cap) {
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
  s->out = BytesSized(static_cast<u32>(InitialCapacity(length, cap)), false);
  if (BytesSize(&s->out) == 0) {
    MemFree(s);
    return nullptr;
  }
  return s;
}

NByteArray StateFinish(NLzwState* s, bool ok) {
  NByteArray out = BytesMove(&s->out);
  if (!ok || s->written == 0) BytesRelease(&out);
  else BytesTruncate(&out, s->written);
  MemFree(s);
  return out;
}

inline void AddEntry(NLzwState* s, u32 next, u32 prev, u8 byte) {
  s->prefix[next] = static_cast<u16>(prev);
  s->suffix[next] = byte;
  s->first[next] = s->first[prev];
  s->length[next] = static_cast<u16>(s->length[prev] + 1);
}

bool Grow(NLzwState* s, u64 needed) {
  u64 size = BytesSize(&s->out), want = 2 * size > needed ? 2 * size : needed;
  if (want > kLzwMaxOutput) want = kLzwMaxOutput;
  if (s->cap > 0 && want > u64(s->cap)) want = u64(s->cap);
  if (want < needed) return false;
  return BytesResize(&s->out, static_cast<u32>(want));
}

}  // namespace

bool LzwEmitString(NLzwState* s, u32 code) {
  if (code >= kLzwTableSize || s->length[code] == 0) return false;
  u32 len = s->length[code];
  u64 needed = u64(s->written) + len;
  if (s->cap > 0 && needed > u64(s->cap)) return false;
  if (needed > BytesSize(&s->out) && !Grow(s, needed)) return false;
  u8* p = BytesChars(&s->out) + s->written + len;
  for (u32 c = code; c != kLzwNoPrefix; c = s->prefix[c]) *--p = s->suffix[c];
  s->written += len;
  return true;
}

NByteArray TiffLzwDecode(const u8* d, i32 n, i64 cap) {
  if (!d || n <= 0 || cap < 0) return BytesEmpty();
  NLzwState* s = StateNew(256, n, cap);
  if (!s) return BytesEmpty();
  u64 bits = 0;
  u32 have = 0, width = 9, next = 258, prev = kLzwNoPrefix;
  i32 pos = 0;
  bool ok = true;
  for (;;) {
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
    bool added = false;
    if (code < next) {
      if (!LzwEmitString(s, code)) { ok = false; break; }
      if (prev != kLzwNoPrefix && next <= 4095) {
        AddEntry(s, next++, prev, s->first[code]);
        added = true;
      }
    } else if (code == next && prev != kLzwNoPrefix && next < 4096) {
      AddEntry(s, next, prev, s->first[prev]);
      if (!LzwEmitString(s, next++)) { ok = false; break; }
      added = true;
    } else {
      ok = false;
      break;
    }
    prev = code;
    if (added && next == (1u << width) - 1 && width < 12) ++width;
  }
  return StateFinish(s, ok);
}

NByteArray GifLzwDecode(const u8* d, i32 n, i32 minCodeSize, i64 cap) {
  if (!d || n <= 0 || cap < 0 || minCodeSize < 2 || minCodeSize > 8) return BytesEmpty();
  const u32 clear = 1u << minCodeSize, end = clear + 1;
  NLzwState* s = StateNew(clear, n, cap);
  if (!s) return BytesEmpty();
  u64 bits = 0;
  u32 have = 0, width = minCodeSize + 1, next = clear + 2, prev = kLzwNoPrefix;
  i32 pos = 0;
  bool ok = true;
  for (;;) {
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
    bool added = false;
    if (code < next) {
      if (!LzwEmitString(s, code)) { ok = false; break; }
      if (prev != kLzwNoPrefix && next < 4096) {
        AddEntry(s, next++, prev, s->first[code]);
        added = true;
      }
    } else if (code == next && prev != kLzwNoPrefix && next <= 4095) {
      AddEntry(s, next, prev, s->first[prev]);
      if (!LzwEmitString(s, next++)) { ok = false; break; }
      added = true;
    } else {
      ok = false;
      break;
    }
    prev = code;
    if (added && next == (1u << width) && width < 12) ++width;
  }
  return StateFinish(s, ok);
}
