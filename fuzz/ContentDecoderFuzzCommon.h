// The content decoders against their reference libraries on arbitrary input, with a small output cap.
// Where both decode, the bytes must be the same, and ours must hold the cap exactly at their size. The
// verdicts may differ where a decoder departs from its library on purpose (each target says where);
// either way a success never passes the cap.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"

constexpr size_t kContentFuzzCap = 1 << 20;

struct ContentFuzzCodec {
  size_t minInput;
  // The reference decoder into out (kContentFuzzCap bytes): the decoded size, or -1 when it refuses.
  int64_t (*reference)(const uint8_t* data, size_t size, uint8_t* out);
  NByteArray (*ours)(const void* data, i32 n, i64 cap);
};

inline int ContentDecoderFuzzOne(const ContentFuzzCodec& codec, const uint8_t* data, size_t size) {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
  if (size < codec.minInput || size > (1u << 20)) return 0;
  static std::vector<uint8_t> want(kContentFuzzCap);
  int64_t n = codec.reference(data, size, want.data());
  NByteArray got = codec.ours(data, static_cast<int32_t>(size), kContentFuzzCap);
  if (n >= 0 && BytesSize(&got) != 0) {
    if (BytesSize(&got) != static_cast<uint64_t>(n) || (n && memcmp(BytesData(&got), want.data(), n) != 0)) abort();
    if (n > 1) {
      NByteArray under = codec.ours(data, static_cast<int32_t>(size), n - 1);
      if (BytesSize(&under) != 0) abort();
      BytesRelease(&under);
    }
  } else if (BytesSize(&got) > kContentFuzzCap) {
    abort();
  }
  BytesRelease(&got);
  return 0;
}
