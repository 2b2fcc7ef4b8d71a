// fuzz-option: link:nghttp2
// The header-block decoder against libnghttp2's inflater: the input is a run of blocks, each a length
// byte and that many bytes, decoded by both with their own tables; while both accept, the fields and the
// table sizes agree. Every accepted block is then encoded again by our encoder (indexing and Huffman
// chosen by the input) and must decode, by both, to the same fields.
#include <nghttp2/nghttp2.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "net/NHpack.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Fields;

constexpr u32 kRoom = 4096;  // more fields than any input here can carry

bool OursDecode(NHpackTable* t, const uint8_t* p, size_t n, Fields* out) {
  static NHpackField f[kRoom];
  u32 count = 0;
  bool ok = HpackDecodeFields(t, p, static_cast<u32>(n), f, kRoom, &count, nullptr);
  out->clear();
  NH2FieldState state{};
  for (u32 i = 0; i < count; ++i) {
    out->emplace_back(std::string(StringData(&f[i].name), StringLength(&f[i].name)),
                      std::string(StringData(&f[i].value), StringLength(&f[i].value)));
    H2ValidateField(&f[i].name, &f[i].value, &state);
  }
  HpackFieldsRelease(f, count);
  return ok;
}

bool PeerDecode(nghttp2_hd_inflater* in, const uint8_t* p, size_t n, Fields* out) {
  out->clear();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    ssize_t used = nghttp2_hd_inflate_hd2(in, &nv, &flags, p, n, 1);
    if (used < 0) return false;
    p += used;
    n -= static_cast<size_t>(used);
    if (flags & NGHTTP2_HD_INFLATE_EMIT)
      out->emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                        std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    if (used == 0 && n == 0) break;
  }
  nghttp2_hd_inflate_end_headers(in);
  return true;
}

// A value the peer takes but our decoder refuses on purpose: text with NUL, CR or LF.
bool HasForbidden(const Fields& fs) {
  for (const auto& f : fs)
    for (const std::string* s : {&f.first, &f.second})
      if (s->find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return true;
  return false;
}

void RoundTrip(NHpackTable* enc, NHpackTable* dec, nghttp2_hd_inflater* peer, const Fields& fields, uint8_t mode) {
  std::vector<uint8_t> buf(256);
  u32 at = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    NString name = StringFromData(fields[i].first.data(), static_cast<i32>(fields[i].first.size()));
    NString value = StringFromData(fields[i].second.data(), static_cast<i32>(fields[i].second.size()));
    bool index = (mode >> (i % 8)) & 1, huffman = (mode >> ((i + 3) % 8)) & 1;
    while (!HpackEncodeField(enc, &name, &value, index, huffman, buf.data(), static_cast<u32>(buf.size()), &at))
      buf.resize(buf.size() * 2);
    StringRelease(&name);
    StringRelease(&value);
  }
  Fields ours, theirs;
  if (!OursDecode(dec, buf.data(), at, &ours) || ours != fields) __builtin_trap();
  if (!PeerDecode(peer, buf.data(), at, &theirs) || theirs != fields) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  uint8_t mode = data[0];
  NHpackTable ours, enc, dec;
  HpackTableInit(&ours);
  HpackTableInit(&enc);
  HpackTableInit(&dec);
  nghttp2_hd_inflater *peer = nullptr, *peer2 = nullptr;
  nghttp2_hd_inflate_new(&peer);
  nghttp2_hd_inflate_new(&peer2);
  size_t at = 1;
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    Fields a, b;
    bool okA = OursDecode(&ours, data + at, n, &a);
    bool okB = PeerDecode(peer, data + at, n, &b);
    at += n;
    if (okA && okB && (a != b || ours.size != static_cast<u32>(nghttp2_hd_inflate_get_dynamic_table_size(peer))))
      __builtin_trap();
    if (okA && !okB) __builtin_trap();
    if (!okA && okB && !HasForbidden(b) && b.size() < kRoom) __builtin_trap();
    if (!okA || !okB) break;
    RoundTrip(&enc, &dec, peer2, a, mode);
  }
  nghttp2_hd_inflate_del(peer);
  nghttp2_hd_inflate_del(peer2);
  HpackTableFree(&ours);
  HpackTableFree(&enc);
  HpackTableFree(&dec);
  return 0;
}
