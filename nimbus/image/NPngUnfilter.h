// PNG row unfiltering (None, Sub, Up, Average, Paeth), shared by whole images and Adam7 passes.
#pragma once
#include "NClasses/NTypes.h"

// Unfilters `rows` rows of `rowBytes` bytes from `in` (each row led by its filter byte) into `out`
// (rows x rowBytes bytes). True only when n is exactly rows x (rowBytes + 1), both totals stay within
// 2^30 and every filter byte is 0 to 4; the row above the first is taken as zeros.
bool PngUnfilter(const u8* in, u64 n, u8* out, u32 rowBytes, u32 rows, i32 unit);
