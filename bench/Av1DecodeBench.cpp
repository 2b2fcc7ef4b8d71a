// Decoding AV1 stills against libdav1d with one thread, with its SIMD on and with it masked off
// (dav1d_set_cpu_flags_mask), on what users decode. The main rows: Debian's photographs and application
// screenshots encoded at set-up by `aomenc` with its default tools (CDEF and loop restoration on) at two
// qualities, 8-bit 4:2:0 and 10-bit 4:4:4 (scripts/make-av1-bench-inputs.sh, kept in the temporary
// folder). Extra rows: the same pictures from `avifenc` with its defaults (all-intra, CDEF off), and the
// synthetic corpus pictures (scripts/make-av1-corpus.py: 1024 x 768 8-bit 4:2:0, 10-bit 4:4:4 and screen
// content with intra block copy, a 1560 x 2104 photo-like picture and a 1988 x 1362 screenshot; no CDEF,
// so they flatter our speed), which are also compared with libaom (one thread, its SIMD on).
//
// Every row runs at each processor level (BenchCpuLevels.h), both sides held to it: ours through the
// feature mask, dav1d through its own flags (at the AVX2 level without its AVX-512 kernels). A row is met
// at the AVX2 level.
//
// Every plane of every decoder is compared first, at each level; an input on which they differ is never timed. Both
// sides do the same work per call: open a decoder, decode the picture from memory into planes of their
// own (ours 16-bit samples, dav1d 8-bit samples for 8-bit streams), hand it over and close. Throughput
// counts output pixels (10^6 per second). Under each input a profiling pass prints the share of our
// decode spent in each stage (the benchmark tree's decoder marks its stages, NAv1StageProfile.h, and a
// processor-time timer samples the mark). --smoke decodes two small corpus streams once and compares.
// bench-option: link:dav1d
// bench-option: link:aom
#include <aom/aom_decoder.h>
#include <aom/aomdx.h>
#include <dav1d/dav1d.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "BenchCpuLevels.h"
#include "BenchInputs.h"
#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NRuntime.h"
#include "image/avif/NAv1DecodeStill.h"
#include "image/avif/NAv1StageProfile.h"
#include "image/avif/NAvifDecode.h"

extern "C" void dav1d_set_cpu_flags_mask(unsigned mask);  // exported, not declared in the public headers
// dav1d's x86 flag for its AVX-512 (Ice Lake and later) kernels, masked off at the AVX2 level.
constexpr unsigned kDav1dAvx512Flag = 1u << 4;

namespace {

std::string SourceDir() {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of("/\\")) + "/../";
}

std::vector<uint8_t> CorpusFile(const std::string& name) {
  NByteArray a = ReadWholeFile((SourceDir() + "tests/image/avif/data/" + name).c_str());
  std::vector<uint8_t> v(BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
  return v;
}

// The AV1 data of an AVIF file's primary item (its OBUs carry the sequence header); empty on failure.
std::vector<uint8_t> AvifPrimaryItem(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  static NAvifBoxTree tree;
  i32 length = static_cast<i32>(file.size());
  if (file.empty() || !ParseAvifBoxTree(file.data(), length, &tree, false) || !tree.hasPrimary) return out;
  const NAvifItem* item = FindAvifItem(&tree, tree.primaryId);
  NByteArray scratch;
  BytesInit(&scratch);
  const u8* bytes = nullptr;
  i32 n = 0;
  if (item && GetAvifItemData(file.data(), length, &tree, item, &scratch, &bytes, &n)) out.assign(bytes, bytes + n);
  BytesRelease(&scratch);
  return out;
}

struct Input {
  std::string name;
  std::vector<uint8_t> stream;
  bool real;  // a real picture (no libaom row)
};

// The real inputs, made (or found made) by the set-up script; a missing one is an empty stream.
std::vector<Input> RealInputs() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/nimbus-av1-bench-inputs";
  std::string command = "bash '" + SourceDir() + "scripts/make-av1-bench-inputs.sh' '" + dir + "'";
  printf("set-up: %s (the first run encodes for several minutes)\n", command.c_str());
  fflush(stdout);
  if (system(command.c_str()) != 0) fprintf(stderr, "set-up failed: some real inputs are missing\n");
  static const char* const kNames[] = {
      "photo-ladybird-1988x1362-420-8-q25-aomenc.obu", "photo-ladybird-1988x1362-420-8-q40-aomenc.obu",
      "photo-wood-1560x1906-444-10-q25-aomenc.obu",    "photo-wood-1560x1906-444-10-q40-aomenc.obu",
      "screen-pcbnew-1389x749-420-8-q25-aomenc.obu",   "screen-cvpcb-1504x790-444-10-q40-aomenc.obu",
      "photo-wood-1560x1906-420-8-q25-avifenc.avif",   "photo-ladybird-1988x1362-444-10-q40-avifenc.avif",
      "screen-cvpcb-1504x790-420-8-q25-avifenc.avif"};
  std::vector<Input> inputs;
  for (const char* name : kNames) {
    std::string file = name;
    std::vector<uint8_t> bytes = BenchReadFile((dir + "/" + file).c_str());
    bool avif = file.size() > 5 && file.compare(file.size() - 5, 5, ".avif") == 0;
    inputs.push_back({file.substr(0, file.find_last_of('.')), avif ? AvifPrimaryItem(bytes) : bytes, true});
  }
  return inputs;
}

