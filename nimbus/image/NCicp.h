// Coding-independent code points (ITU-T H.273) as the image library reads them: the chromaticities of
// the colour primaries. AV1 streams, AVIF nclx properties and PNG cICP chunks all use these codes.
#pragma once
#include "NClasses/NTypes.h"

// The white point and the red, green and blue primaries of a ColourPrimaries code, each as x, y.
struct NCicpPrimaries {
  double wx, wy, rx, ry, gx, gy, bx, by;
};

// False for the unspecified and reserved codes, which name no primaries.
bool CicpPrimaries(u32 code, NCicpPrimaries* out);
