// Small little-endian TIFF files built in memory for the TIFF, EXIF and raw-preview tests: entries with
// inline or out-of-line values, laid out after an 8-byte header.
#pragma once
#include <stdint.h>

#include <vector>

struct TiffTestEntry {
  uint16_t tag;
  uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 7 UNDEFINED
  std::vector<uint32_t> values;
};

struct TiffTestFile {
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};

  void Put16(uint32_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void Put32(uint32_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  void Set32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(v >> (8 * k));
  }
  uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
  // Appends raw bytes (pixel data, previews) and gives their offset.
  uint32_t Blob(const std::vector<uint8_t>& data) {
    uint32_t at = Here();
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (bytes.size() & 1) bytes.push_back(0);
    return at;
  }
  // Writes a directory at the end (entries sorted by the caller) and gives its offset; `nextAt` receives
  // where its next-directory field lies, for chaining.
  uint32_t Ifd(const std::vector<TiffTestEntry>& entries, size_t* nextAt = nullptr) {
    std::vector<uint32_t> valueAt(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TiffTestEntry& e = entries[i];
      uint32_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : 1;
      if (size * e.values.size() <= 4) continue;
      valueAt[i] = Here();
      for (uint32_t v : e.values) size == 2 ? Put16(v) : size == 4 ? Put32(v) : bytes.push_back(uint8_t(v));
      if (bytes.size() & 1) bytes.push_back(0);
    }
    uint32_t at = Here();
    Put16(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const TiffTestEntry& e = entries[i];
      Put16(e.tag);
      Put16(e.type);
      Put32(static_cast<uint32_t>(e.values.size()));
      uint32_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : 1;
      if (size * e.values.size() > 4) {
        Put32(valueAt[i]);
        continue;
      }
      uint8_t field[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < e.values.size(); ++k)
        for (uint32_t b = 0; b < size; ++b) field[k * size + b] = uint8_t(e.values[k] >> (8 * b));
      bytes.insert(bytes.end(), field, field + 4);
    }
    if (nextAt) *nextAt = bytes.size();
    Put32(0);
    return at;
  }
  // The directory that the header points at.
  void First(uint32_t at) { Set32(4, at); }
};

// The entries of a striped image: width, height, bits (one value per sample), compression, photometric
// (omitted when negative), one strip per offset.
inline std::vector<TiffTestEntry> TiffStripEntries(uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t compression,
                                                   int photometric, std::vector<uint32_t> offsets,
                                                   std::vector<uint32_t> counts) {
  std::vector<TiffTestEntry> e = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, bits}, {259, 3, {compression}}};
  if (photometric >= 0) e.push_back({262, 3, {uint32_t(photometric)}});
  e.push_back({273, 4, offsets});
  e.push_back({277, 3, {uint32_t(bits.size())}});
  e.push_back({279, 4, counts});
  return e;
}
