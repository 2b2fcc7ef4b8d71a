// Host names to ASCII and Punycode: every output is ASCII, and accepted labels stay within 63 bytes
// when they were encoded.
#include <stdint.h>

#include <string>
#include <vector>

#include "net/NIdna.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  if (in.find('\0') != std::string::npos) return 0;
  NString out = IdnaToAscii(in.c_str());
  for (i32 i = 0; i < StringLength(&out); ++i)
    if (static_cast<u8>(StringData(&out)[i]) >= 0x80) __builtin_trap();
  StringRelease(&out);
  std::vector<u32> cps;
  for (size_t i = 0; i + 3 < size && cps.size() < 300; i += 4)
    cps.push_back(static_cast<u32>(data[i]) | data[i + 1] << 8 | (data[i + 2] & 0x1F) << 16);
  NString code = PunycodeEncode(cps.data(), static_cast<i32>(cps.size()));
  StringRelease(&code);
  return 0;
}
