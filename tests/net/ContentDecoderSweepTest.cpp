// test-option: native-only link:brotlienc link:brotlidec link:zstd link:zlib timeout:300
// The content decoders against the reference libraries over real inputs compressed at test time: Brotli at
// every quality and window, Zstandard at every level, in long mode and as several frames. Each stream is
// decoded by the reference decoder and by ours, and both must give back the input byte for byte. The
// inputs are files every machine of this project has: a Debian changelog whose UTF-8 text mixes two- and
// three-byte characters, the Node.js API documentation (HTML), and this test program itself (a binary).
// Sizes keep the run to seconds under the sanitizers.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodecCorpus.h"
#include "NClasses/NCpuFeatures.h"
#include "net/NBrotliDecoder.h"
#include "net/NZstdDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadGzip(const char* path) {
  Bytes out;
  gzFile f = gzopen(path, "rb");
  if (!f) return out;
  uint8_t buffer[1 << 16];
  int n;
  while ((n = gzread(f, buffer, sizeof(buffer))) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  return out;
}

struct Inputs {
  Bytes text, html, binary;
};

const Inputs& SweepInputs() {
  static const Inputs inputs = [] {
    Inputs in;
    in.text = ReadGzip("/usr/share/doc/xserver-common/changelog.gz");
    in.html = CodecReadFile("/usr/share/doc/nodejs/api/fs.html");
    in.binary = CodecReadFile("/proc/self/exe");
    return in;
  }();
  return inputs;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  from = from < b.size() ? from : b.size();
  n = n < b.size() - from ? n : b.size() - from;
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + n));
}

// One codec: the reference encoder for a setting, the reference decoder and ours. The reference decoder is
// told the exact decoded size.
struct Codec {
  const char* name;
  Bytes (*encode)(const Bytes& in, int level, int window);
  bool (*reference)(const Bytes& in, Bytes* out);
  NByteArray (*ours)(const void* data, i32 n, i64 cap);
};

Bytes BrotliEncode(const Bytes& in, int quality, int window) {
  Bytes out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  size_t n = out.size();
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, in.size(), in.data(), &n, out.data())) return {};
  out.resize(n);
  return out;
}

// The encoder fed `piece` bytes at a time, each piece flushed: a stream of many meta-blocks, most of them
// short and some empty ones that only realign to a byte. A large window (not HTTP's) when asked for.
Bytes BrotliEncodeStream(const Bytes& in, int quality, int window, size_t piece, bool largeWindow) {
  BrotliEncoderState* e = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(e, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  BrotliEncoderSetParameter(e, BROTLI_PARAM_LGWIN, static_cast<uint32_t>(window));
  if (largeWindow) BrotliEncoderSetParameter(e, BROTLI_PARAM_LARGE_WINDOW, 1);
  BrotliEncoderSetParameter(e, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(in.size()));
  Bytes out;
  size_t at = 0;
  bool ok = true;
  do {
    size_t n = piece < in.size() - at ? piece : in.size() - at;
    BrotliEncoderOperation op = at + n == in.size() ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH;
    const uint8_t* next = in.data() + at;
    size_t left = n;
    do {
      uint8_t buffer[4096];
      uint8_t* o = buffer;
      size_t room = sizeof(buffer);
      ok = BrotliEncoderCompressStream(e, op, &left, &next, &room, &o, nullptr);
      out.insert(out.end(), buffer, o);
    } while (ok && (left > 0 || BrotliEncoderHasMoreOutput(e) ||
                    (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(e))));
    at += n;
  } while (ok && at < in.size());
  ok = ok && BrotliEncoderIsFinished(e);
  BrotliEncoderDestroyInstance(e);
  return ok ? out : Bytes();
}

bool BrotliReference(const Bytes& in, Bytes* out) {
  size_t n = out->size();
  return BrotliDecoderDecompress(in.size(), in.data(), &n, out->data()) == BROTLI_DECODER_RESULT_SUCCESS &&
         n == out->size();
}

// window 0: the level's own; otherwise long mode with that window log.
Bytes ZstdEncode(const Bytes& in, int level, int window) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, level % 2);
  if (window) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window);
  }
  Bytes out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

bool ZstdReference(const Bytes& in, Bytes* out) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 31);
  size_t n = ZSTD_decompressDCtx(d, out->data(), out->size(), in.data(), in.size());
  ZSTD_freeDCtx(d);
  return !ZSTD_isError(n) && n == out->size();
}

const Codec kBrotli = {"brotli", BrotliEncode, BrotliReference, BrotliDecodeBytes};
const Codec kZstd = {"zstd", ZstdEncode, ZstdReference, ZstdDecodeBytes};

