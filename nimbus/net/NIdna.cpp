/*
 * Turns a UTF-8 host name into the ASCII form used on the wire. The host is cut at its dots; each
 * label is decoded to code points and then either copied unchanged, if it is all ASCII, or
 * Punycode-encoded behind "xn--". One bad label refuses the whole host, and an empty string is how
 * refusal is reported.
 */
#include "NIdna.h"

#include <string.h>

// The lead byte fixes the length, its payload bits and the smallest value that length may carry.
// E2 82 AC gives 0x20AC in 3 bytes; C0 80 decodes to 0, below the minimum of 0x80, and is refused.
// *codePoint is written only on success.
i32 Utf8DecodeCodePoint(const void* bytes, i32 available, u32* codePoint) {
  const u8* b = static_cast<const u8*>(bytes);
  if (!b || available <= 0) return -1;
  u8 lead = b[0];
  i32 n;
  u32 cp, min;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (available < n) return -1;
  for (i32 i = 1; i < n; ++i) {
    if ((b[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *codePoint = cp;
  return n;
}

namespace {

constexpr u32 kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

char Digit(u32 d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Recomputes the bias after each encoded code point, so that the digit thresholds suit the size of
// the deltas seen so far. The first delta is damped much harder than later ones.
u32 Adapt(u32 delta, u32 points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  u32 k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

// For "bücher" the basic part is "bcher-"; the delta for ü is (252 - 128) * 6 + 1 = 745, written
// as the digits 10, 21, 0, or "kva". An all-ASCII input would end in a bare '-', which is why
// AppendLabel copies such labels itself.
NString PunycodeEncode(const u32* cps, i32 count) {
  NString out = StringNull();
  if (!cps || count <= 0) return out;
  u32 basic = 0;
  for (i32 i = 0; i < count; ++i) {
    if (cps[i] > 0x10FFFF || (cps[i] >= 0xD800 && cps[i] <= 0xDFFF)) {
      StringRelease(&out);
      return out;
    }
    if (cps[i] < 0x80) {
      StringAppendChar(&out, static_cast<char>(cps[i]));
      ++basic;
    }
  }
  if (basic > 0) StringAppendChar(&out, '-');
  u32 n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  const u32 kMax = 0xFFFFFFFFu;
  while (handled < static_cast<u32>(count)) {
    u32 m = kMax;
    for (i32 i = 0; i < count; ++i)
      if (cps[i] >= n && cps[i] < m) m = cps[i];
    // Tested before the multiplication, which could otherwise wrap and yield a wrong but plausible
    // name.
    if (m - n > (kMax - delta) / (handled + 1)) {
      StringRelease(&out);
      return out;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (i32 i = 0; i < count; ++i) {
      if (cps[i] < n && ++delta == 0) {
        StringRelease(&out);
        return out;
      }
      if (cps[i] != n) continue;
      u32 q = delta;
      for (u32 k = kBase;; k += kBase) {
        u32 t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        StringAppendChar(&out, Digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      StringAppendChar(&out, Digit(q));
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

namespace {

// Appends one label's ASCII form; false refuses the host.
bool AppendLabel(NString* out, const u8* label, i32 length) {
  u32 cps[256];
  i32 count = 0;
  bool ascii = true;
  for (i32 i = 0; i < length;) {
    u32 cp = 0;
    i32 used = Utf8DecodeCodePoint(label + i, length - i, &cp);
    if (used < 0 || count == 256) return false;
    cps[count++] = cp;
    ascii = ascii && cp < 0x80;
    i += used;
  }
  if (ascii) {
    StringAppendData(out, label, length);
    return true;
  }
  NString code = PunycodeEncode(cps, count);
  // The 4 counts the "xn--" prefix against the 63-byte label limit.
  bool ok = !StringIsEmpty(&code) && 4 + StringLength(&code) <= 63;
  if (ok) {
    StringAppendCStr(out, "xn--");
    StringAppend(out, &code);
  }
  StringRelease(&code);
  return ok;
}

}  // namespace

NString IdnaToAscii(const char* host) {
  NString out = StringNull();
  if (!host) return out;
  const u8* p = reinterpret_cast<const u8*>(host);
  i32 n = static_cast<i32>(strlen(host));
  i32 start = 0;
  // Runs one step past the last byte so that the final label, which has no dot behind it, is
  // appended too.
  for (i32 i = 0; i <= n; ++i) {
    if (i < n && p[i] != '.') continue;
    if (!AppendLabel(&out, p + start, i - start)) {
      StringRelease(&out);
      return out;
    }
    if (i < n) StringAppendChar(&out, '.');
    start = i + 1;
  }
  return out;
}

NString HostToAscii(const NString* host) {
  if (!host || StringIsEmpty(host)) return StringNull();
  return IdnaToAscii(StringData(host));
}

bool HostNameLengthsOk(const char* host, i32 length) {
  if (!host || length <= 0) return false;
  // The trailing dot is not counted, so 254 bytes pass if the last is a dot, while "." alone is
  // refused.
  if (host[length - 1] == '.') --length;
  if (length <= 0 || length > 253) return false;
  i32 label = 0;
  for (i32 i = 0; i < length; ++i) {
    label = host[i] == '.' ? 0 : label + 1;
    if (label > 63) return false;
  }
  return true;
}
