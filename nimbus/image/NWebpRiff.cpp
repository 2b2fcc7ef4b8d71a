/*
 * Checks a RIFF file header and walks top-level chunks without copying payloads, handing back
 * offsets into the caller's buffer. Both chunk lookups add the stored size in 64 bits before
 * comparing it with the length, so a huge size cannot wrap past the check. They zero the caller's
 * chunk first, while a failed RiffReadHeader leaves its output untouched.
 */
#include "NWebpRiff.h"

#include <string.h>

#include "NImageBytes.h"

namespace {

bool HasRiffMagic(const u8* d) { return memcmp(d, "RIFF", 4) == 0 || memcmp(d, "RIFX", 4) == 0; }

// Fills the locator for the chunk at `offset`, whose header and payload the caller has checked.
void FillChunk(const u8* d, i32 len, i64 offset, RiffChunk* c) {
  memcpy(c->fourcc, d + offset, 4);
  c->size = ImageLoadLe32(d + offset + 4);
  // Size 5 at offset 12 gives payload 20 and next 25, which becomes 26 only when len is at least
  // 34, enough for another header.
  i64 payload = offset + 8, next = payload + c->size;
  // An odd-sized chunk at the very end needs no pad byte.
  if ((c->size & 1) && next + 1 + 8 <= len) ++next;
  c->payloadOffset = static_cast<i32>(payload);
  c->nextOffset = static_cast<i32>(next);
}

}  // namespace

bool IsRiffContainer(const u8* data, i32 len) { return data && len >= 12 && HasRiffMagic(data); }

bool RiffReadHeader(const u8* data, i32 len, RiffHeader* header) {
  if (!IsRiffContainer(data, len)) return false;
  RiffHeader h;
  h.rifx = data[3] == 'X';
  // Widened before adding 8, since a stored 0xFFFFFFFF would otherwise wrap to 7 and pass the
  // length test below.
  h.totalSize = u64(h.rifx ? ImageLoadBe32(data + 4) : ImageLoadLe32(data + 4)) + 8;
  memcpy(h.formType, data + 8, 4);
  if (h.totalSize > u64(len) + 2) return false;
  if (header) *header = h;
  return true;
}

bool RiffChunkAt(const u8* data, i32 len, i32 offset, RiffChunk* chunk) {
  if (chunk) memset(chunk, 0, sizeof(*chunk));
  if (!data || len < 8 || offset < 0 || i64(offset) + 8 > len) return false;
  if (i64(offset) + 8 + ImageLoadLe32(data + offset + 4) > len) return false;
  RiffChunk c;
  FillChunk(data, len, offset, &c);
  if (chunk) *chunk = c;
  return true;
}

bool RiffFindChunk(const u8* data, i32 len, const char* fourcc, RiffChunk* chunk) {
  if (chunk) memset(chunk, 0, sizeof(*chunk));
  if (!IsRiffContainer(data, len) || !fourcc || !fourcc[0] || !fourcc[1] || !fourcc[2] || !fourcc[3]) return false;
  i64 offset = 12;
  while (offset >= 0 && offset <= i64(len) - 8) {
    // A chunk running past the buffer ends the search even if its FourCC matches, so a found
    // payload lies wholly inside.
    if (offset + 8 + ImageLoadLe32(data + offset + 4) > len) return false;
    RiffChunk c;
    FillChunk(data, len, offset, &c);
    if (memcmp(c.fourcc, fourcc, 4) == 0) {
      if (chunk) *chunk = c;
      return true;
    }
    if (c.nextOffset <= offset || c.nextOffset > i64(len) - 8) return false;
    offset = c.nextOffset;
  }
  return false;
}

bool IsWebp(const u8* data, i32 len) {
  return data && len >= 12 && i64(len) <= (i64(1) << 30) && HasRiffMagic(data) && memcmp(data + 8, "WEBP", 4) == 0;
}