// Decodes `stream` with both decoders and compares both with `want`.
void ExpectBothDecode(const Codec& codec, const Bytes& stream, const Bytes& want, const std::string& what) {
  ASSERT_FALSE(stream.empty()) << what << ": the reference encoder failed";
  Bytes reference(want.size());
  ASSERT_TRUE(codec.reference(stream, &reference)) << what << ": the reference decoder refused the stream";
  ASSERT_TRUE(reference == want) << what << ": the reference decoder gave other bytes";
  NByteArray got = codec.ours(stream.data(), static_cast<i32>(stream.size()), 0);
  size_t n = BytesSize(&got);
  size_t diff = 0;
  while (diff < n && diff < want.size() && BytesData(&got)[diff] == want[diff]) ++diff;
  EXPECT_TRUE(n == want.size() && diff == n) << what << ": " << n << " bytes of " << want.size()
                                             << ", first difference at " << diff;
  BytesRelease(&got);
}

void ExpectRoundTrip(const Codec& codec, const Bytes& input, int level, int window, const std::string& what) {
  ExpectBothDecode(codec, codec.encode(input, level, window), input,
                   what + " " + codec.name + " level " + std::to_string(level) + " window " + std::to_string(window));
}

TEST(ContentDecoderSweep, InputsArePresent) {
  const Inputs& in = SweepInputs();
  EXPECT_GT(in.text.size(), 4u << 20) << "install xserver-common (Xvfb pulls it in)";
  EXPECT_GT(in.html.size(), 256u << 10) << "install nodejs";
  EXPECT_GT(in.binary.size(), 1u << 20);
}

// The first 64 KiB of the changelog hold Latin-1 names in two-byte UTF-8, which the literal context of
// UTF-8 mode must tell apart from three-byte characters: every quality with every window up to 16, and each
// larger window with three qualities (the encoder's set-up for those costs up to a second a stream).
TEST(ContentDecoderSweep, BrotliEveryQualityAndWindowOnText) {
  Bytes text = Slice(SweepInputs().text, 0, 64 << 10);
  for (int quality = 0; quality <= 11; ++quality)
    for (int window = 10; window <= 24; ++window)
      if (window <= 16 || (quality + window) % 4 == 0) ExpectRoundTrip(kBrotli, text, quality, window, "text 64K");
}

TEST(ContentDecoderSweep, BrotliEveryQualityOnHtmlAndBinary) {
  const Inputs& in = SweepInputs();
  Bytes html = Slice(in.html, 0, 256 << 10);
  Bytes binary = Slice(in.binary, 1 << 20, 256 << 10);
  for (int quality = 0; quality <= 11; ++quality) {
    ExpectRoundTrip(kBrotli, html, quality, 10 + (quality * 5) % 15, "html 256K");
    ExpectRoundTrip(kBrotli, binary, quality, 24 - quality, "binary 256K");
  }
}

// Large inputs: the qualities whose block splits and context maps grow with the input.
TEST(ContentDecoderSweep, BrotliLargeInputs) {
  const Inputs& in = SweepInputs();
  ExpectRoundTrip(kBrotli, Slice(in.text, 0, 3 << 20), 5, 22, "text 3M");
  ExpectRoundTrip(kBrotli, Slice(in.text, 3 << 20, 2 << 20), 9, 24, "text 2M");
  ExpectRoundTrip(kBrotli, Slice(in.text, 5 << 20, 512 << 10), 11, 22, "text 512K");
  ExpectRoundTrip(kBrotli, Slice(in.binary, 0, 2 << 20), 7, 24, "binary 2M");
}

// The size of slice (64 KiB) at the highest quality, taken across the whole changelog rather than
// from its start only: each slice's block splits and context maps differ.
TEST(ContentDecoderSweep, BrotliSlicesAcrossTheText) {
  const Bytes& text = SweepInputs().text;
  const size_t stride = text.size() / 12 / (64 << 10) * (64 << 10);
  for (size_t at = 0; at < text.size(); at += stride)
    ExpectRoundTrip(kBrotli, Slice(text, at, 64 << 10), 11, 22, "text 64K at " + std::to_string(at));
}

// Streams flushed in small pieces, and the shortest inputs.
TEST(ContentDecoderSweep, BrotliPiecesAndTinyInputs) {
  const Inputs& in = SweepInputs();
  Bytes text = Slice(in.text, 0, 96 << 10);
  Bytes binary = Slice(in.binary, 1 << 20, 96 << 10);
  struct Case {
    const Bytes* input;
    size_t bytes;
    size_t piece;
    int quality;
  };
  const Case cases[] = {{&text, 3000, 1, 1},        {&text, 20000, 7, 5},         {&text, 96 << 10, 1000, 9},
                        {&text, 64 << 10, 4096, 11}, {&binary, 96 << 10, 333, 5}, {&binary, 64 << 10, 5000, 11}};
  for (const Case& c : cases) {
    Bytes input = Slice(*c.input, 0, c.bytes);
    ExpectBothDecode(kBrotli, BrotliEncodeStream(input, c.quality, 22, c.piece, false), input,
                     "pieces of " + std::to_string(c.piece) + " quality " + std::to_string(c.quality));
  }
  for (int quality : {0, 5, 11}) {
    // Nothing decodes to the empty array, like a failure; the one byte must come back.
    Bytes empty = BrotliEncode({}, quality, 22);
    ASSERT_FALSE(empty.empty());
    NByteArray none = BrotliDecodeBytes(empty.data(), static_cast<i32>(empty.size()), 0);
    EXPECT_EQ(BytesSize(&none), 0u);
    ExpectRoundTrip(kBrotli, Bytes{'x'}, quality, 10, "one byte");
  }
}

