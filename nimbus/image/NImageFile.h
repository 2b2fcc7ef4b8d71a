// NImageFile: the common base of every image file class. One object holds one parsed file; the class's
// operations sit in a constant table that the object's first field points at, and the base supplies
// the operations that are the same for every format (loading from a path or a buffer, probing, saving
// with an atomic replacement) plus the error report.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NPropBag.h"
#include "NClasses/NString.h"

// Failure codes stored on the object; the text says which check failed.
enum NImageError : i32 {
  kImageOk = 0,
  kImageNotLoaded = 1,
  kImageEmpty = 2,        // empty input, or a missing or unreadable file
  kImageTruncated = 3,    // too small for a header or a declared block
  kImageSignature = 4,    // wrong signature, or a null or empty buffer given to Parse
  kImageCorrupt = 5,      // corrupt structure, or a required part missing
  kImageLimit = 6,        // a limit exceeded or a field holding an invalid value
  kImageNoMemory = 7,
  kImageBadPath = 8,
};

struct NImageFile;

// The twelve operations in slot order.
struct NImageFileOps {
  void (*destroy)(NImageFile* file, u32 flags);  // flags bit 0: free the object's memory too
  bool (*Load)(NImageFile* file, const NByteArray* bytes);
  bool (*LoadFromFile)(NImageFile* file, const char* path);
  bool (*Parse)(NImageFile* file, const u8* data, i32 length);
  bool (*LoadFromBuffer)(NImageFile* file, const NByteArray* bytes);
  bool (*SaveToFile)(NImageFile* file, const char* path);
  NByteArray (*Serialize)(NImageFile* file);
  bool (*Probe)(const NImageFile* file, const NByteArray* bytes);
  bool (*ProbeBytes)(const NImageFile* file, const u8* data, i32 length);
  const char* (*FormatName)(const NImageFile* file);
  const char* (*MimeType)(const NImageFile* file);
  NPropBag* (*ToPropBag)(NImageFile* file);
};

struct NImageFile {
  const NImageFileOps* ops;
  u8 loaded;
  i32 errorCode;
  NString errorText;
};

// Inputs larger than this are refused by every Parse.
constexpr i64 kImageMaxInput = i64(1) << 30;

// Base part of every constructor: the table, empty, no error.
void ImageFileInitBase(NImageFile* file, const NImageFileOps* ops);
// Base part of every destroy slot, after the class released its own fields: drops the error text and
// frees the memory (MemFreeSafe) when flags bit 0 is set.
void ImageFileDestroyBase(NImageFile* file, u32 flags);

void ImageSetError(NImageFile* file, i32 code, const char* text);
void ImageFileClearError(NImageFile* file);

// The base implementations of slots 1, 2, 4, 5 and 7.
bool ImageFileLoad(NImageFile* file, const NByteArray* bytes);
bool ImageFileLoadFromFile(NImageFile* file, const char* path);
bool ImageFileLoadFromBuffer(NImageFile* file, const NByteArray* bytes);
bool ImageFileSaveToFile(NImageFile* file, const char* path);
bool ImageFileProbe(const NImageFile* file, const NByteArray* bytes);

// A property bag set up with PropBagInit (reference count 0), or null when memory runs out.
NPropBag* ImageNewPropBag(i32 hint);

// Calls through the table.
inline void ImageFileDestroy(NImageFile* f, u32 flags) { f->ops->destroy(f, flags); }
inline bool ImageFileParse(NImageFile* f, const u8* d, i32 n) { return f->ops->Parse(f, d, n); }
inline NByteArray ImageFileSerialize(NImageFile* f) { return f->ops->Serialize(f); }
inline const char* ImageFileFormatName(const NImageFile* f) { return f->ops->FormatName(f); }
inline const char* ImageFileMimeType(const NImageFile* f) { return f->ops->MimeType(f); }
inline NPropBag* ImageFileToPropBag(NImageFile* f) { return f->ops->ToPropBag(f); }
