// bench-option: link:simdjson
// The JSON reader (text to a tree) against rapidjson's DOM (with full-precision numbers, so that both give
// correctly rounded doubles) and simdjson's DOM parser. Inputs: an API dump (objects of ids, names,
// URLs, flags and nested records), long numbers (doubles printed with 17 significant digits, large
// integers), and strings full of escapes. Each tree is compared with rapidjson's before timing. Each call
// builds a new tree and frees it; simdjson reuses its parser, as it is meant to be used. The heap is kept
// warm for those rows (see main); the last rows parse an 8.4 MB array of 1.26 million short numbers on a
// cold heap, where the C library hands large freed blocks back to the system, so every block a parse
// takes is faulted in again: they print the page faults per parse beside the speed.
#include <malloc.h>
#include <sys/resource.h>
#include <rapidjson/document.h>
#include <stdio.h>
#include <string.h>

#include <simdjson.h>
#include <string>

#include "BenchCpuLevels.h"
#include "BenchRng.h"
#include "BenchTimer.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NRuntime.h"

namespace {

BenchRng g_rng{0x9E3779B97F4A7C15ULL};
unsigned Next() { return g_rng.Next(); }

std::string ApiDump(size_t n) {
  static const char* const kWords[] = {"cleaner", "cache", "folder", "update", "browser", "thumbnail", "driver",
                                       "restore", "history", "service"};
  std::string s = "[";
  for (unsigned i = 0; s.size() < n; ++i) {
    char buf[1024];
    unsigned v = Next();
    const char* w = kWords[v % 10];
    snprintf(buf, sizeof(buf),
             "%s{\"id\":%u,\"node_id\":\"MDQ6VXNlcj%08X\",\"login\":\"%s%u\",\"url\":\"https://api.example.com/"
             "users/%s%u\",\"html_url\":\"https://example.com/%s%u\",\"type\":\"User\",\"site_admin\":%s,"
             "\"score\":%u.%u,\"tags\":[\"%s\",\"%s\",\"x\"],\"owner\":{\"id\":%u,\"name\":\"%s %s\","
             "\"created_at\":\"2026-%02u-%02uT12:%02u:00Z\",\"followers\":%u,\"bio\":null}}",
             i ? "," : "", 1000000 + i, v, w, i, w, i, w, i, v % 7 ? "false" : "true", v % 100, v % 10,
             kWords[(v >> 4) % 10], kWords[(v >> 8) % 10], v % 5000, w, kWords[(v >> 12) % 10], 1 + v % 12,
             1 + v % 28, v % 60, v % 100000);
    s += buf;
  }
  return s + "]";
}

std::string LongNumbers(size_t n) {
  std::string s = "[";
  for (unsigned i = 0; s.size() < n; ++i) {
    char buf[64];
    unsigned long long bits = (static_cast<unsigned long long>(Next()) << 32) ^ Next();
    double d = static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0) * ((Next() % 2) ? 1e3 : 1e-3);
    if (i % 5 == 4)
      snprintf(buf, sizeof(buf), "%s%llu", i ? "," : "", bits >> 2);
    else
      snprintf(buf, sizeof(buf), "%s%.17g", i ? "," : "", i % 3 ? d : -d);
    s += buf;
  }
  return s + "]";
}

std::string ShortNumbers(size_t n) {
  std::string s = "[";
  for (unsigned i = 0; s.size() < n; ++i) {
    char buf[32];
    unsigned v = Next();
    snprintf(buf, sizeof(buf), "%s%u.%u", i ? "," : "", v % 1000, v % 100);
    s += buf;
  }
  return s + "]";
}

std::string EscapedStrings(size_t n) {
  static const char* const kPieces[] = {"C:\\\\Users\\\\me\\\\AppData", "line\\nbreak", "tab\\there", "\\\"quoted\\\"",
                                        "caf\\u00e9", "\\u65e5\\u672c", "\\ud83d\\ude00", "plain text ", "a/b\\/c"};
  std::string s = "[";
  for (unsigned i = 0; s.size() < n; ++i) {
    s += i ? ",\"" : "\"";
    unsigned parts = 2 + Next() % 6;
    for (unsigned k = 0; k < parts; ++k) s += kPieces[Next() % 9];
    s += "\"";
  }
  return s + "]";
}

