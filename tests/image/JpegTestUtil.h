// Helpers for the JPEG tests: the generated files of tests/image/data/jpeg, a file taken apart into its
// segments and put together again (to move, drop or alter segments of a real file), and a decode.
#pragma once
#include "image/ImageTestUtil.h"
#include "image/NJpegFile.h"

// One marker segment, holding its own copies of the bytes, so tests can move, drop or alter
// entries between JpegTestSplit and JpegTestJoin; scan holds the bytes that follow the payload.
struct JpegTestSegment {
  uint8_t marker;
  ImageBytes payload;
  ImageBytes scan;
};

inline ImageBytes JpegTestFile(const char* name) {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of("/\\"));
#ifdef _WIN32
  // A path with a leading slash in a Windows build is a Unix one; Wine maps the Unix root to drive
  // Z:.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return ReadCorpusFile(dir + "/data/jpeg/" + name);
}

// A file that fails to parse gives an empty vector. The bytes are copied out before the parser
// object is destroyed.
inline std::vector<JpegTestSegment> JpegTestSplit(const ImageBytes& file) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  std::vector<JpegTestSegment> out;
  if (ImageFileParse(&jpeg.base, file.data(), static_cast<i32>(file.size())))
    for (i32 i = 0; i < jpeg.segmentCount; ++i)
      out.push_back({jpeg.segments[i].marker, ToVector(jpeg.segments[i].payload), ToVector(jpeg.segments[i].scanBytes)});
  ImageFileDestroy(&jpeg.base, 0);
  return out;
}

inline ImageBytes JpegTestJoin(const std::vector<JpegTestSegment>& segments) {
  ImageBytes out = {0xFF, 0xD8};
  for (const JpegTestSegment& s : segments) {
    // The length field counts its own two bytes and is big-endian: a 300-byte payload gives 302,
    // written 0x01 0x2E. Its 16 bits limit a payload to 65533 bytes.
    size_t n = s.payload.size() + 2;
    out.insert(out.end(), {0xFF, s.marker, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), s.payload.begin(), s.payload.end());
    out.insert(out.end(), s.scan.begin(), s.scan.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

struct JpegTestImage {
  bool ok;
  int width, height;
  ImageBytes rgba;
};

inline JpegTestImage JpegTestDecode(const ImageBytes& file) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  JpegTestImage r{};
  NByteArray out = BytesEmpty();
  // Conversion runs only after a successful parse; out starts empty, so the copy and release below
  // also work on failure.
  r.ok = ImageFileParse(&jpeg.base, file.data(), static_cast<i32>(file.size())) && JpegFileToRgba(&jpeg, &out);
  r.width = jpeg.width;
  r.height = jpeg.height;
  r.rgba = ToVector(out);
  BytesRelease(&out);
  ImageFileDestroy(&jpeg.base, 0);
  return r;
}
