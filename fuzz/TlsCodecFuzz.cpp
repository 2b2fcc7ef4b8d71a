// The TLS 1.3 message readers on arbitrary bytes (every output must lie inside the input), and the
// writers' output read back by the readers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tls/NTlsCodec.h"

namespace {

// The readers hand back pointers, and each span checked here must lie between g_begin and g_end.
// The entry point sets the pair to the input before the first reader runs, because Visit has no
// range of its own to judge by. After the readers, slices of the same input go through the writers
// and are read back.
const uint8_t* g_begin;
const uint8_t* g_end;

// An empty span passes whatever its pointer is; a span may end exactly at g_end.
void Inside(const u8* p, i32 n) {
  if (n < 0 || (n > 0 && (p < g_begin || p + n > g_end))) abort();
}

bool Visit(const u8* cert, i32 length, void*, i32) {
  Inside(cert, length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  g_begin = data;
  g_end = data + size;
  i32 n = static_cast<i32>(size);
  u8 random[32], share[1120];
  u16 suite, group, version;
  i32 shareLength = 0;
  if (ParseServerHello(data, n, random, &suite, &group, share, sizeof(share), &shareLength, &version) &&
      (shareLength < 0 || shareLength > 1120))
    abort();
  const u8 *a, *b;
  i32 al, bl;
  if (FindServerHelloExtension(data, n, 41, &a, &al)) Inside(a, al);
  if (ParseAlpnExtension(data, n, &a, &al)) Inside(a, al);
  if (ParseCertificateRequest(data, n, &a, &al, &b, &bl)) {
    Inside(a, al);
    // bl counts two-byte entries, so the span is twice as long.
    Inside(b, 2 * bl);
  }
  if (ParseCertificateStatus(data, n, &a, &al)) Inside(a, al);
  u8 request;
  ParseKeyUpdate(data, n, &request);
  u32 lifetime, ageAdd;
  if (ParseNewSessionTicket(data, n, &lifetime, &ageAdd, &a, &al, &b, &bl)) {
    Inside(a, al);
    Inside(b, bl);
  }
  WalkCertificateList(data, n, Visit, nullptr);
  if (FindStapledOcsp(data, n, &a, &al, &b, &bl)) {
    Inside(a, al);
    Inside(b, bl);
  }

  // Round trips: the input cut into names, identities and certificates.
  if (size < 4) return 0;
  i32 count = data[0] % 4 + 1;
  // With n = 11 and data[0] = 6, count is 3 and piece is 10 / 3 = 3: slices start at 1, 4 and 7,
  // and the last byte is left out.
  i32 piece = (n - 1) / count;
  if (piece < 1) return 0;
  const char* names[4];
  const u8* items[4];
  i32 lengths[4];
  u32 ages[4] = {};
  for (i32 i = 0; i < count; ++i) {
    items[i] = data + 1 + i * piece;
    names[i] = reinterpret_cast<const char*>(items[i]);
    // An ALPN name carries a one-byte length, so 255 is the most it can hold.
    lengths[i] = piece > 255 ? 255 : piece;
  }
  static u8 out[1 << 17];
  i32 w = BuildAlpnExtension(names, lengths, count, out, sizeof(out));
  // The reader takes the extension's body, so the four bytes of type and length are skipped; it
  // must give the first name.
  if (w > 0 && (!ParseAlpnExtension(out + 4, w - 4, &a, &al) || al != lengths[0] || memcmp(a, names[0], al) != 0))
    abort();
  i32 binderOffset = 0;
  w = BuildPreSharedKeyExtension(items, lengths, ages, count, 32, out, sizeof(out), &binderOffset);
  if (w > 0 && (binderOffset <= 0 || binderOffset >= w || out[binderOffset] != 32)) abort();
  // Certificate lengths take three bytes, so the cap is lifted and whole slices are used.
  for (i32 i = 0; i < count; ++i) lengths[i] = piece;
  w = BuildCertificateBody(data, data[0] % 4, items, lengths, count, out, sizeof(out));
  if (w > 0) {
    struct Counter {
      i32 seen;
    } c = {0};
    g_begin = out;
    g_end = out + w;
    if (!WalkCertificateList(out, w,
                             [](const u8*, i32, void* user, i32) {
                               ++static_cast<Counter*>(user)->seen;
                               return true;
                             },
                             &c) ||
        c.seen != count)
      abort();
  }
  return 0;
}
