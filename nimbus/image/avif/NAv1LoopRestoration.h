#pragma once
// Loop restoration (Wiener and self-guided filters) of the second plane set, per restoration unit.
#include "image/avif/NAv1Decoder.h"

// False when a plane copy cannot be allocated (nothing is then left allocated).
bool Av1LoopRestoration(NAv1Decoder* d);
