// ISO base media file boxes read in place from a buffer that lies whole in memory: a box header
// reader, an iterator over the boxes of one window, and the file-type brand tests that recognise
// AVIF and other HEIF files. All integers in the file are big-endian.
#pragma once
#include "NClasses/NTypes.h"

// One parsed box header.
struct NBox {
  u8 type[4];           // the four-character type, as stored
  u8 headerSize;        // 8, or 16 with a 64-bit size
  i64 totalSize;        // header included
  i64 payloadOffset;    // from the start of the buffer
  i64 payloadSize;      // totalSize - headerSize
  i64 next;             // offset just behind the box
};

// The boxes of one window [cursor, end) of a buffer. A box never reaches past the window's end, so the
// children of a box stay inside their parent.
struct NBoxReader {
  const u8* data;  // null: the reader yields nothing
  i64 length;      // 0 for null data or a negative length
  i64 cursor;      // offset of the next box
  i64 end;         // the given end when it is not negative and within the length, else the length
};

void BoxReaderInit(NBoxReader* reader, const void* data, i64 length, i64 start, i64 end);
// Reads the box at the cursor and moves the cursor behind it; false (out cleared) when no whole box
// lies there inside the window.
bool BoxReaderNext(NBoxReader* reader, NBox* out);
// The box header at position, in a buffer of the given length (the window's end, for a reader); out may
// be null to test validity only.
bool ParseBoxHeader(const void* data, i64 length, i64 position, NBox* out);
// Whether the box type is the four characters of type.
bool BoxIs(const NBox* box, const char* type);

// Whether the leading "ftyp" box names the brand as major or compatible brand.
bool FtypHasBrand(const void* data, i32 length, const char* brand);
// "avif" or "avis": the signature of an AVIF image or image sequence.
bool IsAvif(const void* data, i32 length);
// Any of the HEIF brands: "avif", "avis", "heic", "heix", "mif1", "miaf", "msf1".
bool FtypHasHeifBrand(const void* data, i32 length);
