// The AES block cipher (FIPS 197), forward direction only, and counter-mode keystream. Two back ends
// behind one context, chosen when the key is set: the processor's AES instructions, or a bitsliced
// software cipher whose timing and memory accesses depend on neither key nor data.
#pragma once
#include "NClasses/NTypes.h"

enum : u8 { kAesNone = 0, kAesBackendNi = 1, kAesBackendSoft = 2 };

struct NAesContext {
  alignas(16) u8 niRoundKeys[15][16];  // AES-NI schedule; rounds + 1 keys are set
  u32 softRoundKeys[15][8];            // bitsliced schedule: 8 bit planes per round key
  i32 rounds;                          // 10, 12 or 14; 0 without key
  u8 backend;
};

void AesCtxInit(NAesContext* ctx);
// 1 when the key is set; 0 for a null key or a length other than 16, 24 or 32. Wipes the context first.
i32 AesSetKey(NAesContext* ctx, const u8* key, i32 keyLength);
// One block; in and out may be the same. A null out does nothing; a null input or a context without key
// writes 16 zero bytes.
void AesEncryptBlock(const NAesContext* ctx, const u8 in[16], u8 out[16]);
// XORs the keystream of successive counter values (bytes 12..15, 32-bit big-endian, wrapping) into out;
// the counter block advances in place. Writes nothing for length <= 0, a null pointer, a context without
// key, or out overlapping in without being the same buffer.
void AesCtrXor(const NAesContext* ctx, u8 counter[16], const u8* in, i32 length, u8* out);
void AesCtxWipe(NAesContext* ctx);
void AesCtxDestroy(NAesContext* ctx);

// Back ends (through the context operations above).
void AesNiSetKey(const u8* key, i32 keyLength, u8 schedule[15][16]);
void AesNiEncryptBlock(const u8 schedule[15][16], i32 rounds, const u8* in, u8* out);
void AesNiCtr(const u8 schedule[15][16], i32 rounds, u8 counter[16], const u8* in, i32 length, u8* out);
i32 AesSoftSetKey(NAesContext* ctx, const u8* key, i32 keyLength);
void AesSoftExpandKey(const u8* key, i32 keyLength, i32* rounds, u32 roundKeys[15][8]);
u32 AesSoftSubWord(u32 word);
void AesSoftEncryptBlocks(u32 planes[8], i32 rounds, const u32 roundKeys[15][8]);
void AesBitslicedSbox(u32 planes[8]);
void AesSoftEncryptBlock(const u32 roundKeys[15][8], i32 rounds, const u8* in, u8* out);
void AesSoftCtr(const u32 roundKeys[15][8], i32 rounds, u8 counter[16], const u8* in, i32 length, u8* out);

// The counter block's last four bytes plus one, modulo 2^32.
void AesCounterIncrement(u8 counter[16]);
