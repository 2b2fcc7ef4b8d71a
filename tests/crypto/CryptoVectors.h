// Readers for the published test-vector files the cryptography tests run: the NIST/RFC "Name = value"
// text files of Debian's python3-cryptography-vectors package and the Wycheproof JSON files copied into
// tests/crypto/data. Both are reached by absolute path, through Wine's Z: drive in the Windows build.
#pragma once
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "TestBytes.h"

inline std::string HostPath(const std::string& unixPath) {
#ifdef _WIN32
  return "Z:" + unixPath;
#else
  return unixPath;
#endif
}

// A file of the python3-cryptography-vectors package, e.g. "ciphers/AES/GCM/gcmDecrypt128.rsp".
inline std::string PackageVectorPath(const std::string& relative) {
  return HostPath("/usr/lib/python3/dist-packages/cryptography_vectors/" + relative);
}

// A file of tests/crypto/data, found beside this header.
inline std::string TestDataPath(const std::string& name) {
  std::string here = __FILE__;
  return HostPath(here.substr(0, here.find_last_of('/') + 1) + "data/" + name);
}

inline std::string ReadTextFile(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

// One record of a "Name = value" file: the fields of a block of lines, plus the bracketed section
// parameters in force ("[L = 256]" gives "L"; "[ENCRYPT]" gives "ENCRYPT" = "").
typedef std::map<std::string, std::string> VectorRecord;

inline std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Records are separated by blank lines; a record holds at least one field. A field line without "="
// (such as "FAIL") becomes a field with an empty value.
inline std::vector<VectorRecord> ReadVectorRecords(const std::string& path) {
  std::vector<VectorRecord> out;
  std::string text = ReadTextFile(path);
  VectorRecord section, current;
  auto flush = [&]() {
    if (current.empty()) return;
    VectorRecord r = section;
    for (auto& kv : current) r[kv.first] = kv.second;
    out.push_back(r);
    current.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      std::string inner = Trim(line.substr(1, line.find(']') - 1));
      size_t eq = inner.find('=');
      if (eq == std::string::npos)
        section[inner] = "";
      else
        section[Trim(inner.substr(0, eq))] = Trim(inner.substr(eq + 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      current[line] = "";
    else
      current[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  flush();
  return out;
}

// One Wycheproof test: its string fields ("tcId", "key", "iv", "msg", "ct", "tag", "result", ...) and the
// numeric fields of its group ("ivSize", "keySize", "tagSize").
typedef std::map<std::string, std::string> WycheproofCase;

inline std::vector<WycheproofCase> ReadWycheproof(const std::string& path) {
  std::vector<WycheproofCase> out;
  std::string text = ReadTextFile(path);
  std::map<std::string, std::string> group;
  size_t pos = 0;
  // Fields of the form "name" : "text" or "name" : number, read in file order; a "tcId" starts a case
  // and a group's size fields apply to the cases after them.
  while ((pos = text.find('"', pos)) != std::string::npos) {
    size_t nameEnd = text.find('"', pos + 1);
    if (nameEnd == std::string::npos) break;
    std::string name = text.substr(pos + 1, nameEnd - pos - 1);
    size_t p = text.find_first_not_of(" \t\r\n", nameEnd + 1);
    if (p == std::string::npos || text[p] != ':') {
      pos = nameEnd + 1;
      continue;
    }
    p = text.find_first_not_of(" \t\r\n", p + 1);
    std::string value;
    if (text[p] == '"') {
      size_t q = text.find('"', p + 1);
      value = text.substr(p + 1, q - p - 1);
      pos = q + 1;
    } else {
      size_t q = text.find_first_of(",}\n]", p);
      value = Trim(text.substr(p, q - p));
      pos = q;
    }
    if (name == "ivSize" || name == "keySize" || name == "tagSize") {
      group[name] = value;
    } else if (name == "tcId") {
      out.push_back(group);
      out.back()["tcId"] = value;
    } else if (!out.empty() && (text[p] == '"' || name == "tcId")) {
      out.back()[name] = value;
    }
  }
  return out;
}
