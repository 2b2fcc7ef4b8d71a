#include "CommandLine.h"

namespace {

// One pass over the line; with null outputs it only counts. The program name runs to the first blank or
// tab outside quotes and its quotes only toggle. Later arguments: 2n backslashes before a quote give n
// backslashes and the quote toggles quoting (inside quotes, a doubled quote gives one quote and quoting
// goes on); 2n+1 backslashes give n and a literal quote; backslashes not before a quote are literal.
i32 Split(const char* line, char** argv, char* texts, i64* bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line ? line : "");
  i32 argc = 0;
  i64 count = 0;
  auto put = [&](char c) {
    if (texts) texts[count] = c;
    ++count;
  };

  // The program name is always argument 0, even when empty.
  if (argv) argv[argc] = texts + count;
  ++argc;
  bool inQuote = false;
  for (; *p; ++p) {
    if (*p == '"') {
      inQuote = !inQuote;
      continue;
    }
    if (!inQuote && (*p == ' ' || *p == '\t')) break;
    put(char(*p));
  }
  put('\0');

  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    if (argv) argv[argc] = texts + count;
    ++argc;
    inQuote = false;
    for (;;) {
      i64 slashes = 0;
      while (*p == '\\') ++p, ++slashes;
      if (*p == '"') {
        for (i64 i = 0; i < slashes / 2; ++i) put('\\');
        if (slashes % 2) {
          put('"');
          ++p;
          continue;
        }
        if (inQuote && p[1] == '"') {
          put('"');
          p += 2;
          continue;
        }
        inQuote = !inQuote;
        ++p;
        continue;
      }
      for (i64 i = 0; i < slashes; ++i) put('\\');
      if (!*p || (!inQuote && (*p == ' ' || *p == '\t'))) break;
      put(char(*p));
      ++p;
    }
    put('\0');
  }
  if (argv) argv[argc] = nullptr;
  if (bytes) *bytes = count;
  return argc;
}

}  // namespace

void CommandLineMeasure(const char* line, i32* argc, i64* textBytes) {
  i64 bytes = 0;
  i32 n = Split(line, nullptr, nullptr, &bytes);
  if (argc) *argc = n;
  if (textBytes) *textBytes = bytes;
}

i32 CommandLineFill(const char* line, char** argv, char* texts) { return Split(line, argv, texts, nullptr); }
