// Header compression for HTTP/2 (RFC 7541): integers and strings, the field encoder, the block decoder and
// the HTTP/2 field rules a decoded field must pass.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"
#include "net/NHpackTable.h"

struct NHpackField {
  NString name;
  NString value;
  u8 neverIndexed;
};

constexpr u32 kHpackMaxFields = 64;
constexpr u32 kHpackMaxString = 1048576;

// Per-block state of the field rules.
struct NH2FieldState {
  u8 regularSeen;
};

// A field check run on every decoded field; false fails the block.
typedef bool (*NHpackFieldCheck)(const NString* name, const NString* value, NH2FieldState* state);

void HpackFieldsRelease(NHpackField* fields, u32 count);

// Encoding. Each writer appends at buffer[*cursor] within room bytes and is false (or 0) when the output
// does not fit; the caller then grows the buffer and repeats the field.
u32 HpackWriteInt(u8 pattern, int prefixBits, u32 value, u8* buffer, u32 room);
bool HpackWriteString(bool huffman, const u8* text, u32 n, u8* buffer, u32 room, u32* cursor);
bool HpackEmitSizeUpdate(NHpackTable* encoder, u8* buffer, u32 room, u32* cursor);
bool HpackEncodeField(NHpackTable* encoder, const NString* name, const NString* value, bool index, bool huffman,
                      u8* buffer, u32 room, u32* cursor);
// Takes the peer's new table size as the encoder's maximum: entries are evicted now and the next block
// announces the change.
void HpackEncoderSetMax(NHpackTable* encoder, u32 maximum);

// Decoding. The fields are owned by the caller (HpackFieldsRelease); on failure none are left.
bool HpackDecodeBlock(NHpackTable* decoder, const u8* block, u32 length, NHpackField* fields, u32 size,
                      u32* count);
// The same with another field check (null: none), for header sets that are not HTTP/2 requests or
// responses, such as recorded HTTP/1.1 traffic.
bool HpackDecodeFields(NHpackTable* decoder, const u8* block, u32 length, NHpackField* fields, u32 size,
                       u32* count, NHpackFieldCheck check);
bool HpackReadString(const u8* bytes, u32 length, NString* text, u32* used);

bool H2ValidateField(const NString* name, const NString* value, NH2FieldState* state);
