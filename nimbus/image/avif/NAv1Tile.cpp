#include "image/avif/NAv1Tile.h"

// Block decoding is not in place yet: refusing every tile keeps an undecoded picture from ever being
// reported as decoded.
bool Av1DecodeTile(NAv1Decoder*, NAv1BitReader*) { return false; }
