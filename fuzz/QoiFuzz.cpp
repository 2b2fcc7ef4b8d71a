// QOI on any bytes: whatever this decoder accepts, the reference decoder (qoi.h) decodes to the same
// pixels, and encoding those pixels again decodes back to them exactly. One known difference is left
// out: qoi.h also files the pixel of a RUN in the index, so a stream that opens with runs of the start
// pixel can read a different colour from slot 53 later (encoders never write such streams).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "ImageFuzzCommon.h"
#include "image/NQoi.h"
#include "image/NQoiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  QoiHeader h;
  NByteArray mine = QoiDecode(data, static_cast<i32>(size), &h);
  u32 n = BytesSize(&mine);
  bool leadingRun = size > 14 && data[14] >= 0xC0 && data[14] < 0xFE;
  if (n && !leadingRun) {
    qoi_desc desc;
    void* ref = qoi_decode(data, static_cast<int>(size), &desc, 4);
    if (!ref || desc.width != h.width || desc.height != h.height || memcmp(ref, BytesData(&mine), n) != 0) abort();
    free(ref);
  }
  if (n) {
    NByteArray enc = QoiEncode(BytesData(&mine), h.width, h.height, 4, h.colorSpace);
    QoiHeader h2;
    NByteArray back = QoiDecode(BytesData(&enc), static_cast<i32>(BytesSize(&enc)), &h2);
    if (BytesSize(&back) != n || memcmp(BytesData(&back), BytesData(&mine), n) != 0) abort();
    BytesRelease(&enc);
    BytesRelease(&back);
  }
  NQoiFile file;
  QoiFileInit(&file);
  if (ImageFileParse(&file.base, data, static_cast<i32>(size)) != (n != 0)) abort();
  ImageFileDestroy(&file.base, 0);
  BytesRelease(&mine);
  return 0;
}