// A large-window stream is refused as a whole, never decoded into other bytes.
TEST(ContentDecoderSweep, BrotliLargeWindowIsRefused) {
  Bytes text = Slice(SweepInputs().text, 0, 64 << 10);
  for (int window : {24, 26}) {
    Bytes stream = BrotliEncodeStream(text, 5, window, text.size(), true);
    ASSERT_FALSE(stream.empty());
    NByteArray got = BrotliDecodeBytes(stream.data(), static_cast<i32>(stream.size()), 0);
    EXPECT_EQ(BytesSize(&got), 0u) << "window " << window;
    BytesRelease(&got);
  }
}

TEST(ContentDecoderSweep, ZstdEveryLevel) {
  const Inputs& in = SweepInputs();
  Bytes text = Slice(in.text, 0, 128 << 10);
  Bytes html = Slice(in.html, 0, 128 << 10);
  Bytes binary = Slice(in.binary, 1 << 20, 128 << 10);
  for (int level = 1; level <= 19; ++level) {
    ExpectRoundTrip(kZstd, text, level, 0, "text 128K");
    ExpectRoundTrip(kZstd, html, level, 0, "html 128K");
    ExpectRoundTrip(kZstd, binary, level, 0, "binary 128K");
  }
  ExpectRoundTrip(kZstd, Slice(in.text, 0, 3 << 20), 3, 0, "text 3M");
  ExpectRoundTrip(kZstd, Slice(in.text, 3 << 20, 512 << 10), 19, 0, "text 512K");
}

// Runs of short patterns (periods of 1 to 80 bytes, a few bytes to a few hundred long): matches that
// overlap themselves at every period the shared match copy treats apart, in both decoders.
TEST(ContentDecoderSweep, RepeatingPatterns) {
  Bytes input;
  uint64_t x = 62;
  auto next = [&x] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(x >> 33);
  };
  while (input.size() < (256u << 10)) {
    const uint32_t period = 1 + next() % 80, run = 1 + next() % 600;
    uint8_t pattern[80];
    for (uint32_t k = 0; k < period; ++k) pattern[k] = static_cast<uint8_t>(next() % 6 == 0 ? next() : 'a' + k % 3);
    for (uint32_t k = 0; k < run; ++k) input.push_back(pattern[k % period]);
  }
  for (int level : {1, 3, 9, 19}) ExpectRoundTrip(kZstd, input, level, 0, "patterns");
  for (int quality : {1, 5, 11}) ExpectRoundTrip(kBrotli, input, quality, 22, "patterns");
}

// The text's first `text` bytes, then `binary` bytes of the binary, then the text's first `again` bytes
// once more: a repeat as far back as the first part is long.
Bytes TextBinaryTextAgain(const Inputs& in, size_t text, size_t binary, size_t again) {
  Bytes input = Slice(in.text, 0, text);
  Bytes middle = Slice(in.binary, 0, binary);
  Bytes repeat = Slice(in.text, 0, again);
  input.insert(input.end(), middle.begin(), middle.end());
  input.insert(input.end(), repeat.begin(), repeat.end());
  return input;
}

// Long mode: text repeated 2 MiB later, past the window of the levels' own settings, in a 16 MiB window.
TEST(ContentDecoderSweep, ZstdLongMode) {
  Bytes input = TextBinaryTextAgain(SweepInputs(), 2 << 20, 512 << 10, 512 << 10);
  for (int level : {1, 3, 12}) ExpectRoundTrip(kZstd, input, level, 24, "repeated text, long mode");
}

// The sequence loop and the literal decoder are built for any x86-64 and with BMI2, and a machine with BMI2
// takes the second: here the first runs with BMI2 hidden, through the loop that executes each sequence as
// it is decoded (a small window) and the one that decodes ahead of a large window.
TEST(ContentDecoderSweep, ZstdWithoutBmi2) {
  Bytes text = Slice(SweepInputs().text, 0, 512 << 10);
  Bytes repeated = TextBinaryTextAgain(SweepInputs(), 2 << 20, 512 << 10, 512 << 10);
  SetCpuFeatureMask(~(1u << kCpuBmi2));
  ExpectRoundTrip(kZstd, text, 19, 0, "text 512K without BMI2");
  ExpectRoundTrip(kZstd, repeated, 12, 24, "repeated text, long mode, without BMI2");
  SetCpuFeatureMask(0xFFFFFFFFu);
}

