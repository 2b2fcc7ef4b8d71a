#pragma once
// What a transform type means to the inverse transforms: the 1-D kernel of each direction (the first
// half of a type's name is the vertical, column kernel; FLIPADST is the ADST kernel) and which way the
// residual is mirrored. Shared by the portable and the vector transforms.
#include <stdint.h>

enum NAv1Kernel { kAv1Dct, kAv1Adst, kAv1Identity };

NAv1Kernel Av1RowKernel(int32_t txType);
NAv1Kernel Av1ColumnKernel(int32_t txType);
// flipUD: the residual's rows are added bottom up.
bool Av1FlipsRows(int32_t txType);
// flipLR: the residual's columns are added right to left.
bool Av1FlipsColumns(int32_t txType);
