// Address literal parsing against the C library's inet_pton. Every literal inet_pton reads must parse to
// the same bytes here; the only texts read here and not there are the two documented widenings: decimal
// parts with leading zeros (read as decimal) and '::' beside eight full groups (standing for no groups).
// The host matcher also runs over the text as a name against a fixed certificate.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tls/NHostMatch.h"

namespace {

bool HasLeadingZeroPart(const std::string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    bool partStart = i == 0 || s[i - 1] == '.' || s[i - 1] == ':';
    if (partStart && s[i] == '0' && s[i + 1] >= '0' && s[i + 1] <= '9') {
      // Only decimal parts count: a part that runs into a '.' or is in the dotted tail.
      size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j == s.size() || s[j] == '.' || (i > 0 && s[i - 1] == '.')) return true;
    }
  }
  return false;
}

bool FullGroupsWithGap(const std::string& s) {
  if (s.find("::") == std::string::npos) return false;
  int groups = 0;
  bool inGroup = false;
  for (char c : s) {
    if (c == ':') {
      inGroup = false;
    } else if (!inGroup) {
      inGroup = true;
      ++groups;
    }
  }
  return groups + (s.find('.') != std::string::npos ? 1 : 0) >= 8;
}

// The last label, final dots aside, is all digits: resolvers take such a host as an address.
bool EndsInDigits(const std::string& s) {
  size_t end = s.find_last_not_of('.');
  if (end == std::string::npos) return false;
  size_t start = s.find_last_of('.', end);
  start = start == std::string::npos ? 0 : start + 1;
  for (size_t i = start; i <= end; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A certificate (only the parts the matcher reads) naming "*.b.c", 192.0.2.1, "a.example" and
// "very.long.name.example.test.x".
const uint8_t kCert[] = {
    0x30, 0x5A, 0x30, 0x53, 0x02, 0x01, 0x01, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30,
    0x00, 0xA3, 0x44, 0x30, 0x42, 0x30, 0x40, 0x06, 0x03, 0x55, 0x1D, 0x11, 0x04, 0x39, 0x30, 0x37,
    0x82, 0x05, 0x2A, 0x2E, 0x62, 0x2E, 0x63, 0x87, 0x04, 0xC0, 0x00, 0x02, 0x01, 0x82, 0x09, 0x61,
    0x2E, 0x65, 0x78, 0x61, 0x6D, 0x70, 0x6C, 0x65, 0x82, 0x1D, 0x76, 0x65, 0x72, 0x79, 0x2E, 0x6C,
    0x6F, 0x6E, 0x67, 0x2E, 0x6E, 0x61, 0x6D, 0x65, 0x2E, 0x65, 0x78, 0x61, 0x6D, 0x70, 0x6C, 0x65,
    0x2E, 0x74, 0x65, 0x73, 0x74, 0x2E, 0x78, 0x30, 0x00, 0x03, 0x01, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128) return 0;
  std::string s(reinterpret_cast<const char*>(data), size);
  i32 n = static_cast<i32>(size);
  u8 ours[16], theirs[16];
  bool hasNul = s.find('\0') != std::string::npos;

  bool our4 = HostParseIPv4(s.data(), n, ours);
  bool their4 = !hasNul && inet_pton(AF_INET, s.c_str(), theirs) == 1;
  if (their4 && (!our4 || memcmp(ours, theirs, 4) != 0)) abort();
  if (our4 && !their4 && !HasLeadingZeroPart(s)) abort();

  bool our6 = HostParseIPv6(s.data(), n, ours);
  bool their6 = !hasNul && inet_pton(AF_INET6, s.c_str(), theirs) == 1;
  if (their6 && (!our6 || memcmp(ours, theirs, 16) != 0)) abort();
  if (our6 && !their6 && !HasLeadingZeroPart(s) && !FullGroupsWithGap(s)) abort();

  if (!VerifyHostname(kCert, static_cast<i32>(sizeof kCert), "a.example", 9)) abort();
  bool named = VerifyHostname(kCert, static_cast<i32>(sizeof kCert), s.data(), n);
  // Whatever else matches, a host holding '*' never does.
  if (named && s.find('*') != std::string::npos) abort();
  // A host that reads as an address in any notation is matched as one address or not at all.
  if (named && EndsInDigits(s) && !our4) abort();
  return 0;
}
