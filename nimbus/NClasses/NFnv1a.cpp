#include "NFnv1a.h"

u32 Fnv1a32(const void* data, i32 length) {
  if (length < 0) return 0;
  u32 h = 0x811C9DC5u;
  if (length == 0) return h;
  if (!data) return 0;
  const u8* p = static_cast<const u8*>(data);
  for (i32 i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