// Random bytes with planted repeats: literal runs and matches just under, at and over 16 and 32 bytes,
// from sources 5 to 1,000 bytes back (some overlapping the match itself). The sequence loop copies a
// sequence whose literals are under 32 bytes and whose match is under 32 or 64 bytes, from a source at
// least 16 bytes back, with fixed-width moves and every other one with loops: each side of each of those
// limits is here, with and without BMI2.
TEST(ContentDecoderSweep, ZstdCopiesAroundTheirWidths) {
  static const size_t kLiterals[] = {0, 1, 3, 15, 16, 17, 31, 32, 33, 48};
  static const size_t kMatches[] = {4, 15, 16, 17, 31, 32, 33, 48, 100};
  static const size_t kOffsets[] = {5, 8, 15, 16, 17, 31, 32, 33, 64, 1000};
  uint64_t x = 70;
  auto next = [&x] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(x >> 33);
  };
  Bytes input;
  while (input.size() < (192u << 10)) {
    size_t literals = kLiterals[next() % 10], match = kMatches[next() % 9], offset = kOffsets[next() % 10];
    for (size_t k = 0; k < literals; ++k) input.push_back(static_cast<uint8_t>(next()));
    if (offset > input.size()) continue;
    for (size_t k = 0; k < match; ++k) input.push_back(input[input.size() - offset]);
  }
  for (int level : {1, 19}) ExpectRoundTrip(kZstd, input, level, 0, "planted repeats");
  SetCpuFeatureMask(~(1u << kCpuBmi2));
  ExpectRoundTrip(kZstd, input, 19, 0, "planted repeats without BMI2");
  SetCpuFeatureMask(0xFFFFFFFFu);
}

// Frames as a streaming encoder writes them, fed in pieces with no size given in advance: no content size
// in the header, a window descriptor instead of a single segment, and blocks cut where the pieces end;
// and long mode with the largest window the reference decoder takes by default and beyond it.
Bytes ZstdEncodeStreaming(const Bytes& in, int level, int windowLog) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, level % 2);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  if (windowLog) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  }
  Bytes out(ZSTD_compressBound(in.size()) + 1024);
  ZSTD_outBuffer sink = {out.data(), out.size(), 0};
  size_t left = 1;
  for (size_t at = 0; at < in.size() && !ZSTD_isError(left); at += 100000) {
    ZSTD_inBuffer piece = {in.data() + at, std::min<size_t>(100000, in.size() - at), 0};
    while (!ZSTD_isError(left) && piece.pos < piece.size) left = ZSTD_compressStream2(c, &sink, &piece, ZSTD_e_continue);
  }
  ZSTD_inBuffer none = {nullptr, 0, 0};
  if (!ZSTD_isError(left)) {
    do left = ZSTD_compressStream2(c, &sink, &none, ZSTD_e_end);
    while (!ZSTD_isError(left) && left != 0);
  }
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(left)) return {};
  out.resize(sink.pos);
  return out;
}

TEST(ContentDecoderSweep, ZstdStreamedFramesWithoutContentSize) {
  Bytes input = TextBinaryTextAgain(SweepInputs(), 1 << 20, 512 << 10, 256 << 10);
  for (int level : {1, 3, 9, 19})
    ExpectBothDecode(kZstd, ZstdEncodeStreaming(input, level, 0), input, "streamed, level " + std::to_string(level));
  for (int windowLog : {10, 20, 27})
    ExpectBothDecode(kZstd, ZstdEncodeStreaming(input, 3, windowLog), input,
                     "streamed, long mode, window log " + std::to_string(windowLog));
}

// Frames of several levels one after another, with a skippable frame among them: one output.
TEST(ContentDecoderSweep, ZstdSeveralFrames) {
  const Inputs& in = SweepInputs();
  Bytes stream, want;
  const Bytes parts[] = {Slice(in.text, 0, 100000), Slice(in.html, 0, 80000), Slice(in.binary, 1 << 20, 120000),
                         Slice(in.text, 50000, 70000)};
  int level = 1;
  for (const Bytes& part : parts) {
    Bytes frame = ZstdEncode(part, level, 0);
    level += 6;
    stream.insert(stream.end(), frame.begin(), frame.end());
    want.insert(want.end(), part.begin(), part.end());
    const uint8_t skippable[] = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
    stream.insert(stream.end(), skippable, skippable + sizeof(skippable));
  }
  ExpectBothDecode(kZstd, stream, want, "four frames");
}

}  // namespace
