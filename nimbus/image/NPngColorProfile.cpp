// The PNG colour hook: the first of cICP, iCCP, sRGB and cHRM (with gAMA) that applies. cICP comes first
// because it overrides the others: a file carries iCCP or gAMA beside it for readers that do not know it.
#include <string.h>

#include "NClasses/NLog.h"
#include "NClasses/NZlibInflate.h"
#include "NColorProfile.h"
#include "NImageBytes.h"
#include "NPngFile.h"

namespace {

constexpr i64 kMaxInflatedProfile = i64(1) << 24;

bool ApplyIccp(const NPngChunk* c, u8* rgba, i32 count) {
  u32 n = BytesSize(&c->data);
  if (n <= 3) return false;
  const u8* p = BytesData(&c->data);
  const u8* nul = static_cast<const u8*>(memchr(p, 0, n < 81 ? n : 81));
  if (!nul) return false;
  u32 at = static_cast<u32>(nul - p);
  if (at + 1 >= n || p[at + 1] != 0 || at + 2 >= n) return false;
  NByteArray profile = ZlibInflate(p + at + 2, static_cast<i32>(n - at - 2), kMaxInflatedProfile);
  bool used = BytesSize(&profile) >= 128;
  if (used) ApplyIccProfile(BytesData(&profile), static_cast<i32>(BytesSize(&profile)), rgba, count);
  BytesRelease(&profile);
  return used;
}

float Chroma(const u8* p) { return static_cast<float>(ImageLoadBe32(p)) / 100000.0f; }

}  // namespace

void ApplyPngColorProfile(const NPngFile* png, u8* rgba, i32 width, i32 height) {
  if (!png || !rgba || width <= 0 || height <= 0 || i64(width) * height > 0x7FFFFFFF) return;
  i32 count = width * height;
  const NPngChunk* c = PngFileFindChunk(png, "cICP");
  if (c && BytesSize(&c->data) > 3) {
    const u8* p = BytesData(&c->data);
    // PNG pixels are RGB (matrix 0) at full range; any other form, or a colour space the conversion
    // cannot express (PQ or HLG, say), is shown as stored rather than through the fallback chunks.
    if (p[2] == 0 && p[3] == 1 && CicpExpressible(p[0], p[1])) {
      ConvertCicpToSrgb(p[0], p[1], rgba, count);
    } else {
      NLOG_W("image", "PNG cICP %d/%d/%d/%d not converted: pixels shown as stored", p[0], p[1], p[2], p[3]);
    }
    return;
  }
  c = PngFileFindChunk(png, "iCCP");
  if (c && ApplyIccp(c, rgba, count)) return;
  if (PngFileFindChunk(png, "sRGB")) return;
  c = PngFileFindChunk(png, "cHRM");
  if (!c || BytesSize(&c->data) < 32) return;
  const u8* p = BytesData(&c->data);
  float gamma = 0;
  const NPngChunk* g = PngFileFindChunk(png, "gAMA");
  if (g && BytesSize(&g->data) > 3) {
    u32 G = ImageLoadBe32(BytesData(&g->data));
    // Values around 1/2.2 mean "the sRGB curve" in practice.
    bool srgbLike = G > 44499 && G < 46501;
    gamma = G < 10000 || G > 1000000 || srgbLike ? 0 : 100000.0f / static_cast<float>(G);
  }
  ConvertPrimariesToSrgb(Chroma(p), Chroma(p + 4), Chroma(p + 8), Chroma(p + 12), Chroma(p + 16), Chroma(p + 20),
                         Chroma(p + 24), Chroma(p + 28), gamma, rgba, count);
}
