// Helpers for the image tests: paths of the installed corpora (reached through drive Z: under Wine),
// whole-file reads, and small PNG files built in memory (stored DEFLATE blocks, so no compressor is
// needed).
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NClasses/NAdler32.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NFileHandle.h"

using ImageBytes = std::vector<uint8_t>;

inline std::string CorpusPath(const std::string& unixPath) {
#ifdef _WIN32
  std::string p = "Z:" + unixPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
#else
  return unixPath;
#endif
}

inline std::string JoinPath(const std::string& dir, const std::string& name) {
#ifdef _WIN32
  return dir + "\\" + name;
#else
  return dir + "/" + name;
#endif
}

// Sorted names of the files in a folder whose names end with `suffix`.
inline std::vector<std::string> CorpusFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string n = entry.path().filename().string();
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline ImageBytes ReadCorpusFile(const std::string& path) {
  NByteArray b = ReadWholeFile(path.c_str());
  ImageBytes out(BytesData(&b), BytesData(&b) + BytesSize(&b));
  BytesRelease(&b);
  return out;
}

inline ImageBytes ToVector(const NByteArray& a) { return ImageBytes(BytesData(&a), BytesData(&a) + BytesSize(&a)); }

inline void PutBe16(ImageBytes* v, uint32_t x) {
  v->push_back(static_cast<uint8_t>(x >> 8));
  v->push_back(static_cast<uint8_t>(x));
}

inline void PutBe32(ImageBytes* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}

// A zlib stream of stored blocks around `raw`.
inline ImageBytes ZlibStored(const ImageBytes& raw) {
  ImageBytes z = {0x78, 0x01};
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  PutBe32(&z, Adler32Update(raw.data(), static_cast<i32>(raw.size()), 1));
  return z;
}

inline void AppendChunk(ImageBytes* png, const char* type, const ImageBytes& data) {
  PutBe32(png, static_cast<uint32_t>(data.size()));
  size_t at = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  PutBe32(png, Crc32(png->data() + at, static_cast<i32>(data.size() + 4), 0));
}

inline ImageBytes PngHeader(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
  ImageBytes ihdr;
  PutBe32(&ihdr, w);
  PutBe32(&ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, interlace});
  ImageBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  AppendChunk(&png, "IHDR", ihdr);
  return png;
}

// A PNG whose image data is `filtered` (rows with their filter bytes), with extra chunks placed before
// the image data.
struct PngExtra {
  const char* type;
  ImageBytes data;
};
inline ImageBytes MakePng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const ImageBytes& filtered,
                          const std::vector<PngExtra>& extra = {}, uint8_t interlace = 0) {
  ImageBytes png = PngHeader(w, h, depth, colorType, interlace);
  for (const PngExtra& e : extra) AppendChunk(&png, e.type, e.data);
  AppendChunk(&png, "IDAT", ZlibStored(filtered));
  AppendChunk(&png, "IEND", {});
  return png;
}

// A file of the project's own image test data (tests/image/data/<sub>/<name>), found beside this header
// (through drive Z: under Wine).
inline std::string ImageDataPath(const std::string& sub, const std::string& name) {
  std::string here = __FILE__;
  return CorpusPath(here.substr(0, here.find_last_of("/\\")) + "/data/" + sub + "/" + name);
}
