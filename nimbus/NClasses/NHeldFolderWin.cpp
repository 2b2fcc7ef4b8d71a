#include <windows.h>
#include <winternl.h>

#include <string.h>

#include "NHeldFolder.h"
#include "NLog.h"
#include "NMemory.h"
#include "NPath.h"

namespace {

constexpr FS_INFORMATION_CLASS kFsDeviceInformation = static_cast<FS_INFORMATION_CLASS>(4);
constexpr ULONG kRemovableMedia = 0x1, kRemoteDevice = 0x10;
constexpr DWORD kDeviceDisk = 0x7, kDeviceDiskFileSystem = 0x8, kDeviceVirtualDisk = 0x24;

struct DeviceInformation {
  DWORD deviceType;
  ULONG characteristics;
};

bool IsPlainFolder(u32 attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the root of a volume (its long form); the root's final path must be the root itself (a drive
// letter given to a folder names that folder). A root that is not there (no such drive) is not found,
// as the system says; only a root that is not what it claims is kHeldFolderChanged.
u32 OpenVolumeRoot(const NString* root, u32 access, NHeldFolder* out) {
  NFileHandle h;
  FileHandleInit(&h);
  NFileAtInfo info, opened;
  NString recorded = StringNull();
  NString final = StringNull();
  NString plain = FileAtPlainPath(StringData(root));
  u32 error = FileAtOpenPath(StringData(root), access, kFileAtDirectory, &h);
  bool ok = error == 0 && FileAtQuery(&h, &info) && IsPlainFolder(info.attributes) &&
            FileAtQueryOpened(&h, &opened, &recorded);
  if (ok) {
    final = FileAtFinalPath(&h, StringData(&plain));
    ok = PathTextSame(StringData(&final), StringData(&plain));
  }
  StringRelease(&final);
  if (!ok) {
    FileHandleClose(&h);
    StringRelease(&recorded);
    StringRelease(&plain);
    return error != 0 ? error : static_cast<u32>(kHeldFolderChanged);
  }
  out->path = StringCopy(&plain);
  out->finalPath = plain;
  out->handleName = recorded;
  out->handle = h;
  out->identity = info.identity;
  return 0;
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

// Opens name through parent's handle as a folder, held so that nobody renames it while it is in use;
// with delete access where it is wanted and granted (*deletable says whether it was).
u32 OpenHeld(const NHeldFolder* parent, const char* name, bool* deletable, NFileHandle* out) {
  u32 access = kFileAtList | kFileAtHold;
  u32 error = FileAtOpen(&parent->handle, name, access | (*deletable ? static_cast<u32>(kFileAtDelete) : 0u),
                         kFileAtDirectory, out);
  // Delete access is not granted, or another handle (this program's own included) holds the folder so
  // that nobody may delete it: the folder is emptied, and stays.
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && *deletable) {
    *deletable = false;
    error = FileAtOpen(&parent->handle, name, access, kFileAtDirectory, out);
  }
  // A plain file of that name: not a folder, which says more than "not of the kind asked for".
  return error == ERROR_DIRECTORY ? static_cast<u32>(kHeldFolderNotFolder) : error;
}

// Opens the sub-folder name of parent through parent's handle and checks it as every entry opened
// below a held folder is checked; when listed is given, it must be the folder that listing showed.
u32 OpenSubfolder(NHeldFolder* folder, const NHeldFolder* parent, const char* name, const NFileAtEntry* listed,
                  u32 flags) {
  HeldFolderRelease(folder);
  if (!parent || parent->handle.value == -1 || !FileAtNameValid(name)) return ERROR_INVALID_PARAMETER;
  bool placeholders = (flags & kHeldFolderPlaceholders) != 0;
  if (listed && (!(listed->attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                 ((listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !placeholders))) {
    return kHeldFolderChanged;
  }
  NFileHandle h;
  FileHandleInit(&h);
  bool deletable = (flags & kHeldFolderDeletable) != 0;
  u32 error = OpenHeld(parent, name, &deletable, &h);
  if (error == kFileAtNotFound && (flags & kHeldFolderCreate)) {
    // Made here when missing, or by another program just now: either way it is opened and checked.
    NFileHandle made;
    FileHandleInit(&made);
    u32 made_error = FileAtCreateNewDirectory(&parent->handle, name, &made);
    FileHandleClose(&made);
    error = OpenHeld(parent, name, &deletable, &h);
    // A name that cannot be made and opens to nothing is a link whose target is gone (Wine follows it).
    if (error == kFileAtNotFound && (made_error == ERROR_ALREADY_EXISTS || made_error == ERROR_FILE_EXISTS)) {
      error = HeldFolderRefuse(parent, name);
    }
  }
  if (error != 0) return error;
  NFileAtInfo info;
  NString recorded = StringNull();
  error = HeldFolderCheckOpened(parent, name, &h, kFileAtDirectory, listed, flags, &info, &recorded);
  if (error != 0) {
    StringRelease(&recorded);
    FileHandleClose(&h);
    return error;
  }
  // The name as the folder spells it: the recorded name's last segment.
  i32 cut = StringFindLastChar(&recorded, '\\');
  folder->name = StringMid(&recorded, cut + 1);
  folder->path = PathAppendName(&parent->path, StringData(&folder->name));
  folder->finalPath = PathAppendName(&parent->finalPath, StringData(&folder->name));
  folder->handleName = recorded;
  folder->handle = h;
  folder->identity = info.identity;
  folder->deletable = deletable;
  return 0;
}

}  // namespace

bool HeldFolderOnLocalFixedVolume(const NFileHandle* h) {
  IO_STATUS_BLOCK io = {};
  DeviceInformation device = {};
  NTSTATUS status = NtQueryVolumeInformationFile(reinterpret_cast<HANDLE>(h->value), &io, &device, sizeof(device),
                                                 kFsDeviceInformation);
  if (status < 0) return false;
  bool disk = device.deviceType == kDeviceDisk || device.deviceType == kDeviceDiskFileSystem ||
              device.deviceType == kDeviceVirtualDisk;
  return disk && !(device.characteristics & (kRemovableMedia | kRemoteDevice));
}

u32 HeldFolderRefuse(const NHeldFolder* folder, const char* name) {
  NString path = PathAppendName(&folder->path, name);
  NLOG_E("files", "refused %s: not the plain entry its folder shows (a link, a reparse point or another entry)",
         StringData(&path));
  StringRelease(&path);
  return kHeldFolderChanged;
}

u32 HeldFolderCheckOpened(const NHeldFolder* folder, const char* name, const NFileHandle* h, u32 kind,
                          const NFileAtEntry* listed, u32 flags, NFileAtInfo* info, NString* recorded) {
  NString own = StringNull();
  if (!recorded) recorded = &own;
  if (!FileAtQueryOpened(h, info, recorded)) return ERROR_GEN_FAILURE;
  // What the handle holds lies on its folder's volume: a reparse point that could lead elsewhere is
  // refused below, and so is anything found elsewhere than the folder says.
  info->identity.volume = folder->identity.volume;
  bool reparse = (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool plain = !reparse || ((flags & kHeldFolderPlaceholders) && IsPlaceholder(h));
  bool ok = plain && (!listed || info->identity.index == listed->index) &&
            HeldFolderRecordedHere(folder, name, recorded);
  StringRelease(&own);
  if (!ok) return HeldFolderRefuse(folder, name);
  bool isFolder = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (kind == kFileAtAnyKind || isFolder == (kind == kFileAtDirectory)) return 0;
  return kHeldFolderNotFolder;
}

u32 HeldFolderOpenChild(NHeldFolder* folder, const NHeldFolder* parent, const NFileAtEntry* listed, u32 flags) {
  if (!listed) {
    HeldFolderRelease(folder);
    return ERROR_INVALID_PARAMETER;
  }
  return OpenSubfolder(folder, parent, listed->name, listed, flags);
}

u32 HeldFolderOpenNamed(NHeldFolder* folder, const NHeldFolder* parent, const char* name, u32 flags) {
  return OpenSubfolder(folder, parent, name, nullptr, flags);
}

u32 HeldFolderOpenPath(NHeldFolder* folder, const char* path, const NHeldFolderPolicy* policy) {
  HeldFolderRelease(folder);
  u32 flags = policy ? policy->flags : 0;
  if (policy && policy->judge && !policy->judge(path, policy->user)) return kHeldFolderRefused;
  NString longForm = PathTextLongForm(path);
  NString root = StringNull(), rest = StringNull();
  bool split = PathTextSplitVolume(StringData(&longForm), &root, &rest);
  StringRelease(&longForm);
  NHeldFolder at;
  HeldFolderInit(&at);
  bool last = StringLength(&rest) == 0;
  u32 error = ERROR_INVALID_NAME;
  if (split) {
    u32 access = kFileAtList | (last && (flags & kHeldFolderDeletable) ? static_cast<u32>(kFileAtDelete) : 0u);
    error = OpenVolumeRoot(&root, access, &at);
  }
  // Each level through the one above it, checked; only the folder itself stays open.
  const char* p = StringData(&rest);
  while (error == 0 && *p) {
    const char* end = strchr(p, '\\');
    NString segment = end ? StringFromData(p, static_cast<i32>(end - p)) : StringFromCStr(p);
    p = end ? end + 1 : p + strlen(p);
    if (!*p) last = true;
    NHeldFolder next;
    HeldFolderInit(&next);
    error = HeldFolderOpenNamed(&next, &at, StringData(&segment), last ? flags : 0);
    StringRelease(&segment);
    HeldFolderRelease(&at);
    at = next;
  }
  StringRelease(&root);
  StringRelease(&rest);
  if (error == 0 && (flags & kHeldFolderLocalFixed) && !HeldFolderOnLocalFixedVolume(&at.handle)) {
    error = kHeldFolderNotLocal;
  }
  if (error != 0) {
    HeldFolderRelease(&at);
    return error;
  }
  // Entries below are named with the text the caller gave.
  StringRelease(&at.path);
  at.path = StringFromCStr(path);
  *folder = at;
  return 0;
}

u32 HeldFolderOpenOwn(NHeldFolder* folder, const char* path) {
  HeldFolderRelease(folder);
  // A drive path only: a share is no local fixed volume, and is not asked whether it is one.
  NString longForm = PathTextLongForm(path);
  bool drive = StringLength(&longForm) > 0 && strncmp(StringData(&longForm), "\\\\?\\UNC\\", 8) != 0;
  NString plain = drive ? StringFromCStr(StringData(&longForm) + 4) : StringNull();
  StringRelease(&longForm);
  const NHeldFolderPolicy own = {kHeldFolderLocalFixed, nullptr, nullptr};
  u32 error = drive ? HeldFolderOpenPath(folder, StringData(&plain), &own) : static_cast<u32>(ERROR_INVALID_NAME);
  if (error == 0) {
    // Entries below are named in the plain drive form.
    StringRelease(&folder->path);
    folder->path = StringMove(&plain);
  }
  StringRelease(&plain);
  return error;
}

u32 HeldFolderFind(NHeldFolder* folder, const char* name, NFileAtEntry* out, NString* found) {
  if (!folder || folder->handle.value == -1 || !FileAtNameValid(name)) return ERROR_INVALID_PARAMETER;
  return FileAtFind(&folder->handle, name, out, found);
}

u32 HeldFolderWalk(NHeldFolder* folder, const char* relative, NHeldFolder** parent, NString* leaf) {
  *parent = nullptr;
  StringRelease(leaf);
  if (!folder || folder->handle.value == -1 || !relative) return ERROR_INVALID_PARAMETER;
  NHeldFolder* at = folder;
  const char* p = relative;
  for (;;) {
    const char* end = p;
    while (*end && !PathTextIsSeparator(*end)) ++end;
    if (!*end) break;
    NString segment = StringFromData(p, static_cast<i32>(end - p));
    p = end + 1;
    if (!(at->below && StringEquals(&segment, &at->belowKey))) {
      HeldFolderDropBelow(at);
      NHeldFolder* next = static_cast<NHeldFolder*>(MemAlloc(sizeof(NHeldFolder)));
      if (next) HeldFolderInit(next);
      u32 error = !next ? static_cast<u32>(ERROR_NOT_ENOUGH_MEMORY)
                        : FileAtNameValid(StringData(&segment)) ? HeldFolderOpenNamed(next, at, StringData(&segment), 0)
                                                                : static_cast<u32>(ERROR_INVALID_NAME);
      if (error != 0) {
        if (next) HeldFolderRelease(next);
        MemFree(next);
        StringRelease(&segment);
        return error;
      }
      at->below = next;
      at->belowKey = StringCopy(&segment);
    }
    StringRelease(&segment);
    at = at->below;
  }
  if (!FileAtNameValid(p)) return ERROR_INVALID_NAME;
  *leaf = StringFromCStr(p);
  *parent = at;
  return 0;
}
