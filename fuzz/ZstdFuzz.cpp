// fuzz-option: link:zstd
// The Zstandard decoder against libzstd. The verdicts may differ: ours accepts a few extensions on purpose
// (blocks and literal sections past the 128 KiB block maximum, a Huffman weight table of accuracy log 7,
// sequence table descriptions naming codes beyond the alphabet that no sequence uses), and refuses what the
// library's fast paths let through (a Huffman literal stream that is not used up exactly or does not give
// its quarter of four streams' literals, an offset beyond the frame's window).
#include <zstd.h>

#include "ContentDecoderFuzzCommon.h"
#include "net/NZstdDecoder.h"

namespace {

int64_t Reference(const uint8_t* data, size_t size, uint8_t* out) {
  size_t r = ZSTD_decompress(out, kContentFuzzCap, data, size);
  return ZSTD_isError(r) ? -1 : static_cast<int64_t>(r);
}

const ContentFuzzCodec kZstd = {0, Reference, ZstdDecodeBytes};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ContentDecoderFuzzOne(kZstd, data, size);
}