void FreeNothing(const uint8_t*, void*) {}

// One picture through libdav1d; calls keep(picture) before releasing it. False on any failure.
template <typename Keep>
bool PeerDecode(const std::vector<uint8_t>& stream, Keep keep) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.n_threads = 1;
  s.max_frame_delay = 1;
  s.apply_grain = 0;
  Dav1dContext* c = nullptr;
  if (dav1d_open(&c, &s) < 0) return false;
  Dav1dData data;
  bool ok = dav1d_data_wrap(&data, stream.data(), stream.size(), FreeNothing, nullptr) == 0;
  Dav1dPicture pic;
  memset(&pic, 0, sizeof(pic));
  int got = -1;
  while (ok && data.sz > 0) {
    int r = dav1d_send_data(c, &data);
    if (r < 0 && r != DAV1D_ERR(EAGAIN)) ok = false;
    got = dav1d_get_picture(c, &pic);
    if (got == 0) break;
  }
  if (ok && got != 0) got = dav1d_get_picture(c, &pic);
  ok = ok && got == 0;
  if (ok) {
    keep(pic);
    dav1d_picture_unref(&pic);
  }
  if (data.sz > 0) dav1d_data_unref(&data);
  dav1d_close(&c);
  return ok;
}

// One picture through libaom (one thread); calls keep(image) while the decoder still owns it.
template <typename Keep>
bool AomDecode(const std::vector<uint8_t>& stream, Keep keep) {
  aom_codec_ctx_t c;
  aom_codec_dec_cfg_t cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.threads = 1;
  cfg.allow_lowbitdepth = 1;
  if (aom_codec_dec_init(&c, aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) return false;
  bool ok = aom_codec_decode(&c, stream.data(), stream.size(), nullptr) == AOM_CODEC_OK;
  aom_codec_iter_t iter = nullptr;
  aom_image_t* img = ok ? aom_codec_get_frame(&c, &iter) : nullptr;
  if (img) keep(*img);
  aom_codec_destroy(&c);
  return img != nullptr;
}

// Whether a peer's planes (rows of 8-bit or 16-bit samples) equal ours.
bool SamePlanes(const NAv1Image& ours, int planes, const void* const data[3], const ptrdiff_t stride[3], bool wide) {
  for (int i = 0; i < planes; i++) {
    const uint16_t* mine = reinterpret_cast<const uint16_t*>(BytesData(&ours.planes[i]));
    for (int y = 0; y < ours.planeHeight[i]; y++) {
      const uint8_t* row = static_cast<const uint8_t*>(data[i]) + y * stride[i];
      for (int x = 0; x < ours.planeWidth[i]; x++) {
        int v = wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        if (mine[y * ours.planeStride[i] + x] != v) return false;
      }
    }
  }
  return true;
}

bool SameAsDav1d(const NAv1Image& ours, const Dav1dPicture& p) {
  if (ours.width != p.p.w || ours.height != p.p.h || ours.bitDepth != p.p.bpc) return false;
  const void* data[3] = {p.data[0], p.data[1], p.data[2]};
  ptrdiff_t stride[3] = {p.stride[0], p.stride[1], p.stride[1]};
  return SamePlanes(ours, p.p.layout == DAV1D_PIXEL_LAYOUT_I400 ? 1 : 3, data, stride, p.p.bpc > 8);
}

bool SameAsAom(const NAv1Image& ours, const aom_image_t& p) {
  if (ours.width != static_cast<int32_t>(p.d_w) || ours.height != static_cast<int32_t>(p.d_h) ||
      ours.bitDepth != static_cast<int32_t>(p.bit_depth)) {
    return false;
  }
  const void* data[3] = {p.planes[0], p.planes[1], p.planes[2]};
  ptrdiff_t stride[3] = {p.stride[0], p.stride[1], p.stride[2]};
  return SamePlanes(ours, p.monochrome ? 1 : 3, data, stride, (p.fmt & AOM_IMG_FMT_HIGHBITDEPTH) != 0);
}

bool OursDecode(const std::vector<uint8_t>& stream, NAv1Image* image) {
  return Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), image, nullptr, 0);
}

// The stage profile: a timer on this thread's processor time samples the decoder's stage mark.
volatile long g_stageSamples[kAv1StageCount];

void CountStage(int) {
  uint8_t s = g_av1Stage;
  g_stageSamples[s < kAv1StageCount ? s : kAv1StageOther] = g_stageSamples[s < kAv1StageCount ? s : kAv1StageOther] + 1;
}

