// fuzz-option: link:brotlidec
// The Brotli decoder against libbrotlidec. The verdicts may differ where the format leaves room: ours
// ignores bytes after the last meta-block and refuses a dictionary word that transforms to nothing.
#include <brotli/decode.h>

#include "ContentDecoderFuzzCommon.h"
#include "net/NBrotliDecoder.h"

namespace {

int64_t Reference(const uint8_t* data, size_t size, uint8_t* out) {
  size_t n = kContentFuzzCap;
  return BrotliDecoderDecompress(size, data, &n, out) == BROTLI_DECODER_RESULT_SUCCESS ? static_cast<int64_t>(n) : -1;
}

const ContentFuzzCodec kBrotli = {1, Reference, BrotliDecodeBytes};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ContentDecoderFuzzOne(kBrotli, data, size);
}
