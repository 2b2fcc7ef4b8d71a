// The differential corpus of the content decoders (data/make-corpus.py): per format a folder of files
// compressed by the reference tools and a MANIFEST giving each file's decoded size and SHA-256, or "fail".
// The folder is found beside this source, through Wine's Z: drive in the Windows build.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NSha256.h"
#include "TestBytes.h"

struct CodecCorpusEntry {
  std::string name;
  bool fails = false;
  uint64_t size = 0;
  std::string sha256;
  std::vector<uint8_t> data;
};

inline std::string CodecCorpusFolder(const char* format) {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of("/\\"));
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir + "/data/" + format + "/";
}

inline std::vector<uint8_t> CodecReadFile(const std::string& path) {
  NByteArray a = ReadWholeFile(path.c_str());
  std::vector<uint8_t> v(BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
  return v;
}

inline std::vector<CodecCorpusEntry> CodecCorpus(const char* format) {
  std::string folder = CodecCorpusFolder(format);
  std::vector<uint8_t> manifest = CodecReadFile(folder + "MANIFEST");
  std::istringstream lines(std::string(manifest.begin(), manifest.end()));
  std::vector<CodecCorpusEntry> out;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    CodecCorpusEntry e;
    std::string second;
    if (!(words >> e.name >> second)) continue;
    if (second == "fail") {
      e.fails = true;
    } else {
      e.size = std::stoull(second);
      words >> e.sha256;
    }
    e.data = CodecReadFile(folder + e.name);
    out.push_back(e);
  }
  return out;
}

inline std::string CodecSha256(const NByteArray& a) {
  uint8_t d[32];
  Sha256Digest(BytesData(&a), static_cast<int32_t>(BytesSize(&a)), d);
  return ToHex(d, 32);
}
