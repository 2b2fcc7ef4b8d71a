#include "NCicp.h"

namespace {

struct Entry {
  u32 code;
  NCicpPrimaries xy;
};

constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr double kIlluminantCx = 0.310, kIlluminantCy = 0.316;

// The ColourPrimaries table of H.273.
const Entry kPrimaries[] = {
    {1, {kD65x, kD65y, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060}},                   // BT.709, sRGB
    {4, {kIlluminantCx, kIlluminantCy, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08}},          // BT.470 System M
    {5, {kD65x, kD65y, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06}},                          // BT.470 System B, G
    {6, {kD65x, kD65y, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},                   // BT.601 525, SMPTE 170M
    {7, {kD65x, kD65y, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},                   // SMPTE 240M
    {8, {kIlluminantCx, kIlluminantCy, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049}},    // generic film
    {9, {kD65x, kD65y, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},                   // BT.2020, BT.2100
    {10, {1.0 / 3, 1.0 / 3, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0}},                           // SMPTE ST 428 (CIE XYZ)
    {11, {0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},                  // SMPTE RP 431 (DCI-P3)
    {12, {kD65x, kD65y, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},                  // SMPTE EG 432 (Display P3)
    {22, {kD65x, kD65y, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077}},                  // EBU Tech 3213
};

}  // namespace

bool CicpPrimaries(u32 code, NCicpPrimaries* out) {
  for (const Entry& e : kPrimaries)
    if (e.code == code) {
      *out = e.xy;
      return true;
    }
  return false;
}
