#include <windows.h>

#include <string.h>

#include "NHeldFolder.h"
#include "NLog.h"
#include "NPath.h"
#include "NPathText.h"

namespace {
constexpr i32 kMaxSegments = 32;
u32 Refuse(const char* path, bool folder) {
  NLOG_E("files", "refused %s: a link or reparse point where a plain %s belongs", path, folder ? "folder" : "file");
  return kHeldFolderChanged;
}

// A reparse point that names nothing else (its tag is no name surrogate), such as a cloud file
// placeholder. Wine gives its Unix symlinks the tag 0, which is no tag at all.
bool IsPlaceholder(const NFileHandle* h) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(h->value), FileAttributeTagInfo, &tag, sizeof(tag))) {
    return false;
  }
  return tag.ReparseTag != 0 && !IsReparseTagNameSurrogate(tag.ReparseTag);
}

// What an entry opened below a folder must be: no reparse point of any tag, found exactly where the
// folder's final path says (the final path tells a Unix symlink under Wine, which looks like a plain
// entry and is opened through), and of the kind expected. shown names the entry in the log.
u32 CheckOpened(const NFileHandle* h, const char* expectedFinal, const char* shown, bool folder, NFileAtInfo* info,
                u32 flags = 0) {
  if (!FileAtQuery(h, info)) return ERROR_GEN_FAILURE;
  if ((info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !((flags & kHeldFolderPlaceholders) && IsPlaceholder(h))) {
    return Refuse(shown, folder);
  }
  NString final = FileAtFinalPath(h, expectedFinal);
  bool where = PathTextSame(StringData(&final), expectedFinal);
  StringRelease(&final);
  if (!where) return Refuse(shown, folder);
  bool isFolder = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return isFolder == folder ? 0u : static_cast<u32>(kHeldFolderNotFolder);
}

// One level of a walk below a root: the folder's handle (the root's, borrowed, or one opened here) and
// where it is.
struct Level {
  const NFileHandle* dir;
  NFileHandle owned;
  NString path;
  NString finalPath;
  NFileIdentity identity;
};

void LevelInit(Level* l, const NHeldFolder* root) {
  l->dir = root ? &root->handle : nullptr;
  FileHandleInit(&l->owned);
  l->path = root ? StringCopy(&root->path) : StringNull();
  l->finalPath = root ? StringCopy(&root->finalPath) : StringNull();
  l->identity = root ? root->identity : NFileIdentity{0, 0};
}

void LevelRelease(Level* l) {
  FileHandleClose(&l->owned);
  StringRelease(&l->path);
  StringRelease(&l->finalPath);
  l->dir = nullptr;
}

// Goes down into the folder name below the level, creating it first when missing and flags ask for it.
u32 StepInto(Level* l, const char* name, u32 flags) {
  bool create = (flags & kHeldFolderCreate) != 0;
  NString path = PathAppendName(&l->path, name);
  NString expected = PathAppendName(&l->finalPath, name);
  NFileHandle h;
  FileHandleInit(&h);
  // Held, as every level the record opens: nobody renames it while the walk goes through it.
  u32 error = FileAtOpen(l->dir, name, kFileAtList | kFileAtHold, kFileAtAnyKind, &h);
  if (error == kFileAtNotFound && create) {
    error = FileAtCreateDirectory(l->dir, name, &h);
    // A name that cannot be created yet is not found: a dangling link (Wine follows it to nothing).
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) error = Refuse(StringData(&path), true);
  }
  NFileAtInfo info;
  if (error == 0) error = CheckOpened(&h, StringData(&expected), StringData(&path), true, &info, flags);
  if (error != 0) {
    FileHandleClose(&h);
    StringRelease(&path);
    StringRelease(&expected);
    return error;
  }
  FileHandleClose(&l->owned);
  l->owned = h;
  l->dir = &l->owned;
  StringRelease(&l->path);
  StringRelease(&l->finalPath);
  l->path = path;
  l->finalPath = expected;
  l->identity = info.identity;
  return 0;
}

// Walks down to the folder holding the last segment of relative; leaf receives that segment.
u32 WalkToParent(const NHeldFolder* root, const char* relative, u32 flags, Level* l, NString* leaf) {
  LevelInit(l, root);
  *leaf = StringNull();
  if (!root || root->handle.value == -1) return ERROR_INVALID_HANDLE;
  NString segments[kMaxSegments];
  i32 n = PathTextSplit(relative, segments, kMaxSegments);
  if (n < 0) return ERROR_INVALID_NAME;
  u32 error = 0;
  for (i32 i = 0; i + 1 < n && error == 0; ++i) error = StepInto(l, StringData(&segments[i]), flags);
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
// create is set; checked as CheckOpened says.
u32 OpenLeaf(const Level* l, const char* name, u32 access, bool create, NFileHandle* out) {
  NString path = PathAppendName(&l->path, name);
  NString expected = PathAppendName(&l->finalPath, name);
  u32 error = FileAtOpen(l->dir, name, access, kFileAtAnyKind, out);
  if (error == kFileAtNotFound && create) {
    NFileHandle made;
    FileHandleInit(&made);
    error = FileAtCreate(l->dir, name, &made);
    FileHandleClose(&made);
    // Created now, or by another program just now: either way it is opened and checked as found.
    if (error == 0 || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      error = FileAtOpen(l->dir, name, access, kFileAtAnyKind, out);
      if (error == kFileAtNotFound) error = Refuse(StringData(&path), false);  // a dangling link
    }
  }
  NFileAtInfo info;
  if (error == 0) error = CheckOpened(out, StringData(&expected), StringData(&path), false, &info);
  if (error != 0) FileHandleClose(out);
  StringRelease(&path);
  StringRelease(&expected);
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
  if (error == 0) error = StepInto(&l, StringData(&leaf), flags);
  if (error == 0) {
    // The last level's handle is owned here unless relative named no folder below the root at all, which
    // the split does not allow.
    out->handle = l.owned;
    FileHandleInit(&l.owned);
    out->path = StringMove(&l.path);
    out->finalPath = StringMove(&l.finalPath);
    out->identity = l.identity;
    // Its name as the system records it, so that folders below it can be opened by name as well.
    NFileAtInfo opened;
    if (!FileAtQueryOpened(&out->handle, &opened, &out->handleName)) StringRelease(&out->handleName);
  }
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
  if (error == 0) error = FileAtCreateTemporary(l.dir, ".tmp", &temp);
  if (error == 0) {
    if (!WriteWhole(&temp, data ? data : "", length)) error = ERROR_WRITE_FAULT;
    if (error == 0) error = FileAtRenameReplacing(&temp, l.dir, StringData(&leaf));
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
  if (error == 0) {
    NString path = PathAppendName(&l.path, StringData(&leaf));
    NString expected = PathAppendName(&l.finalPath, StringData(&leaf));
    error = FileAtOpen(l.dir, StringData(&leaf), 0, kFileAtAnyKind, &h);
    if (error == 0) {
      error = CheckOpened(&h, StringData(&expected), StringData(&path), true, out);
      if (error == kHeldFolderNotFolder) error = 0;  // either kind is answered
    }
    StringRelease(&path);
    StringRelease(&expected);
  }
  FileHandleClose(&h);
  StringRelease(&leaf);
  LevelRelease(&l);
  return error;
}
