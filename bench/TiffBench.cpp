// bench-option: link:tiff
// TIFF decoding to 8-bit RGBA against libtiff's RGBA reader (top-left orientation) on the same files:
// photo-like RGB pictures written by libtiff uncompressed, with LZW and the predictor, Deflate and
// PackBits, in strips and in tiles, and a 16-bit grey one. Both sides read from memory; outputs are
// compared before timing. Throughput counts RGBA bytes out.
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchDecodeRows.h"
#include "BenchRng.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NTiffFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// In-memory file for libtiff, both for writing the inputs and reading them back.
struct MemFile {
  Bytes data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  tsize_t k = std::max<tsize_t>(0, std::min<tsize_t>(n, tsize_t(f->data.size()) - tsize_t(f->pos)));
  memcpy(buf, f->data.data() + f->pos, size_t(k));
  f->pos += toff_t(k);
  return k;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  if (f->pos + toff_t(n) > f->data.size()) f->data.resize(size_t(f->pos + toff_t(n)));
  memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemFile* f = static_cast<MemFile*>(h);
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* MemOpen(MemFile* f, const char* mode) {
  return TIFFClientOpen("mem", mode, f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

struct Kind {
  const char* name;
  uint16_t compression, predictor, bits, samples;
  uint32_t tile;  // 0: strips of 16 rows
};

// A smooth picture with texture and noise.
Bytes MakeTiff(const Kind& k, uint32_t w, uint32_t h) {
  MemFile f;
  TIFF* t = MemOpen(&f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, k.compression);
  if (k.predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, k.predictor);
  uint32_t bpp = k.samples * k.bits / 8;
  Bytes px(size_t(w) * h * bpp);
  BenchRng rng{88172645463325252ULL};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = 0; i < w; ++i) {
      unsigned long long x = rng.Next64();
      int noise = int(x % 9) - 4;
      for (uint32_t s = 0; s < k.samples; ++s) {
        int v = s == 0 ? int(i * 255 / w) : s == 1 ? int(y * 255 / h + ((i / 16 + y / 16) % 2) * 20) : int((i + y) * 255 / (w + h));
        v = std::min(255, std::max(0, v + noise));
        unsigned char* p = &px[(size_t(y) * w + i) * bpp + s * (k.bits / 8)];
        if (k.bits == 8) p[0] = uint8_t(v);
        else p[0] = uint8_t(v * 257), p[1] = uint8_t((v * 257) >> 8);
      }
    }
  size_t row = size_t(w) * bpp;
  if (k.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, k.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, k.tile);
    Bytes tile(size_t(k.tile) * k.tile * bpp);
    for (uint32_t ty = 0; ty < h; ty += k.tile)
      for (uint32_t tx = 0; tx < w; tx += k.tile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t r = 0; r < k.tile && ty + r < h; ++r)
          memcpy(&tile[size_t(r) * k.tile * bpp], &px[(ty + r) * row + size_t(tx) * bpp],
                 size_t(std::min(k.tile, w - tx)) * bpp);
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, &px[y * row], y, 0);
  }
  TIFFClose(t);
  return f.data;
}

bool LibtiffDecode(const Bytes& file, Bytes* out) {
  MemFile f{file, 0};
  TIFF* t = MemOpen(&f, "r");
  if (!t) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  out->resize(size_t(w) * h * 4);
  bool ok = TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(out->data()), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  return ok;
}

bool OursDecode(const Bytes& file, NByteArray* out) {
  NTiffFile tiff;
  TiffFileInit(&tiff);
  if (ImageFileParse(&tiff.base, file.data(), static_cast<i32>(file.size()))) TiffFileToRgba(&tiff, out);
  ImageFileDestroy(&tiff.base, 0);
  return BytesSize(out) != 0;
}

// The reference packs each pixel as one little-endian u32 of R, G, B, A: the same bytes on this machine.
// Its 16-bit to 8-bit step rounds where this decoder keeps the high byte, so 16-bit inputs (kind 16)
// allow one step.
bool Same(const BenchDecodeInput& in, const NByteArray& a, const Bytes& b) {
  if (BytesSize(&a) != b.size()) return false;
  int step = in.kind == 16 ? 1 : 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (std::abs(int(BytesData(&a)[i]) - int(b[i])) > step) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  TIFFSetWarningHandler(nullptr);
  BenchOptions o = ParseBenchOptions(argc, argv);
  const Kind kinds[] = {
      {"RGB uncompressed, strips", COMPRESSION_NONE, 1, 8, 3, 0},
      {"RGB LZW + predictor, strips", COMPRESSION_LZW, 2, 8, 3, 0},
      {"RGB LZW, strips", COMPRESSION_LZW, 1, 8, 3, 0},
      {"RGB Deflate + predictor, strips", COMPRESSION_ADOBE_DEFLATE, 2, 8, 3, 0},
      {"RGB PackBits, strips", COMPRESSION_PACKBITS, 1, 8, 3, 0},
      {"RGB LZW + predictor, 256 x 256 tiles", COMPRESSION_LZW, 2, 8, 3, 256},
      {"grey 16-bit LZW + predictor, strips", COMPRESSION_LZW, 2, 16, 1, 0},
  };
  uint32_t w = o.smoke ? 96 : 1536, h = o.smoke ? 72 : 1152;
  std::vector<BenchDecodeInput> inputs;
  for (const Kind& k : kinds) inputs.push_back({k.name, MakeTiff(k, w, h), k.bits});
  return BenchDecodeRows(o, "TIFF decoding to RGBA vs libtiff", {OursDecode, LibtiffDecode, Same, nullptr}, inputs) ? 1 : 0;
}
