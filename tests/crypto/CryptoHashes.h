// The standard digest bytes of the SHA family by the CAVP name ("SHA-256", "SHA256", ...), for tests.
#pragma once
#include <string>
#include <vector>

#include "NClasses/NDigestOneShot.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512Context.h"
#include "TestBytes.h"

// An unknown name gives an empty vector, not an error, so callers see a bad name only through a
// failed comparison.
inline std::vector<uint8_t> ShaDigest(std::string name, const std::vector<uint8_t>& m) {
  for (size_t i; (i = name.find('-')) != std::string::npos;) name.erase(i, 1);
  const void* data = m.empty() ? nullptr : m.data();
  i32 n = static_cast<i32>(m.size());
  std::vector<uint8_t> out;
  if (name == "SHA1") {
    out.resize(20);
    Sha1Digest(data, n, out.data());
  } else if (name == "SHA224") {
    // SHA-224 runs the SHA-256 block function from its own starting state and keeps the first 28
    // bytes of the result.
    static const u8 kInit[32] = {0xc1, 0x05, 0x9e, 0xd8, 0x36, 0x7c, 0xd5, 0x07, 0x30, 0x70, 0xdd,
                                 0x17, 0xf7, 0x0e, 0x59, 0x39, 0xff, 0xc0, 0x0b, 0x31, 0x68, 0x58,
                                 0x15, 0x11, 0x64, 0xf9, 0x8f, 0xa7, 0xbe, 0xfa, 0x4f, 0xa4};
    out.resize(28);
    DigestOneShot64(data, n, kInit, 32, Sha256Blocks, out.data(), 28);
  } else if (name == "SHA256") {
    out.resize(32);
    Sha256Digest(data, n, out.data());
  } else if (name == "SHA384" || name == "SHA512") {
    NSha512Context c;
    // Both variants share update and finish; only the starting state and the output length differ.
    // Output is read after finish.
    if (name == "SHA384") Sha384Init(&c); else Sha512Init(&c);
    Sha512Update(&c, data, n);
    Sha512Finish(&c);
    out.resize(name == "SHA384" ? 48 : 64);
    Sha512Output(&c, out.data(), static_cast<i32>(out.size()));
  }
  return out;
}

// Hex of a big-endian integer, left-padded to the given byte count.
inline std::vector<uint8_t> FromHexPadded(std::string hex, size_t bytes) {
  // An odd digit count gets a leading zero so that digits pair up: "abc" becomes "0abc", two
  // bytes.
  if (hex.size() % 2) hex = "0" + hex;
  auto v = FromHex(hex);
  while (v.size() > bytes && v[0] == 0) v.erase(v.begin());
  if (v.size() < bytes) v.insert(v.begin(), bytes - v.size(), 0);
  // Only zero bytes are trimmed, so a value too large for the width comes back longer than asked;
  // callers that may meet one must check the size.
  return v;
}
