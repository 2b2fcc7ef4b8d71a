// The cookie jar: lines of the input are Set-Cookie values (alternating secure and plain requests to a
// few hosts); the Cookie header is built after each, and cookie dates are parsed on their own.
#include <stdint.h>

#include <string>

#include "net/NCookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  static const char* const kHosts[] = {"www.example.com", "example.com", "a.b.example.com", "localhost", "1.2.3.4"};
  NCookieJar jar;
  CookieJarInit(&jar);
  size_t start = 0;
  int line = 0;
  while (start <= in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    std::string v = in.substr(start, end - start);
    if (v.find('\0') == std::string::npos) {
      const char* host = kHosts[line % 5];
      CookieJarSetCookie(&jar, v.c_str(), host, (line & 1) ? "/a/b" : "/", (line & 2) != 0, 1700000000 + line);
      NString header = StringNull();
      CookieHeaderFor(&jar, &header, host, "/a/b/c", (line & 2) != 0, 1700000000 + line);
      StringRelease(&header);
      i64 t = 0;
      ParseCookieDate(v.data(), static_cast<i32>(v.size()), &t);
    }
    ++line;
    start = end + 1;
  }
  if (jar.count > kCookieJarCapacity) __builtin_trap();
  CookieJarDestroy(&jar);
  return 0;
}
