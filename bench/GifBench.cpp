// bench-option: link:gif
// GIF frame decoding to 8-bit RGBA against giflib on the same files: pictures written by giflib (a
// 256-colour photo-like frame, a 16-colour one, an interlaced one, and a small-palette screen-shot-like
// one with long runs). Both sides read from memory, decode the first frame's LZW data and expand it
// through its colour table (giflib's slurped indices are expanded by the same loop this benchmark would
// use in a program); outputs are compared before timing. Throughput counts RGBA bytes out.
#include <gif_lib.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "BenchDecodeRows.h"
#include "BenchRng.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NGifFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Cursor {
  const Bytes* data;
  size_t pos;
};

int ReadMem(GifFileType* g, GifByteType* out, int n) {
  Cursor* c = static_cast<Cursor*>(g->UserData);
  int k = int(std::min<size_t>(size_t(n), c->data->size() - c->pos));
  memcpy(out, c->data->data() + c->pos, size_t(k));
  c->pos += size_t(k);
  return k;
}

int WriteMem(GifFileType* g, const GifByteType* in, int n) {
  static_cast<Bytes*>(g->UserData)->insert(static_cast<Bytes*>(g->UserData)->end(), in, in + n);
  return n;
}

struct Kind {
  const char* name;
  int colours;  // a power of two
  bool interlace;
  int pattern;  // 0 photo-like, 1 flat areas
};

Bytes MakeGif(const Kind& k, int w, int h) {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, WriteMem, &err);
  std::vector<GifColorType> colours(static_cast<size_t>(k.colours));
  for (int i = 0; i < k.colours; ++i)
    colours[size_t(i)] = {GifByteType(i * 255 / (k.colours - 1)), GifByteType((i * 77) & 255), GifByteType(255 - i * 255 / k.colours)};
  ColorMapObject* map = GifMakeMapObject(k.colours, colours.data());
  EGifPutScreenDesc(g, w, h, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, w, h, k.interlace, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  BenchRng rng{88172645463325252ULL};
  // Interlaced rows are written in pass order; the row content depends only on its picture row.
  std::vector<int> order;
  if (k.interlace) {
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < h; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < h; ++y) order.push_back(y);
  }
  for (int y : order) {
    for (int i = 0; i < w; ++i) {
      unsigned long long x = rng.Next64();
      int v = k.pattern == 0 ? (i * k.colours / w + y * 3 / h + int(x % 3)) : ((i / 64 + y / 48) * 5) % k.colours;
      row[size_t(i)] = GifPixelType(v % k.colours);
    }
    EGifPutLine(g, row.data(), w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

bool GiflibDecode(const Bytes& file, Bytes* out) {
  Cursor c{&file, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&c, ReadMem, &err);
  if (!g) return false;
  bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount > 0;
  if (ok) {
    const SavedImage& im = g->SavedImages[0];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    size_t n = size_t(im.ImageDesc.Width) * im.ImageDesc.Height;
    uint32_t rgba[256];
    for (int i = 0; i < 256; ++i) {
      GifColorType c = i < map->ColorCount ? map->Colors[i] : GifColorType{0, 0, 0};
      rgba[i] = uint32_t(c.Red) | uint32_t(c.Green) << 8 | uint32_t(c.Blue) << 16 | 0xFF000000u;
    }
    out->resize(n * 4);
    uint32_t* o = reinterpret_cast<uint32_t*>(out->data());
    for (size_t i = 0; i < n; ++i) o[i] = rgba[im.RasterBits[i]];
  }
  DGifCloseFile(g, &err);
  return ok;
}

bool OursDecode(const Bytes& file, NByteArray* out) {
  NGifFile gif;
  GifFileInit(&gif);
  if (ImageFileParse(&gif.base, file.data(), static_cast<i32>(file.size()))) GifFileFrameToRgba(&gif, out, 0);
  ImageFileDestroy(&gif.base, 0);
  return BytesSize(out) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const Kind kinds[] = {
      {"256 colours, photo-like", 256, false, 0},
      {"16 colours, photo-like", 16, false, 0},
      {"256 colours, interlaced", 256, true, 0},
      {"32 colours, flat areas", 32, false, 1},
  };
  int w = o.smoke ? 80 : 1024, h = o.smoke ? 60 : 768;
  std::vector<BenchDecodeInput> inputs;
  for (const Kind& k : kinds) inputs.push_back({k.name, MakeGif(k, w, h), 0});
  return BenchDecodeRows(o, "GIF first frame to RGBA vs giflib", {OursDecode, GiflibDecode, nullptr, nullptr}, inputs)
             ? 1
             : 0;
}
