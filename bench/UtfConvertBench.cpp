// bench-option: link:icuuc
// UTF-8 to UTF-16 against ICU's u_strFromUTF8WithSub (the same U+FFFD substitution), each call making its
// own output as a caller would: ours returns a new string, ICU's side allocates the largest buffer the
// text may need and frees it. Inputs: CJK text (three-byte characters with ASCII punctuation), mixed
// European text (two-byte letters among ASCII), plain ASCII (C headers of the system). The 16 MiB rows
// run with the C library's default heap, where blocks that large are mapped afresh by every call (a
// cold heap); the 16 KiB rows stay warm.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchRng.h"
#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NUtfConvert.h"

namespace {

using Bytes = std::string;

BenchRng g_rng{0x9E3779B97F4A7C15ULL};
unsigned Next() { return g_rng.Next(); }

void Append(Bytes* s, unsigned cp) {
  if (cp < 0x80) {
    s->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s->push_back(static_cast<char>(0x80 | (cp & 63)));
  } else {
    s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 63)));
    s->push_back(static_cast<char>(0x80 | (cp & 63)));
  }
}

// Common CJK ideographs and kana in sentences, with ASCII digits, spaces and line breaks now and then.
Bytes MakeCjk(size_t n) {
  Bytes s;
  while (s.size() < n) {
    unsigned v = Next();
    if (v % 23 == 0) s += (v % 2) ? " 2026 " : "\n";
    else if (v % 7 == 0) Append(&s, 0x3041 + (v >> 8) % 86);  // hiragana
    else if (v % 11 == 0) Append(&s, 0x3002);                 // full stop
    else Append(&s, 0x4E00 + (v >> 8) % 3000);
  }
  while (s.size() > n) s.pop_back();
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// Words of European text: mostly ASCII with accented Latin and some Cyrillic and Greek letters.
Bytes MakeMixed(size_t n) {
  Bytes s;
  while (s.size() < n) {
    unsigned v = Next();
    unsigned len = 2 + v % 8;
    for (unsigned i = 0; i < len; ++i) {
      unsigned w = Next();
      if (w % 9 == 0) Append(&s, 0xC0 + w % 64);
      else if (w % 31 == 0) Append(&s, 0x410 + w % 64);
      else if (w % 53 == 0) Append(&s, 0x3B1 + w % 24);
      else s.push_back(static_cast<char>('a' + w % 26));
    }
    s.push_back(v % 13 == 0 ? '\n' : ' ');
  }
  s.resize(n);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
  return s;
}

// ASCII text: the system headers with any other byte blanked.
Bytes ReadHeaders(size_t n) {
  Bytes out = BenchReadFolder("/usr/include", ".h", n);
  for (char& c : out)
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) c = ' ';
  return out;
}

int g_failures;
volatile size_t g_sink;

void Row(const BenchOptions& o, const char* name, const Bytes& text) {
  if (!BenchWanted(o, name)) return;
  const i32 n = static_cast<i32>(text.size());
  auto icu = [&](std::vector<UChar>* keep) {
    UChar* out = static_cast<UChar*>(malloc((text.size() + 1) * sizeof(UChar)));
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out, n + 1, &length, text.data(), n, 0xFFFD, nullptr, &status);
    if (keep) keep->assign(out, out + (U_SUCCESS(status) ? length : 0));
    g_sink = static_cast<size_t>(length);
    free(out);
  };
  NWString ours = Utf8ToUtf16(text.data(), n);
  std::vector<UChar> peer;
  icu(&peer);
  if (static_cast<size_t>(WStringLength(&ours)) != peer.size() ||
      memcmp(WStringData(&ours), peer.data(), peer.size() * 2) != 0) {
    fprintf(stderr, "%s: UTF-16 differs from ICU's\n", name);
    ++g_failures;
  }
  WStringRelease(&ours);
  PrintRow(name, BenchCompare(o, static_cast<double>(n),
                              [&] {
                                NWString w = Utf8ToUtf16(text.data(), n);
                                g_sink = static_cast<size_t>(WStringLength(&w));
                                WStringRelease(&w);
                              },
                              [&] { icu(nullptr); }));
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t big = o.smoke ? 40 * 1024 : 16u << 20;
  const size_t small = 16 * 1024;
  const Bytes cjk = MakeCjk(big), mixed = MakeMixed(big), ascii = ReadHeaders(big);
  PrintHeader("UTF-8 to UTF-16 (peer: ICU), input MB/s", "MB/s");
  Row(o, "CJK 16 KiB", cjk.substr(0, small - 2));
  Row(o, "mixed European 16 KiB", mixed.substr(0, small));
  Row(o, "ASCII 16 KiB", ascii.substr(0, small));
  Row(o, "CJK 16 MiB (cold heap)", cjk);
  Row(o, "mixed European 16 MiB (cold heap)", mixed);
  Row(o, "ASCII 16 MiB (cold heap)", ascii);
  return g_failures ? 1 : 0;
}
