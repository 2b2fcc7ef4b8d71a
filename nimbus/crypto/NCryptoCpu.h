// Processor-feature switches that choose the hardware code paths of the ciphers. Each is one bit of the
// feature word (so SetCpuFeatureMask forces the portable paths in tests).
#pragma once
#include "NClasses/NTypes.h"

u8 CpuHasSsse3();   // 4-way ChaCha20
u8 CpuHasAvx2();    // 8-way ChaCha20, vector Poly1305
u8 CpuHasAvx512();  // 16-way ChaCha20, 8-way Poly1305 (AVX-512 F and BW)
u8 CpuHasAvx512Ifma();  // the RSA CRT halves on 52-bit digits (AVX-512 with IFMA and VL)
u8 CpuHasPclmul();  // carry-less-multiply GHASH
u8 CpuHasAesNi();   // AES instructions
u8 CpuHasAvx();     // the VEX encoding of the 128-bit AES-GCM seal
u8 CpuHasAdx();     // X25519 on 64-bit limbs: BMI2's flagless multiply and ADX's two carry chains
u8 CpuHasVaesGcm(); // AES-GCM seal on VAES and VPCLMULQDQ: AES-NI, PCLMULQDQ and AVX-512 F and BW too
