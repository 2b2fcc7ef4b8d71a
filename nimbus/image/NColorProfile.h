// Colour conversion of RGBA pixels to sRGB: from an embedded ICC profile of the matrix/TRC kind, and from
// chromaticities with a gamma. Nothing here fails a decode: missing, unusable or sRGB-like colour
// information leaves the pixels unchanged. Alpha is never touched.
#pragma once
#include "NClasses/NTypes.h"

struct NPngFile;

// True when the pixels were changed.
bool ApplyIccProfile(const u8* profile, i32 length, u8* rgba, i32 pixelCount);
// A gamma outside (0.01, 32] selects the sRGB curve.
bool ConvertPrimariesToSrgb(float wx, float wy, float rx, float ry, float gx, float gy, float bx, float by,
                            float gamma, u8* rgba, i32 pixelCount);
bool ConvertDisplayP3ToSrgb(u8* rgba, i32 pixelCount);
// Pixels described by H.273 code points (colour primaries and transfer characteristics of an RGB signal)
// to sRGB; true when the pixels were changed. CicpExpressible tells whether the pair can be converted at
// all: primaries with real chromaticities (not CIE XYZ), and the sRGB, BT.709 (also BT.601 and BT.2020),
// gamma 2.2, gamma 2.8 or linear transfer.
bool CicpExpressible(u32 primaries, u32 transfer);
bool ConvertCicpToSrgb(u32 primaries, u32 transfer, u8* rgba, i32 pixelCount);

// The JPEG hook: an ICC profile in APP2 segments (reassembled in sequence order), else the EXIF colour
// space (Adobe RGB).
void ApplyJpegColorProfile(const u8* jpeg, i32 length, u8* rgba, i32 width, i32 height);

// The PNG hook: cICP (which overrides the other chunks; a colour space that cannot be converted is left
// as stored, with a warning in the log), then iCCP, sRGB, cHRM with gAMA.
void ApplyPngColorProfile(const NPngFile* png, u8* rgba, i32 width, i32 height);

// The TIFF hook: an ICC profile (tag 34675) in the first directory.
void ApplyTiffColorProfile(const u8* data, i32 length, u8* rgba, i32 width, i32 height);
// The PSD hook: the first ICC profile image resource.
void ApplyPsdColorProfile(const u8* data, i32 length, u8* rgba, i32 width, i32 height);

// The sRGB transfer functions.
float SrgbToLinear(float v);
float LinearToSrgb(float l);
