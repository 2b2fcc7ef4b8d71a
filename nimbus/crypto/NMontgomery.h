// Montgomery arithmetic modulo an odd number of `limbs` 64-bit limbs (least significant first) with
// R = 2^(64 limbs), for the RSA exponentiations. Products are formed column by column with the reduction
// interleaved (product scanning), and the kernels for 16 and 32 limbs, the halves and whole of 1024-,
// 2048- and 4096-bit keys, are unrolled at compile time. Nothing here branches on or indexes by a value.
#pragma once
#include "NClasses/NTypes.h"

struct NMont;
typedef void (*NMontMulFunction)(const NMont* mt, u64* out, const u64* a, const u64* b);
typedef void (*NMontSqrFunction)(const NMont* mt, u64* out, const u64* a);

struct NMont {
  int limbs;
  u64 k;               // -m^-1 mod 2^64
  const u64* m;
  u64* scratch;        // 2 limbs + 1 words, owned by the caller, holding secrets until it wipes them
  NMontMulFunction mul;
  NMontSqrFunction sqr;
};

// Words of scratch an NMont needs.
inline int MontScratchWords(int limbs) { return 2 * limbs + 1; }

// Picks the BMI2/ADX kernels where the processor has them (CpuHasAdx) and the size has one.
void MontInit(NMont* mt, const u64* m, int limbs, u64* scratch);
// Switches an initialised NMont to the kernels on the BMI2 and ADX instructions (NMontAdx.cpp) when its
// size has them (16 and 32 limbs), whatever the processor reports; false, mt unchanged, for other sizes.
// MontInit calls it when CpuHasAdx(); the constant-time check calls it directly.
bool MontUseAdx(NMont* mt);
// out = a b R^-1 mod m and a^2 R^-1 mod m for a, b < m; out may equal an input.
inline void MontMul(const NMont* mt, u64* out, const u64* a, const u64* b) { mt->mul(mt, out, a, b); }
inline void MontSqr(const NMont* mt, u64* out, const u64* a) { mt->sqr(mt, out, a); }
// (a + b) mod m for a, b < m.
void MontAdd(const NMont* mt, u64* out, const u64* a, const u64* b);
// x 2^times mod m for x < m, by modular doublings: the same work for every x and m of the size.
void MontDouble(const NMont* mt, u64* x, int times);
// R mod m and R^2 mod m by doublings and squarings: the same work for every m of the size (a secret
// modulus, such as an RSA prime, takes this one).
void MontSetup(const NMont* mt, u64* one, u64* rr);
// The same for a public modulus, R^2 by word-wise long division: much cheaper, but its running time
// depends on m. work is MontSetupPublicWords.
void MontSetupPublic(const NMont* mt, u64* one, u64* rr, u64* work);
inline int MontSetupPublicWords(int limbs) { return 3 * limbs + 3; }
// x R mod m for a public x < m by the same division, without R^2; work as above.
void MontShiftInPublic(const NMont* mt, u64* out, const u64* x, u64* work);
// (value mod m) R mod m for a big-endian byte string of any length; chunk is `limbs` words of workspace.
void MontFromBytes(const NMont* mt, u64* out, const u64* rr, const u8* bytes, i32 length, u64* chunk);
// a R^-1 mod m: back from Montgomery form.
void MontLeave(const NMont* mt, u64* out, const u64* a, u64* chunk);
// x mod m for x of xLimbs limbs, through bytes (8 xLimbs of room) into Montgomery form and back; chunk is
// `limbs` words of workspace and may be x itself.
void MontReduceLimbs(const NMont* mt, u64* out, const u64* rr, const u64* x, int xLimbs, u8* bytes, u64* chunk);

void LimbsFromBytes(u64* out, int limbs, const u8* bytes, i32 length);
void LimbsToBytes(u8* out, i32 length, const u64* a, int limbs);

// Fixed windows of kMontWindow bits over a secret exponent (big-endian bytes): for every window, that many
// squarings, a read of every table row, and one multiplication, whatever the bits. table holds
// 2^kMontWindow rows of `limbs` words and row is `limbs` more words, both workspace. base and out are in
// Montgomery form; one is R mod m.
static const int kMontWindow = 5;
// kMontWindow bits of the exponent starting `fromEnd` bits above its least significant bit, bits beyond
// the string reading as zero; the bytes read depend only on the position.
u32 MontWindowBits(const u8* exponent, i32 length, i32 fromEnd);
// Row `index` of such a table (at most 64 rows) into out, every row read in full; c a multiple of 8. In
// 256-bit registers (NMontSelectAvx2.cpp), called by MontExpSecret when CpuHasAvx2().
void MontSelectRowAvx2(const u64* table, int rows, int c, u32 index, u64* out);
void MontExpSecret(const NMont* mt, u64* out, const u64* base, const u8* exponent, i32 exponentLength,
                   const u64* one, u64* table, u64* row);
