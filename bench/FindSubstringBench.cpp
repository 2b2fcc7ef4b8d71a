// Substring search against the C library's memmem on text (C headers of the system): needles of 8 to 64
// bytes of the text itself taken near its end, needles of frequent words that never occur (many false
// candidates), one with a rare byte, and a short needle. Throughput counts the haystack bytes scanned up to the match.
#define _GNU_SOURCE 1
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NString.h"

namespace {

std::string ReadHeaders(size_t n) { return BenchReadFolder("/usr/include", ".h", n); }

int g_failures;
volatile long g_sink;

void Row(const BenchOptions& o, const char* name, const std::string& hay, const std::string& needle) {
  char row[128];
  snprintf(row, sizeof(row), "%s, %zu-byte needle, %zu KiB", name, needle.size(), hay.size() / 1024);
  if (!BenchWanted(o, row)) return;
  const i32 n = static_cast<i32>(hay.size()), m = static_cast<i32>(needle.size());
  i32 ours = FindSubstring(hay.data(), n, needle.data(), m);
  const void* hit = memmem(hay.data(), hay.size(), needle.data(), needle.size());
  i32 peer = hit ? static_cast<i32>(static_cast<const char*>(hit) - hay.data()) : -1;
  if (ours != peer) {
    fprintf(stderr, "%s: found at %d, memmem at %d\n", row, ours, peer);
    ++g_failures;
  }
  double scanned = peer < 0 ? static_cast<double>(n) : static_cast<double>(peer + m);
  PrintRow(row, BenchCompare(o, scanned, [&] { g_sink = FindSubstring(hay.data(), n, needle.data(), m); },
                             [&] { g_sink = reinterpret_cast<long>(memmem(hay.data(), hay.size(), needle.data(), needle.size())); }));
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  PrintHeader("substring search (peer: memmem), haystack MB/s", "MB/s");
  for (size_t size : {size_t{16} * 1024, o.smoke ? size_t{64} * 1024 : size_t{4} << 20}) {
    std::string hay = ReadHeaders(size);
    // Text of the haystack itself, taken from near its end (it may occur earlier too).
    for (size_t len : {8, 16, 32, 64}) Row(o, "text from the end", hay, hay.substr(hay.size() - len - 100, len));
    // Words that are frequent in the text, in an order that never occurs: many false candidates.
    Row(o, "absent, frequent words", hay, "#include <stdio.h> struct int");
    Row(o, "absent, frequent words", hay, std::string("        return 0;\n    }\n") + "        return 1;");
    Row(o, "absent, common letters", hay, "the the the the e");
    Row(o, "absent, one rare byte", hay, std::string("#include <\x02"));
    Row(o, "short", hay, std::string("\x03z"));
  }
  return g_failures ? 1 : 0;
}
