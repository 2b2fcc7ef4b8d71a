#include "NDigestOneShot.h"

#include "NDigestBytes.h"

void DigestOneShot64(const void* data, i32 n, const u8* initial, i32 stateBytes, NDigestBlocks32 blocks, u8* out,
                     i32 outLength) {
  if (!out) return;
  if (n < 0 || (!data && n > 0)) {
    DigestWipe(out, static_cast<size_t>(outLength));
    return;
  }
  const u8* p = static_cast<const u8*>(data);
  u32 state[8];
  memcpy(state, initial, static_cast<size_t>(stateBytes));
  u64 whole = static_cast<u64>(n) / 64;
  if (whole) blocks(p, whole, state);
  u32 tail = static_cast<u32>(n) % 64;
  u8 buf[128] = {};
  if (tail) memcpy(buf, p + whole * 64, tail);
  buf[tail] = 0x80;
  u32 count = tail < 56 ? 1 : 2;
  DigestStoreBe64(buf + 64 * count - 8, static_cast<u64>(n) * 8);
  blocks(buf, count, state);
  memcpy(out, state, static_cast<size_t>(outLength));
  DigestWipe(state, sizeof(state));
  DigestWipe(buf, sizeof(buf));
}
