// The Huffman code of header compression: encoding with 1-bit padding and strict decoding (padding of at
// most 7 bits, all ones; the end-of-string code is never accepted as a symbol).
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NTypes.h"

// Bytes the coded form of n bytes of text takes.
u32 HuffmanEncodedLength(const u8* text, u32 n);
// Writes the coded form (exactly HuffmanEncodedLength bytes) to out.
void HuffmanEncodeInto(const u8* text, u32 n, u8* out);
// The coded form as a new array; empty when the allocation fails (or the text is empty).
NByteArray HuffmanEncode(const u8* text, u32 n);
// Decodes n coded bytes into out (room bytes); false for bad input or too little room.
bool HuffmanDecode(const u8* in, u32 n, u8* out, u32 room, u32* outLength);
