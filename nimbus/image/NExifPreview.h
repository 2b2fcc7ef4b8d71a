// The largest JPEG preview stored inside a TIFF-based camera raw file (or any TIFF): thumbnails named by
// JPEGInterchangeFormat and old-style JPEG images in one strip, found across the directory chain and
// its sub-directories.
#pragma once
#include "NClasses/NByteArray.h"

// True with a copy of the preview's bytes in out; false when there is none.
bool ExtractEmbeddedJpeg(const u8* bytes, i32 length, NByteArray* out);
