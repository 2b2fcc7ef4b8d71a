// The TIFF colour hook: an ICC profile in the first directory (tag 34675).
#include "NColorProfile.h"
#include "NTiffIfd.h"

namespace {

constexpr u32 kIccMinBytes = 128, kIccMaxBytes = u32(1) << 24;

// The limit on the product lets the caller pass width * height as an i32.
bool HookApplies(const u8* data, i32 length, const u8* rgba, i32 width, i32 height) {
  return data && length > 0 && rgba && width > 0 && height > 0 && i64(width) * height <= 0x7FFFFFFF;
}

}  // namespace

void ApplyTiffColorProfile(const u8* data, i32 length, u8* rgba, i32 width, i32 height) {
  if (!HookApplies(data, length, rgba, width, height) || length < 16) return;
  u8 be = 0;
  u32 first = 0;
  if (!TiffReadHeader(data, length, &be, &first)) return;
  TiffEntry entries[256];
  i32 count = TiffReadIfd(data, length, first, be, entries, 256, nullptr);
  for (i32 i = 0; i < count; ++i) {
    const TiffEntry& e = entries[i];
    // An entry of unusable size is passed over and the search goes on; the first one that fits
    // inside the file is applied and ends it.
    if (e.tag != 34675 || e.count < kIccMinBytes || e.count > kIccMaxBytes) continue;
    // Summed in 64 bits so that a large offset cannot wrap past the check.
    if (u64(e.value) + e.count > u64(length)) continue;
    ApplyIccProfile(data + e.value, static_cast<i32>(e.count), rgba, width * height);
    return;
  }
}
