// Sequence header payloads: accepted headers must hold values the syntax can produce.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "image/avif/NAv1SequenceHeader.h"

// Parses a heap copy of exactly the input's size and checks the fields only after the parser
// accepts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> copy(data, data + size);
  NAv1SequenceHeader s;
  if (!Av1ParseSequenceHeader(copy.data(), static_cast<int32_t>(size), &s)) return 0;
  if (s.seq_profile > 2 || (s.BitDepth != 8 && s.BitDepth != 10 && s.BitDepth != 12)) abort();
  // The syntax stores each dimension minus one in at most 16 bits, so 65536 is the largest and
  // zero cannot occur.
  if (s.max_frame_width < 1 || s.max_frame_width > 65536 || s.max_frame_height < 1 || s.max_frame_height > 65536) {
    abort();
  }
  if (s.NumPlanes != (s.mono_chrome ? 1 : 3)) abort();
  return 0;
}
