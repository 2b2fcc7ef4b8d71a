// Readers the public-key tests need beyond CryptoVectors.h: CAVP files whose bracketed headers name the
// curve or modulus of the records below them (and some of which omit blank lines between records), and
// Wycheproof files whose group-level fields (a public key, a curve) belong to each test of the group.
#pragma once
#include <ctype.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CryptoVectors.h"

// The "key": value pairs of a JSON text in document order, for string and number values (values inside
// arrays and the nesting are ignored): enough to walk the flat test records of vector files.
inline std::vector<std::pair<std::string, std::string>> JsonPairs(const std::string& t) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  auto readString = [&](size_t& p) {
    std::string s;
    ++p;
    while (p < t.size() && t[p] != '"') {
      if (t[p] == '\\' && p + 1 < t.size()) ++p;
      s += t[p++];
    }
    ++p;
    return s;
  };
  while (i < t.size()) {
    if (t[i] != '"') {
      ++i;
      continue;
    }
    std::string key = readString(i);
    size_t p = i;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
    if (p >= t.size() || t[p] != ':') continue;  // a string inside an array
    ++p;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
    if (p < t.size() && t[p] == '"') {
      std::string v = readString(p);
      out.emplace_back(key, v);
    } else {
      std::string v;
      while (p < t.size() && (isalnum(static_cast<unsigned char>(t[p])) || t[p] == '-' || t[p] == '.')) v += t[p++];
      if (!v.empty()) out.emplace_back(key, v);
    }
    i = p;
  }
  return out;
}

// Wycheproof records: each test's fields, plus the fields seen at group level before it (the latest
// value of each key wins), keyed by name. "result" is the last field of every test.
inline std::vector<std::map<std::string, std::string>> WycheproofTests(const std::string& text) {
  std::vector<std::map<std::string, std::string>> tests;
  std::map<std::string, std::string> context;
  for (const auto& kv : JsonPairs(text)) {
    context[kv.first] = kv.second;
    if (kv.first == "result") tests.push_back(context);
  }
  return tests;
}

// CAVP response files: "[section]" headers and "Key = value" lines; a record ends at a blank line. A
// block holding recordKey is a record; any other block (and "[key = value]" headers) holds fields of the
// section, repeated into every record below it.
struct RspRecord {
  std::string section;
  std::map<std::string, std::string> fields;
};

inline std::vector<RspRecord> RspRecords(const std::string& text, const std::string& recordKey) {
  std::vector<RspRecord> out;
  std::string section;
  std::map<std::string, std::string> sectionFields, cur;
  bool headerRun = false;  // headers in a row name one section ("[P-256]" then "[B.4.2 ...]"): joined by '|'
  auto flush = [&]() {
    if (cur.empty()) return;
    headerRun = false;
    if (!cur.count(recordKey)) {
      for (auto& kv : cur) sectionFields[kv.first] = kv.second;
    } else {
      RspRecord r{section, sectionFields};
      for (auto& kv : cur) r.fields[kv.first] = kv.second;
      out.push_back(r);
    }
    cur.clear();
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') {
      if (line.empty()) flush();
      if (end == text.size()) break;
      continue;
    }
    if (line[0] == '[') {
      flush();
      size_t close = line.find(']');
      std::string inner = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (inner.find('=') == std::string::npos) {
        section = headerRun ? section + "|" + inner : inner;
        headerRun = true;
      } else {
        size_t eq = inner.find('=');
        std::string k = inner.substr(0, eq), v = inner.substr(eq + 1);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        sectionFields[k] = v;
      }
      if (end == text.size()) break;
      continue;
    }
    size_t eq = line.find(" = ");
    // A key met twice in one block starts a new record (some files omit the blank line).
    std::string key = line.substr(0, eq == std::string::npos ? line.find('=') : eq);
    if (cur.count(key)) flush();
    if (eq != std::string::npos) {
      cur[line.substr(0, eq)] = line.substr(eq + 3);
    } else if ((eq = line.find('=')) != std::string::npos) {
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      cur[k] = v;
    }
    if (end == text.size()) break;
  }
  flush();
  return out;
}
