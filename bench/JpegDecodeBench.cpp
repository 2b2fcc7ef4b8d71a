// bench-option: link:jpeg
// JPEG decoding to RGBA against the reference library on the same files, with the same integer inverse
// DCT, chroma by sample replication and no block smoothing, so both outputs are compared byte for byte
// before timing. Inputs: Go's video-001 pictures and a phone camera's photo at its full size, as shot
// and encoded again (4:2:0, 4:4:4, grey, progressive). The run first times the library as installed (with its SIMD kernels), then
// runs itself again with JSIMD_FORCENONE=1, which makes the library use its plain C code throughout.
#include <malloc.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
// after stdio.h, which it needs
#include <jpeglib.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NRuntime.h"
#include "image/NJpegFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
void OnError(j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

bool PeerDecode(const Bytes& file, Bytes* out) {
  jpeg_decompress_struct d;
  ErrorJump err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  d.do_block_smoothing = FALSE;
  jpeg_start_decompress(&d);
  size_t stride = size_t(d.output_width) * d.output_components;
  out->resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out->data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool OursDecode(const Bytes& file, NByteArray* out) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  bool ok = ImageFileParse(&jpeg.base, file.data(), static_cast<i32>(file.size())) && JpegFileToRgba(&jpeg, out);
  ImageFileDestroy(&jpeg.base, 0);
  return ok;
}

// The peer gives grey as one byte per pixel; ours as R = G = B with A = 255.
bool SameOutput(const Bytes& peer, const NByteArray& ours, bool grey) {
  if (!grey) return peer.size() == BytesSize(&ours) && memcmp(peer.data(), BytesData(&ours), peer.size()) == 0;
  if (peer.size() * 4 != BytesSize(&ours)) return false;
  const u8* o = BytesData(&ours);
  for (size_t i = 0; i < peer.size(); ++i)
    if (o[4 * i] != peer[i] || o[4 * i + 1] != peer[i] || o[4 * i + 2] != peer[i] || o[4 * i + 3] != 255) return false;
  return true;
}

// The picture as RGB (or grey) samples, decoded by the reference library.
bool PeerPixels(const Bytes& file, int components, Bytes* px, unsigned* w, unsigned* h) {
  jpeg_decompress_struct d;
  ErrorJump err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  *w = d.output_width;
  *h = d.output_height;
  px->resize(size_t(*w) * *h * components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px->data() + size_t(d.output_scanline) * *w * components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// The camera photo encoded again at its full size with other settings, as cameras and editors save.
Bytes Reencode(const Bytes& photo, int components, int hs, int vs, bool progressive, int quality) {
  Bytes px;
  unsigned w = 0, h = 0;
  if (!PeerPixels(photo, components, &px, &w, &h)) return {};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (components == 3) {
    c.comp_info[0].h_samp_factor = hs;
    c.comp_info[0].v_samp_factor = vs;
  }
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = &px[size_t(c.next_scanline) * w * components];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

Bytes ReadFile(const char* path) {
  NByteArray b = ReadWholeFile(path);
  Bytes v(BytesData(&b), BytesData(&b) + BytesSize(&b));
  BytesRelease(&b);
  return v;
}

// The same benchmark again in a child process whose library runs without SIMD.
int RunWithoutSimd(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string cmd = std::string("JSIMD_FORCENONE=1 '") + self + "'";
  for (int i = 1; i < argc; ++i) cmd += std::string(" '") + argv[i] + "'";
  fflush(stdout);
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  bool withoutSimd = getenv("JSIMD_FORCENONE") != nullptr;
  struct Input {
    std::string name;
    Bytes file;
  };
  std::vector<Input> inputs;
  const char* dir = "/usr/share/go-1.19/src/image/testdata/";
  for (const char* n : {"video-001.jpeg", "video-001.progressive.jpeg", "video-005.gray.jpeg"})
    inputs.push_back({n, ReadFile((std::string(dir) + n).c_str())});
  // A phone camera's photo (3120 x 4208, 4:2:2 baseline) as shipped, and encoded again at full size.
  Bytes photo = ReadFile("/usr/libexec/installed-tests/gdk-pixbuf/issue70.jpg");
  if (o.smoke) photo = inputs[0].file;
  inputs.push_back({"camera photo 4:2:2 as shot", photo});
  inputs.push_back({"camera photo 4:2:0 q90", Reencode(photo, 3, 2, 2, false, 90)});
  inputs.push_back({"camera photo 4:4:4 q95", Reencode(photo, 3, 1, 1, false, 95)});
  inputs.push_back({"camera photo grey q90", Reencode(photo, 1, 1, 1, false, 90)});
  inputs.push_back({"camera photo 4:2:0 q90 progressive", Reencode(photo, 3, 2, 2, true, 90)});
  inputs.push_back({"camera photo 4:4:4 q95 progressive", Reencode(photo, 3, 1, 1, true, 95)});
  int failures = 0;
  PrintHeader(withoutSimd ? "JPEG decoding vs the reference library, its SIMD off (JSIMD_FORCENONE=1)"
                          : "JPEG decoding vs the reference library with its SIMD kernels");
  for (const Input& in : inputs) {
    if (!BenchWanted(o, in.name.c_str())) continue;
    Bytes want;
    NByteArray got;
    BytesInit(&got);
    bool grey = in.name.find("gray") != std::string::npos || in.name.find("grey") != std::string::npos;
    bool ok = !in.file.empty() && PeerDecode(in.file, &want) && OursDecode(in.file, &got) && SameOutput(want, got, grey);
    double outBytes = double(BytesSize(&got));
    BytesRelease(&got);
    if (!ok) {
      printf("%-52s OUTPUT MISMATCH\n", in.name.c_str());
      ++failures;
      continue;
    }
    if (o.smoke) continue;
    PrintRow(in.name.c_str(), BenchCompare(o, outBytes,
                                           [&] {
                                             NByteArray out;
                                             BytesInit(&out);
                                             OursDecode(in.file, &out);
                                             BytesRelease(&out);
                                           },
                                           [&] {
                                             Bytes out;
                                             PeerDecode(in.file, &out);
                                           }));
  }
  if (!o.smoke && !withoutSimd && failures == 0) failures += RunWithoutSimd(argc, argv);
  return failures ? 1 : 0;
}
