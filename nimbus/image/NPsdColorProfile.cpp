// The PSD colour hook: the ICC profile image resource (0x040F).
#include <string.h>

#include "NColorProfile.h"
#include "NImageBytes.h"

namespace {

constexpr u32 kIccMinBytes = 128, kIccMaxBytes = u32(1) << 24;
constexpr u16 kResourceIccProfile = 0x040F;

}  // namespace

void ApplyPsdColorProfile(const u8* d, i32 length, u8* rgba, i32 width, i32 height) {
  if (!d || length <= 33 || !rgba || width <= 0 || height <= 0 || i64(width) * height > 0x7FFFFFFF) return;
  if (memcmp(d, "8BPS", 4) != 0) return;
  u64 n = u64(length);
  // The colour mode data starts with its own length at offset 26, so the resource section's length
  // field sits at 26 + 4 + that length; with no colour data it is at 30.
  u64 pos = 30 + u64(ImageLoadBe32(d + 26));
  if (pos + 4 > n) return;
  u64 end = pos + 4 + u64(ImageLoadBe32(d + pos));
  pos += 4;
  if (end > n) end = n;
  if (end < pos || end - pos < 12) return;
  while (pos <= end && end - pos >= 12 && memcmp(d + pos, "8BIM", 4) == 0) {
    u16 id = ImageLoadBe16(d + pos + 4);
    u64 name = 1 + u64(d[pos + 6]);
    // The name is a length byte plus characters, padded to an even total: an empty name takes 2
    // bytes, a four-character one 6.
    name += name & 1;
    u64 at = pos + 6 + name;
    if (at + 4 > end) return;
    u32 size = ImageLoadBe32(d + at);
    at += 4;
    if (size > end - at) return;
    if (id == kResourceIccProfile && size >= kIccMinBytes && size <= kIccMaxBytes) {
      ApplyIccProfile(d + at, static_cast<i32>(size), rgba, width * height);
      return;
    }
    // The stored size leaves out the pad byte, so a size of 5 advances by 6.
    pos = at + size + (size & 1);
  }
}
