#include "image/avif/NAv1BitReader.h"

void Av1BitReaderInit(NAv1BitReader* r, const uint8_t* data, size_t size) {
  *r = NAv1BitReader();
  r->data = data;
  r->bitEnd = static_cast<int64_t>(size) * 8;
}
