/*
 * Carries the part of an image file object that does not depend on the format: error state,
 * loading, probing and saving, with the format's own work reached through the ops table. A load
 * clears the earlier error and the loaded flag, rejects empty or oversized input, then hands the
 * bytes to Parse. A save runs the other way: Serialize produces the bytes, which go to a temporary
 * file that replaces the target by rename. ImageFileInitBase has to run first, since the other
 * functions rely on ops and errorText.
 */
#include "NImageFile.h"

#include "NClasses/NFileHandle.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NMemory.h"

void ImageFileInitBase(NImageFile* file, const NImageFileOps* ops) {
  file->ops = ops;
  file->loaded = 0;
  file->errorCode = 0;
  StringInit(&file->errorText);
}

void ImageFileDestroyBase(NImageFile* file, u32 flags) {
  StringRelease(&file->errorText);
  if (flags & 1) MemFreeSafe(file);
}

void ImageSetError(NImageFile* file, i32 code, const char* text) {
  file->errorCode = code;
  StringAssignCStr(&file->errorText, text);
}

void ImageFileClearError(NImageFile* file) {
  file->errorCode = 0;
  StringAssignCStr(&file->errorText, nullptr);
}

static void ClearLoadState(NImageFile* file) {
  ImageFileClearError(file);
  file->loaded = 0;
}

bool ImageFileLoad(NImageFile* file, const NByteArray* bytes) { return file->ops->LoadFromBuffer(file, bytes); }

bool ImageFileLoadFromFile(NImageFile* file, const char* path) {
  ClearLoadState(file);
  if (!path || !*path) {
    ImageSetError(file, kImageBadPath, "invalid file path");
    return false;
  }
  NByteArray bytes = ReadWholeFile(path);
  u32 size = BytesSize(&bytes);
  bool ok = false;
  if (size == 0) {
    ImageSetError(file, kImageEmpty, "file not found or empty");
  } else if (size >= 0x80000000u) {
    ImageSetError(file, kImageLimit, "file too large");
  } else {
    ok = file->ops->Parse(file, BytesData(&bytes), static_cast<i32>(size));
  }
  BytesRelease(&bytes);
  return ok;
}

bool ImageFileLoadFromBuffer(NImageFile* file, const NByteArray* bytes) {
  ClearLoadState(file);
  if (!bytes || BytesIsSharedEmpty(bytes) || BytesSize(bytes) == 0) {
    ImageSetError(file, kImageEmpty, "buffer is empty");
    return false;
  }
  // Parse takes a signed length: 0x80000000 would turn into a negative i32, so sizes from there up
  // stop here.
  if (BytesSize(bytes) >= 0x80000000u) {
    ImageSetError(file, kImageLimit, "buffer too large");
    return false;
  }
  return file->ops->Parse(file, BytesData(bytes), static_cast<i32>(BytesSize(bytes)));
}

bool ImageFileProbe(const NImageFile* file, const NByteArray* bytes) {
  if (!bytes || BytesIsSharedEmpty(bytes)) return false;
  u32 size = BytesSize(bytes);
  if (size == 0 || size >= 0x80000000u) return false;
  return file->ops->ProbeBytes(file, BytesData(bytes), static_cast<i32>(size));
}

bool ImageFileSaveToFile(NImageFile* file, const char* path) {
  if (!path || !*path) return false;
  NByteArray bytes = file->ops->Serialize(file);
  u32 size = BytesSize(&bytes);
  if (size == 0 || size >= 0x80000000u) {
    BytesRelease(&bytes);
    return false;
  }
  NString temp = StringFromCStr(path);
  StringAppendCStr(&temp, ".tmp");
  NFileHandle h;
  FileHandleInit(&h);
  if (!FileOpenWrite(&h, StringData(&temp), kFileCreateAlways)) {
    BytesRelease(&bytes);
    StringRelease(&temp);
    return false;
  }
  i32 written = -1;
  bool ok = FileWriteAll(&h, bytes, &written) && written == static_cast<i32>(size);
  // The flush is the left operand so that it runs even after a failed write; swapping the two
  // would skip it.
  ok = FileFlush(&h) && ok;
  FileHandleClose(&h);
  // Renaming after the close, and just when write and flush succeeded, leaves a file already at
  // path as it was if an earlier step fails.
  ok = ok && FsRename(StringData(&temp), path);
  if (!ok) FsDelete(StringData(&temp));
  StringRelease(&temp);
  return ok;
}

NPropBag* ImageNewPropBag(i32 hint) {
  void* memory = PropBagAlloc(sizeof(NPropBag));
  return memory ? PropBagInit(memory, hint) : nullptr;
}
