#include "image/avif/NAv1PostFilter.h"

#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"

bool Av1PostFilter(NAv1Decoder* d) {
  Av1Deblock(d);
  Av1Cdef(d);
  return true;
}
