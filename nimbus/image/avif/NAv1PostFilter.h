#pragma once
// The in-loop filters over a completed frame, in order: deblocking, CDEF, super-resolution, restoration.
#include "image/avif/NAv1Decoder.h"

// False when a filter's working memory cannot be allocated.
bool Av1PostFilter(NAv1Decoder* d);
