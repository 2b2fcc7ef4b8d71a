/*
 * Splits a two-dimensional transform type into one kernel per direction plus two flip flags. In
 * paired names the first part sets the column kernel and the second the row kernel: ADST_DCT runs
 * ADST on columns and DCT on rows.
 */
#include "image/avif/NAv1TransformType.h"

#include "image/avif/NAv1Tables.h"

NAv1Kernel Av1RowKernel(int32_t txType) {
  switch (txType) {
    case Av1::DCT_DCT: case Av1::ADST_DCT: case Av1::FLIPADST_DCT: case Av1::H_DCT:
      return kAv1Dct;
    case Av1::DCT_ADST: case Av1::ADST_ADST: case Av1::DCT_FLIPADST: case Av1::FLIPADST_FLIPADST:
    case Av1::ADST_FLIPADST: case Av1::FLIPADST_ADST: case Av1::H_ADST: case Av1::H_FLIPADST:
      return kAv1Adst;
    // The V_ types land here, as they transform columns only.
    default:
      return kAv1Identity;
  }
}

NAv1Kernel Av1ColumnKernel(int32_t txType) {
  switch (txType) {
    case Av1::DCT_DCT: case Av1::DCT_ADST: case Av1::DCT_FLIPADST: case Av1::V_DCT:
      return kAv1Dct;
    case Av1::ADST_DCT: case Av1::ADST_ADST: case Av1::FLIPADST_DCT: case Av1::FLIPADST_FLIPADST:
    case Av1::ADST_FLIPADST: case Av1::FLIPADST_ADST: case Av1::V_ADST: case Av1::V_FLIPADST:
      // Flipped types share the plain ADST kernel; Av1FlipsRows tells them apart.
      return kAv1Adst;
    default:
      return kAv1Identity;
  }
}

bool Av1FlipsRows(int32_t t) {
  return t == Av1::FLIPADST_DCT || t == Av1::FLIPADST_ADST || t == Av1::V_FLIPADST || t == Av1::FLIPADST_FLIPADST;
}

// FLIPADST_FLIPADST is in both flip tests.
bool Av1FlipsColumns(int32_t t) {
  return t == Av1::DCT_FLIPADST || t == Av1::ADST_FLIPADST || t == Av1::H_FLIPADST || t == Av1::FLIPADST_FLIPADST;
}