bool Same(const NJsonValue* a, const rapidjson::Value& b) {
  switch (JsonType(a)) {
    case kJsonNull: return b.IsNull();
    case kJsonTrue: return b.IsTrue();
    case kJsonFalse: return b.IsFalse();
    case kJsonNumber: {
      if (!b.IsNumber()) return false;
      double x = JsonNumber(a), y = b.GetDouble();
      return memcmp(&x, &y, 8) == 0;
    }
    case kJsonString:
      return b.IsString() && JsonStringLength(a) == b.GetStringLength() &&
             memcmp(JsonString(a), b.GetString(), b.GetStringLength()) == 0;
    case kJsonArray:
      if (!b.IsArray() || JsonArraySize(a) != b.Size()) return false;
      for (u64 i = 0; i < JsonArraySize(a); ++i)
        if (!Same(JsonArrayItem(a, i), b[static_cast<rapidjson::SizeType>(i)])) return false;
      return true;
    case kJsonObject: {
      if (!b.IsObject() || JsonMemberCount(a) != b.MemberCount()) return false;
      u64 i = 0;
      for (auto m = b.MemberBegin(); m != b.MemberEnd(); ++m, ++i)
        if (JsonMemberNameLength(a, i) != m->name.GetStringLength() ||
            memcmp(JsonMemberName(a, i), m->name.GetString(), m->name.GetStringLength()) != 0 ||
            !Same(JsonMemberValue(a, i), m->value))
          return false;
      return true;
    }
  }
  return false;
}

int g_failures;
volatile size_t g_sink;

void Rows(const BenchOptions& o, const char* name, const std::string& text) {
  char row[128];
  auto ours = [&] {
    NJsonValue v;
    g_sink = static_cast<size_t>(JsonParse(&v, text.c_str()));
    JsonFree(&v);
  };
  NJsonValue tree;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
  if (JsonParse(&tree, text.c_str()) != kJsonOk || doc.HasParseError() || !Same(&tree, doc)) {
    fprintf(stderr, "%s: tree differs from rapidjson's\n", name);
    ++g_failures;
  }
  JsonFree(&tree);
  // The reader has no kernel per processor level; its rows still print at each level, as every row does.
  snprintf(row, sizeof(row), "%s %zu KiB vs rapidjson", name, text.size() / 1024);
  if (BenchWanted(o, row))
    BenchForEachCpuLevel([&](const BenchCpuLevel& cpu) {
      char levelRow[160];
      snprintf(levelRow, sizeof(levelRow), "%s [%s]", row, cpu.name);
      PrintRow(levelRow, BenchCompare(o, static_cast<double>(text.size()), ours, [&] {
                 rapidjson::Document d;
                 d.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
                 g_sink = d.Size();
               }));
    });

  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) || !root.is_array() || root.get_array().size() != doc.Size()) {
    fprintf(stderr, "%s: simdjson disagrees\n", name);
    ++g_failures;
  }
  snprintf(row, sizeof(row), "%s %zu KiB vs simdjson", name, text.size() / 1024);
  if (BenchWanted(o, row))
    PrintRow(row, BenchCompare(o, static_cast<double>(text.size()), ours, [&] {
               simdjson::dom::element e;
               g_sink = parser.parse(padded).get(e);
             }));
}

long MinorFaults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

template <typename F>
double FaultsPerCall(F f) {
  f();
  long before = MinorFaults();
  for (int i = 0; i < 4; ++i) f();
  return (MinorFaults() - before) / 4.0;
}

// The short-number array on a cold heap: fixed small thresholds, so that no freed large block is kept.
void ColdRows(const BenchOptions& o, const std::string& text) {
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  malloc_trim(0);
  auto ours = [&] {
    NJsonValue v;
    g_sink = static_cast<size_t>(JsonParse(&v, text.c_str()));
    JsonFree(&v);
  };
  auto rapid = [&] {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
    g_sink = d.Size();
  };
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  auto simd = [&] {
    simdjson::dom::element e;
    g_sink = parser.parse(padded).get(e);
  };
  printf("  cold heap, page faults per parse: ours %.0f, rapidjson %.0f, simdjson %.0f\n", FaultsPerCall(ours),
         FaultsPerCall(rapid), FaultsPerCall(simd));
  char row[128];
  snprintf(row, sizeof(row), "short numbers %.1f MB cold heap vs rapidjson", text.size() / 1e6);
  if (BenchWanted(o, row)) PrintRow(row, BenchCompare(o, static_cast<double>(text.size()), ours, rapid));
  snprintf(row, sizeof(row), "short numbers %.1f MB cold heap vs simdjson", text.size() / 1e6);
  if (BenchWanted(o, row)) PrintRow(row, BenchCompare(o, static_cast<double>(text.size()), ours, simd));
}

}  // namespace

int main(int argc, char** argv) {
  // A warm heap, as in a long-running process: freed memory is kept rather than handed back and faulted
  // in again by the next document (which would time the kernel for both sides).
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t n = o.smoke ? 20 * 1024 : 4u << 20;
  PrintHeader("JSON text to tree, input MB/s", "MB/s");
  Rows(o, "API dump", ApiDump(n));
  Rows(o, "long numbers", LongNumbers(n));
  Rows(o, "escaped strings", EscapedStrings(n));
  Rows(o, "API dump", ApiDump(16 * 1024));
  std::string shortNumbers = ShortNumbers(o.smoke ? 20 * 1024 : 8400000);
  Rows(o, "short numbers", shortNumbers);
  ColdRows(o, shortNumbers);
  return g_failures ? 1 : 0;
}
