// URL splitting and joining, reference resolution and the driver's URL checks. The input holds a base
// and a reference separated by the first newline. Split then compose must give the text back.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/NHttpClient.h"
#include "net/NHttpPolicy.h"
#include "net/NUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  if (in.find('\0') != std::string::npos) return 0;
  size_t nl = in.find('\n');
  std::string base = nl == std::string::npos ? in : in.substr(0, nl);
  std::string ref = nl == std::string::npos ? "" : in.substr(nl + 1);
  NUrlParts p;
  UrlPartsInit(&p);
  SplitUrl(in.c_str(), &p);
  NString back = ComposeUrl(&p);
  if (StringLength(&back) != static_cast<i32>(in.size()) || memcmp(StringData(&back), in.data(), in.size()) != 0)
    __builtin_trap();
  StringRelease(&back);
  UrlPartsRelease(&p);
  NString resolved = ResolveUrlReference(base.c_str(), ref.c_str());
  StringRelease(&resolved);
  NString redirect = ResolveRedirectUrl(base.c_str(), ref.c_str());
  StringRelease(&redirect);
  NString dots = RemoveDotSegments(in.c_str());
  StringRelease(&dots);
  IsIPv4Literal(in.c_str());
  IsIPv6Literal(in.c_str());
  bool https = false;
  NString host = StringNull();
  u16 port = 0;
  const char* rest = nullptr;
  if (CheckHttpUrl(base.c_str(), &https, &host, &port, &rest)) {
    NString target = RequestTargetFrom(rest);
    StringRelease(&target);
  }
  StringRelease(&host);
  NString up = UpgradeToHttps(in.c_str());
  StringRelease(&up);
  return 0;
}
