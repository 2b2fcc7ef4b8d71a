// RIFF chunk access for WebP files: the file header and a flat walk over the top-level chunks. Chunk
// sizes are little-endian, also in a RIFX file, whose only big-endian field is the header's own size.
#pragma once
#include "NClasses/NTypes.h"

struct RiffChunk {
  u8 fourcc[4];
  u32 size;           // payload size as stored
  i32 payloadOffset;  // from the start of the buffer
  i32 nextOffset;     // the following chunk, after a pad byte when the size is odd and more follows
};

struct RiffHeader {
  bool rifx;
  u64 totalSize;  // stored size + 8
  u8 formType[4];
};

bool IsRiffContainer(const u8* data, i32 len);
// Fails unless the buffer begins "RIFF" or RIFX and is at most two bytes shorter than the header says.
bool RiffReadHeader(const u8* data, i32 len, RiffHeader* header);
// The first top-level chunk with this FourCC (all four bytes non-zero); chunks are not entered.
bool RiffFindChunk(const u8* data, i32 len, const char* fourcc, RiffChunk* chunk);
// The chunk whose header is at `offset`; fails when the header or the payload does not fit.
bool RiffChunkAt(const u8* data, i32 len, i32 offset, RiffChunk* chunk);
// "RIFF" or RIFX with "WEBP" at bytes 8 to 11, 12 bytes to 1 GiB.
bool IsWebp(const u8* data, i32 len);
