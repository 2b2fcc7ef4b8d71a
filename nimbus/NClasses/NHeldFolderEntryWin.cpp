#include <windows.h>

#include <string.h>

#include "NHeldFolder.h"
#include "NPathText.h"

namespace {
constexpr i32 kMaxSegments = 32;

// One level of a walk below a held folder: the folder it is at (the walk's own root, borrowed, or the
// last folder the walk opened, held here).
struct Level {
  const NHeldFolder* at;
  NHeldFolder owned;
};

void LevelInit(Level* l, const NHeldFolder* root) {
  l->at = root;
  HeldFolderInit(&l->owned);
}

void LevelRelease(Level* l) {
  HeldFolderRelease(&l->owned);
  l->at = nullptr;
}

// Goes down into the folder name below the level, opened as every held sub-folder is.
u32 StepInto(Level* l, const char* name, u32 flags) {
  NHeldFolder next;
  HeldFolderInit(&next);
  u32 error = HeldFolderOpenNamed(&next, l->at, name, flags);
  if (error != 0) return error;
  HeldFolderRelease(&l->owned);
  l->owned = next;
  l->at = &l->owned;
  return 0;
}

// Walks down to the folder holding the last segment of relative; leaf receives that segment. Only
// creation and placeholders carry over to the levels on the way.
u32 WalkToParent(const NHeldFolder* root, const char* relative, u32 flags, Level* l, NString* leaf) {
  LevelInit(l, root);
  *leaf = StringNull();
  if (!root || root->handle.value == -1) return ERROR_INVALID_HANDLE;
  NString segments[kMaxSegments];
  i32 n = PathTextSplit(relative, segments, kMaxSegments);
  if (n < 0) return ERROR_INVALID_NAME;
  u32 error = 0;
  u32 onTheWay = flags & (kHeldFolderCreate | kHeldFolderPlaceholders);
  for (i32 i = 0; i + 1 < n && error == 0; ++i) error = StepInto(l, StringData(&segments[i]), onTheWay);
  *leaf = StringCopy(&segments[n - 1]);
  for (i32 i = 0; i < n; ++i) StringRelease(&segments[i]);
  return error;
}

u32 AccessOfMode(u32 mode) {
  switch (mode) {
    case kHeldFolderRead: return kFileAtReadData;
    case kHeldFolderAppend: return kFileAtReadData | kFileAtAppendData;
    default: return kFileAtReadData | kFileAtWriteData;
  }
}

// Opens the file name in the level's folder for access, creating it empty first when it is missing and
// create is set; checked as every entry opened below a held folder is.
u32 OpenLeaf(const Level* l, const char* name, u32 access, bool create, NFileHandle* out) {
  const NFileHandle* dir = &l->at->handle;
  u32 error = FileAtOpen(dir, name, access, kFileAtAnyKind, out);
  if (error == kFileAtNotFound && create) {
    NFileHandle made;
    FileHandleInit(&made);
    error = FileAtCreate(dir, name, &made);
    FileHandleClose(&made);
    // Created now, or by another program just now: either way it is opened and checked as found.
    if (error == 0 || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      error = FileAtOpen(dir, name, access, kFileAtAnyKind, out);
      if (error == kFileAtNotFound) error = HeldFolderRefuse(l->at, name);  // a dangling link
    }
  }
  NFileAtInfo info;
  if (error == 0) error = HeldFolderCheckOpened(l->at, name, out, kFileAtFile, nullptr, 0, &info, nullptr);
  if (error != 0) FileHandleClose(out);
  return error;
}

bool WriteWhole(NFileHandle* h, const void* data, u32 length) {
  const u8* p = static_cast<const u8*>(data);
  while (length > 0) {
    DWORD put = 0;
    DWORD chunk = length > (1u << 30) ? (1u << 30) : length;
    if (!WriteFile(reinterpret_cast<HANDLE>(h->value), p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    length -= put;
  }
  return FlushFileBuffers(reinterpret_cast<HANDLE>(h->value)) != 0;
}
}  // namespace

u32 HeldFolderOpenFolder(const NHeldFolder* parent, const char* relative, u32 flags, NHeldFolder* out) {
  if (!out || out->handle.value != -1) return ERROR_INVALID_PARAMETER;
  Level l;
  NString leaf;
  u32 error = WalkToParent(parent, relative, flags, &l, &leaf);
  if (error == 0) error = HeldFolderOpenNamed(out, l.at, StringData(&leaf), flags);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error;
}

u32 HeldFolderOpenFile(const NHeldFolder* root, const char* relative, u32 mode, NFileHandle* out) {
  if (!out || out->value != -1 || mode > kHeldFolderAppend) return ERROR_INVALID_PARAMETER;
  bool create = mode == kHeldFolderOpenAlways || mode == kHeldFolderAppend;
  Level l;
  NString leaf;
  u32 error = WalkToParent(root, relative, create ? static_cast<u32>(kHeldFolderCreate) : 0u, &l, &leaf);
  if (error == 0) error = OpenLeaf(&l, StringData(&leaf), AccessOfMode(mode), create, out);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error;
}

u32 HeldFolderReadFile(const NHeldFolder* root, const char* relative, u64 max, NByteArray* out) {
  *out = BytesEmpty();
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = HeldFolderOpenFile(root, relative, kHeldFolderRead, &h);
  if (error != 0) return error;
  u64 size = FileSize(&h);
  if (size > max || size > 0x7FFFFFFF) {
    error = kHeldFolderTooLarge;
  } else if (size > 0) {
    i32 got = 0;
    *out = FileRead(&h, static_cast<i32>(size), &got);
    if (got != static_cast<i32>(size)) {
      BytesRelease(out);
      error = ERROR_READ_FAULT;
    }
  }
  FileHandleClose(&h);
  return error;
}

u32 HeldFolderReplaceFile(const NHeldFolder* root, const char* relative, const void* data, u32 length) {
  if (!data && length > 0) return ERROR_INVALID_PARAMETER;
  Level l;
  NString leaf;
  u32 error = WalkToParent(root, relative, kHeldFolderCreate, &l, &leaf);
  if (error == 0) {
    // What holds the name now must be a plain file (or nothing): a link there is refused, and logged, before
    // anything is written.
    NFileHandle existing;
    FileHandleInit(&existing);
    error = OpenLeaf(&l, StringData(&leaf), 0, false, &existing);
    FileHandleClose(&existing);
    if (error == kFileAtNotFound) error = 0;
  }
  NFileHandle temp;
  FileHandleInit(&temp);
  if (error == 0) error = FileAtCreateTemporary(&l.at->handle, ".tmp", &temp);
  if (error == 0) {
    if (!WriteWhole(&temp, data ? data : "", length)) error = ERROR_WRITE_FAULT;
    if (error == 0) error = FileAtRenameReplacing(&temp, &l.at->handle, StringData(&leaf));
    if (error != 0) FileAtSetDeletePending(&temp, true);
  }
  FileHandleClose(&temp);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error;
}

u32 HeldFolderDeleteFile(const NHeldFolder* root, const char* relative) {
  Level l;
  NString leaf;
  u32 error = WalkToParent(root, relative, 0, &l, &leaf);
  NFileHandle h;
  FileHandleInit(&h);
  if (error == 0) error = OpenLeaf(&l, StringData(&leaf), kFileAtDelete, false, &h);
  if (error == 0) error = FileAtSetDeletePending(&h, true);
  FileHandleClose(&h);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error == kFileAtNotFound || error == kFileAtPathNotFound ? 0 : error;
}

u32 HeldFolderQuery(const NHeldFolder* root, const char* relative, NFileAtInfo* out) {
  Level l;
  NString leaf;
  u32 error = WalkToParent(root, relative, 0, &l, &leaf);
  NFileHandle h;
  FileHandleInit(&h);
  if (error == 0) error = FileAtOpen(&l.at->handle, StringData(&leaf), 0, kFileAtAnyKind, &h);
  // Either kind is answered.
  if (error == 0) error = HeldFolderCheckOpened(l.at, StringData(&leaf), &h, kFileAtAnyKind, nullptr, 0, out, nullptr);
  FileHandleClose(&h);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error;
}