// Decodes for about `seconds` of processor time with a sample every 0.5 ms and prints each stage's share.
void PrintStageProfile(const std::vector<uint8_t>& stream, double seconds) {
  static const char* const kStageNames[kAv1StageCount] = {"other",      "symbols", "coefficients", "prediction",
                                                          "transforms", "deblock", "cdef",         "restoration",
                                                          "conversion"};
  for (volatile long& n : g_stageSamples) n = 0;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = CountStage;
  action.sa_flags = SA_RESTART;
  sigaction(SIGPROF, &action, nullptr);
  sigevent event;
  memset(&event, 0, sizeof(event));
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGPROF;
  timer_t timer;
  if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0) return;
  itimerspec every = {{0, 500000}, {0, 500000}};
  timer_settime(timer, 0, &every, nullptr);
  double start = BenchNow();
  int decodes = 0;
  while (BenchNow() - start < seconds || decodes < 2) {
    NAv1Image x = {};
    OursDecode(stream, &x);
    Av1ImageRelease(&x);
    decodes++;
  }
  timer_delete(timer);
  signal(SIGPROF, SIG_DFL);
  long total = 0;
  for (long n : g_stageSamples) total += n;
  printf("    our stages (%ld samples):", total);
  for (int s = 1; s <= kAv1StageCount; s++) {
    int i = s % kAv1StageCount;  // "other" last
    printf(" %s %.0f%%", kStageNames[i], total ? 100.0 * static_cast<double>(g_stageSamples[i]) / static_cast<double>(total) : 0.0);
  }
  printf("\n");
  fflush(stdout);
}

// One input at one processor level: every decoder's output compared with ours, then the rows timed
// (dav1d with dav1dSimd, the flags of this level, and with no SIMD) and our stages profiled. False when
// the input is missing or an output differs.
bool CheckAndTime(const BenchOptions& o, const Input& in, const char* level, unsigned dav1dSimd) {
  NAv1Image image = {};
  dav1d_set_cpu_flags_mask(dav1dSimd);
  bool ok = !in.stream.empty() && OursDecode(in.stream, &image) &&
            PeerDecode(in.stream, [&](const Dav1dPicture& p) { ok = SameAsDav1d(image, p); });
  dav1d_set_cpu_flags_mask(0);
  ok = ok && PeerDecode(in.stream, [&](const Dav1dPicture& p) { ok = SameAsDav1d(image, p); });
  bool sameAsAom = false;
  ok = ok && AomDecode(in.stream, [&](const aom_image_t& p) { sameAsAom = SameAsAom(image, p); }) && sameAsAom;
  ok = ok && BytesSize(&image.planes[0]) > 0;
  std::string row = in.name + " [" + level + "]";
  if (!ok) {
    printf("%-52s %s\n", row.c_str(), in.stream.empty() ? "INPUT MISSING" : "OUTPUT MISMATCH");
    fflush(stdout);
  } else if (!o.smoke) {
    double pixels = double(image.width) * image.height;
    auto ours = [&] {
      NAv1Image x = {};
      OursDecode(in.stream, &x);
      Av1ImageRelease(&x);
    };
    auto peer = [&] { PeerDecode(in.stream, [](const Dav1dPicture&) {}); };
    dav1d_set_cpu_flags_mask(dav1dSimd);
    PrintRow((row + " dav1d simd").c_str(), BenchCompare(o, pixels, ours, peer));
    dav1d_set_cpu_flags_mask(0);
    PrintRow((row + " dav1d no simd").c_str(), BenchCompare(o, pixels, ours, peer));
    if (!in.real) {
      auto aom = [&] { AomDecode(in.stream, [](const aom_image_t&) {}); };
      PrintRow((row + " libaom").c_str(), BenchCompare(o, pixels, ours, aom));
    }
    PrintStageProfile(in.stream, 1.0);
  }
  dav1d_set_cpu_flags_mask(~0u);
  Av1ImageRelease(&image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  std::vector<Input> inputs;
  if (o.smoke) {
    for (const char* name : {"k420-8-default", "k420-8-intrabc"}) inputs.push_back({name, CorpusFile(std::string(name) + ".obu"), false});
  } else {
    inputs = RealInputs();
    for (const char* name : {"bench-1024x768-8", "bench-1024x768-444-10", "bench-1024x768-screen", "bench-1560x2104-photo",
                             "bench-1988x1362-screen"}) {
      inputs.push_back({name, CorpusFile(std::string(name) + ".obu"), false});
    }
  }
  int failures = 0;
  PrintHeader("AV1 still decoding vs dav1d (one thread; corpus pictures also vs libaom), megapixels per second", "Mpx/s");
  for (const Input& in : inputs) {
    if (!BenchWanted(o, in.name.c_str())) continue;
    BenchForEachCpuLevel([&](const BenchCpuLevel& level) {
      unsigned dav1dSimd = strcmp(level.name, "avx2") == 0 ? ~kDav1dAvx512Flag : ~0u;
      if (!CheckAndTime(o, in, level.name, dav1dSimd)) ++failures;
    });
  }
  return failures ? 1 : 0;
}
