/*
 * Hashes a message held in one piece. The whole blocks are fed straight from the caller's memory,
 * then the leftover bytes are padded in a stack buffer and fed as one or two more. Both public
 * forms share one template, which takes the word type, the block size and the block function.
 */
#include "NDigestOneShot.h"

#include "NDigestBytes.h"

namespace {

// One body for both block sizes; Word is the state word (u32 or u64), Blocks the block function.
template <typename Word, typename Blocks>
void OneShot(const void* data, i32 n, const void* initial, u32 stateBytes, u32 blockBytes, Blocks blocks,
             void* out, u32 outBytes) {
  if (!out) return;
  if (n < 0 || (!data && n > 0)) {
    DigestWipe(out, outBytes);
    return;
  }
  const u8* p = static_cast<const u8*>(data);
  Word state[8];
  memcpy(state, initial, stateBytes);
  u64 whole = static_cast<u64>(n) / blockBytes;
  // Empty input has no whole blocks, so the block function is not handed a null data pointer here.
  if (whole) blocks(p, whole, state);
  u32 tail = static_cast<u32>(n) % blockBytes;
  u8 buf[256];
  // The bit count's high word only ever holds the top three bits of a byte count.
  u64 bytes = static_cast<u64>(n);
  u32 count = DigestPadFinal(p + whole * blockBytes, tail, bytes >> 61, bytes << 3, blockBytes, buf);
  blocks(buf, count, state);
  memcpy(out, state, outBytes);
  DigestWipe(state, sizeof(state));
  DigestWipe(buf, sizeof(buf));
}

}  // namespace

u32 DigestPadFinal(const u8* tail, u32 tailBytes, u64 bitsHigh, u64 bitsLow, u32 blockBytes, u8* buf) {
  const u32 lengthBytes = blockBytes / 8;  // 8 or 16
  // With 64-byte blocks a tail of 55 still fits in one (55 + 1 + 8 = 64), while 56 needs a second;
  // with 128-byte blocks the step comes between 111 and 112.
  u32 count = tailBytes + 1 + lengthBytes <= blockBytes ? 1 : 2;
  u32 total = count * blockBytes;
  if (tailBytes) memcpy(buf, tail, tailBytes);
  buf[tailBytes] = 0x80;
  // The zeros stop 8 bytes short of the end, where the low length word is stored for both block
  // sizes.
  memset(buf + tailBytes + 1, 0, total - tailBytes - 1 - 8);
  if (lengthBytes == 16) DigestStoreBe64(buf + total - 16, bitsHigh);
  DigestStoreBe64(buf + total - 8, bitsLow);
  return count;
}

void DigestOneShot64(const void* data, i32 n, const u8* initial, i32 stateBytes, NDigestBlocks32 blocks, u8* out,
                     i32 outLength) {
  OneShot<u32>(data, n, initial, static_cast<u32>(stateBytes), 64, blocks, out, static_cast<u32>(outLength));
}

void DigestOneShot128(const void* data, i32 n, const u64* initial, NDigestBlocks64 blocks, u64* out,
                      i32 outWords) {
  OneShot<u64>(data, n, initial, 64, 128, blocks, out, static_cast<u32>(outWords) * 8);
}
