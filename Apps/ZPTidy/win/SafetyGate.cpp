#include "SafetyGate.h"

#include <string.h>

#include "AppText.h"
#include "EnvExpand.h"
#include "GatePath.h"
#include "LongPathName.h"
#include "NClasses/NMemory.h"
#include "PathCompare.h"
#include "SelfTestSandbox.h"
#include "SystemFolders.h"
#include "VerifiedFile.h"

const char kGateEmptyPath[] = "空路径";
const char kGateUnexpanded[] = "变量未展开";
const char kGateDotDot[] = "路径含 ..";
const char kGateVolumeRootLike[] = "疑似卷根";
const char kGateProtectedRoot[] = "目标是受保护的根目录本身";
const char kGateVolumeRoot[] = "卷根";
const char kGateNotDrivePath[] = "非绝对盘符路径";
const char kGateSystemUserRoot[] = "目标是受保护的系统或用户根目录";
const char kGateInsideSystem[] = "目标位于受保护的系统目录内";
const char kGatePathTooLong[] = "路径过长";
const char kGateUnjudged[] = "无法判断目标是否受保护";
const char kGateOtherProfile[] = "目标位于其他用户的配置文件夹内";
const char kTrashProgramFolder[] = "位于系统或已安装程序目录内, 请使用正规卸载流程";
const char kTrashUserTopFolder[] = "不能将用户顶级目录本身移入回收站";

namespace {
const char* const kProtectedRoots[] = {
    "%SystemRoot%", "%windir%",       "%ProgramFiles%", "%ProgramFiles(x86)%", "%ProgramData%",
    "%USERPROFILE%", "%LOCALAPPDATA%", "%APPDATA%",      "%SystemDrive%",
};
const char* const kSystemUserRoots[] = {"%SystemRoot%", "%ProgramFiles%", "%ProgramFiles(x86)%", "%USERPROFILE%"};
const char* const kSystemFolders[] = {
    "%SystemRoot%\\System32",
    "%SystemRoot%\\SysWOW64",
    "%SystemRoot%\\WinSxS",
    "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
};
// Nothing at or below these goes to the Recycle Bin. The system's own data under ProgramData\Microsoft
// (machine keys, Defender, the all-users Start menu) is as much a part of the system as its program folders.
const char* const kTrashProgramFolders[] = {
    "%SystemRoot%", "%ProgramFiles%", "%ProgramFiles(x86)%", "%ProgramData%\\Microsoft",
};
// These folders themselves never go to the Recycle Bin; what lies inside them may. The profiles folder
// (the profile's parent) and AppData hold every other top-level folder of the list.
const char* const kTrashUserTopFolders[] = {
    "%USERPROFILE%\\Downloads", "%USERPROFILE%\\Documents", "%USERPROFILE%\\Desktop",
    "%APPDATA%",                "%LOCALAPPDATA%",           "%ProgramData%",
    "%USERPROFILE%\\..",        "%USERPROFILE%\\AppData",
};

template <size_t N>
constexpr i32 Count(const char* const (&)[N]) {
  return static_cast<i32>(N);
}

bool Refuse(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// The forms a table row stands for: its expansion from the environment and from the system's own
// folders, each in the gate's text form and as it resolves on disk (links, short names and another
// drive mapped to the same folder give the form the target is compared in). Empty forms are dropped.
struct RowForms {
  NString form[4];
  i32 count;
};

void AddForm(RowForms* forms, NString* text) {
  if (StringLength(text) == 0) {
    StringRelease(text);
    return;
  }
  NString canonical = GateCanonicalPath(StringData(text));
  StringRelease(text);
  for (i32 i = 0; i < forms->count; ++i) {
    if (PathEqualsNoCaseSep(StringData(&forms->form[i]), StringData(&canonical))) {
      StringRelease(&canonical);
      return;
    }
  }
  if (forms->count < 4) forms->form[forms->count++] = canonical;
  else StringRelease(&canonical);
}

// "%VAR%rest" with VAR taken from the system; empty when the system has no such folder.
NString SystemExpansion(const char* row) {
  const char* end = row[0] == '%' ? strchr(row + 1, '%') : nullptr;
  if (!end) return StringNull();
  NString name = StringFromData(row + 1, static_cast<i32>(end - row - 1));
  NString folder = SystemFolderOf(StringData(&name));
  StringRelease(&name);
  if (StringLength(&folder) == 0) return folder;
  StringAppendCStr(&folder, end + 1);
  return folder;
}

void LoadRowFormsNow(const char* row, RowForms* forms) {
  forms->count = 0;
  NString env = ExpandEnvUtf8(row);
  NString system = SystemExpansion(row);
  AddForm(forms, &env);
  AddForm(forms, &system);
  i32 textForms = forms->count;
  for (i32 i = 0; i < textForms; ++i) {
    NString resolved = GateResolvedPath(StringData(&forms->form[i]));
    AddForm(forms, &resolved);
  }
}

void ReleaseRowForms(RowForms* forms) {
  for (i32 i = 0; i < forms->count; ++i) StringRelease(&forms->form[i]);
  forms->count = 0;
}

// What a row's folder is on disk: the identities its forms lead to (a drive letter mapped to the folder
// gives a root form whose text says nothing, and the identity is the same).
struct RowIds {
  NFileIdentity id[4];
  i32 count;
};

void LoadRowIds(const RowForms* forms, RowIds* ids) {
  ids->count = 0;
  for (i32 i = 0; i < forms->count; ++i) {
    NFileIdentity id;
    if (!GatePathIdentity(StringData(&forms->form[i]), &id)) continue;
    bool known = false;
    for (i32 k = 0; k < ids->count && !known; ++k) known = FileIdentityEquals(&ids->id[k], &id);
    if (!known) ids->id[ids->count++] = id;
  }
}

// The other users' profile folders (each with what lies inside it) and the folder holding the profiles
// (itself only): their text forms and what they are on disk.
struct ProfileRow {
  NString form[2];
  i32 forms;
  NFileIdentity id;
  bool hasId;
  bool inside;
};
struct ProfileRows {
  ProfileRow* row;
  i32 count;
  bool failed;  // the rows could not be had: nothing can be judged against them
};

void AddProfileRow(ProfileRows* rows, const NString* folder, bool inside) {
  if (StringLength(folder) == 0) return;
  ProfileRow* r = &rows->row[rows->count++];
  r->inside = inside;
  r->form[0] = GateCanonicalPath(StringData(folder));
  r->forms = 1;
  NString resolved = GateResolvedPath(StringData(&r->form[0]));
  if (StringLength(&resolved) > 0 && !PathEqualsNoCaseSep(StringData(&resolved), StringData(&r->form[0]))) {
    r->form[r->forms++] = resolved;
  } else {
    StringRelease(&resolved);
  }
  r->hasId = GatePathIdentity(StringData(&r->form[0]), &r->id);
}

void LoadProfileRows(ProfileRows* rows) {
  NOtherProfiles profiles;
  OtherProfilesLoad(&profiles);
  rows->count = 0;
  rows->row = static_cast<ProfileRow*>(MemCalloc(profiles.count + 1, sizeof(ProfileRow)));
  rows->failed = profiles.failed || !rows->row;
  if (rows->row) {
    for (i32 i = 0; i < profiles.count; ++i) AddProfileRow(rows, &profiles.profile[i], true);
    AddProfileRow(rows, &profiles.profilesFolder, false);
  }
  OtherProfilesRelease(&profiles);
}

void ReleaseProfileRows(ProfileRows* rows) {
  for (i32 i = 0; i < rows->count; ++i) {
    for (i32 k = 0; k < rows->row[i].forms; ++k) StringRelease(&rows->row[i].form[k]);
  }
  MemFree(rows->row);
  rows->row = nullptr;
  rows->count = 0;
}

// A batch keeps every row it was asked for, so that many checks in a row ask the system once.
struct BatchRow {
  const char* row;
  RowForms forms;
  RowIds ids;
};
struct GateBatchRows {
  BatchRow rows[32];
  i32 count;
  ProfileRows profiles;
  bool profilesLoaded;
};
thread_local GateBatchRows* tBatch = nullptr;

const BatchRow* BatchLookUp(const char* row) {
  if (!tBatch) return nullptr;
  for (i32 i = 0; i < tBatch->count; ++i)
    if (tBatch->rows[i].row == row) return &tBatch->rows[i];
  if (tBatch->count == 32) return nullptr;
  BatchRow* r = &tBatch->rows[tBatch->count++];
  r->row = row;
  LoadRowFormsNow(row, &r->forms);
  LoadRowIds(&r->forms, &r->ids);
  return r;
}

void CopyForms(const RowForms* from, RowForms* to) {
  to->count = from->count;
  for (i32 i = 0; i < from->count; ++i) to->form[i] = StringCopy(&from->form[i]);
}

void LoadRowForms(const char* row, RowForms* forms) {
  const BatchRow* cached = BatchLookUp(row);
  if (cached) {
    CopyForms(&cached->forms, forms);
  } else {
    LoadRowFormsNow(row, forms);
  }
}

void LoadRowIdentities(const char* row, RowIds* ids) {
  const BatchRow* cached = BatchLookUp(row);
  if (cached) {
    *ids = cached->ids;
    return;
  }
  RowForms forms;
  LoadRowFormsNow(row, &forms);
  LoadRowIds(&forms, ids);
  ReleaseRowForms(&forms);
}

// Path and every existing folder above it up to its root, the path's own first, each held open while
// the check compares it (GatePath.h: the volume is asked only of an index that matches a row's).
struct ChainIds {
  NGatePathOpened* level;
  i32 count;
  bool selfKnown;
};

// False when the records could not be had: the path cannot be judged by what its folders are.
bool LoadChain(const char* canonicalPath, ChainIds* chain) {
  chain->count = 0;
  chain->selfKnown = false;
  i32 levels = 1;
  for (const char* p = canonicalPath; *p; ++p) levels += *p == '\\';
  chain->level = static_cast<NGatePathOpened*>(MemAlloc(sizeof(NGatePathOpened) * static_cast<u64>(levels)));
  if (!chain->level) return false;
  NString head = StringFromCStr(canonicalPath);
  for (bool first = true;; first = false) {
    NGatePathOpened opened;
    if (chain->count < levels && GatePathOpen(StringData(&head), &opened)) {
      if (first) chain->selfKnown = true;
      chain->level[chain->count++] = opened;
    }
    i32 cut = StringFindLastChar(&head, '\\');
    if (StringLength(&head) <= 3 || cut < 2) break;
    // A drive root keeps its separator; a UNC path stops at its share.
    bool unc = StringData(&head)[0] == '\\';
    if (unc && StringFindFrom(&head, "\\", 2) == cut) break;
    NString up = StringLeft(&head, cut == 2 ? 3 : cut);
    StringRelease(&head);
    head = up;
  }
  StringRelease(&head);
  return true;
}

void ReleaseChain(ChainIds* chain) {
  for (i32 i = 0; i < chain->count; ++i) GatePathOpenedClose(&chain->level[i]);
  MemFree(chain->level);
  chain->level = nullptr;
  chain->count = 0;
}

bool AnyOf(const RowIds* row, NGatePathOpened* level) {
  for (i32 i = 0; i < row->count; ++i)
    if (GatePathOpenedIs(level, &row->id[i])) return true;
  return false;
}

// The path is the row's folder itself (self) or lies inside it (self or any folder above it).
bool ChainHits(ChainIds* chain, const char* row, bool inside) {
  if (chain->count == 0) return false;
  RowIds ids;
  LoadRowIdentities(row, &ids);
  if (!inside) return chain->selfKnown && AnyOf(&ids, &chain->level[0]);
  for (i32 i = 0; i < chain->count; ++i)
    if (AnyOf(&ids, &chain->level[i])) return true;
  return false;
}

// The gate's rows compared by what the folders are rather than how they are spelled: the path itself
// against the protected roots, the path and every folder above it against the protected system folders.
// The profile rows for one check: the batch's, or loaded into own for it.
const ProfileRows* UseProfileRows(ProfileRows* own) {
  if (tBatch) {
    if (!tBatch->profilesLoaded) LoadProfileRows(&tBatch->profiles);
    tBatch->profilesLoaded = true;
    return &tBatch->profiles;
  }
  LoadProfileRows(own);
  return own;
}

// The path (its chain) is inside another user's profile, or is the folder holding the profiles.
bool ChainInOtherProfile(ChainIds* chain, const ProfileRows* rows) {
  for (i32 r = 0; r < rows->count; ++r) {
    const ProfileRow& row = rows->row[r];
    if (!row.hasId) continue;
    if (!row.inside) {
      if (chain->selfKnown && chain->count > 0 && GatePathOpenedIs(&chain->level[0], &row.id)) return true;
      continue;
    }
    for (i32 i = 0; i < chain->count; ++i)
      if (GatePathOpenedIs(&chain->level[i], &row.id)) return true;
  }
  return false;
}

bool CheckIdentities(const char* canonicalPath, const ProfileRows* profiles, const char** why) {
  ChainIds chain;
  const char* reason = LoadChain(canonicalPath, &chain) && !profiles->failed ? nullptr : kGateUnjudged;
  for (const char* row : kProtectedRoots)
    if (!reason && ChainHits(&chain, row, false)) reason = kGateProtectedRoot;
  for (const char* row : kSystemUserRoots)
    if (!reason && ChainHits(&chain, row, false)) reason = kGateSystemUserRoot;
  for (const char* row : kSystemFolders)
    if (!reason && ChainHits(&chain, row, true)) reason = kGateInsideSystem;
  if (!reason && ChainInOtherProfile(&chain, profiles)) reason = kGateOtherProfile;
  ReleaseChain(&chain);
  return reason ? Refuse(why, reason) : true;
}

// The Recycle Bin rules by identity (true = refused). A drive letter mapped onto a folder gives a chain
// that ends at the letter's root, and nothing tells what lies above it (Wine names the folder through the
// letter everywhere), so a letter on a system folder inside the Windows folder is known to be inside the
// Windows folder by that folder's row.
bool TrashIdentitiesRefuse(const char* canonicalPath, const char** why) {
  ChainIds chain;
  const char* reason = LoadChain(canonicalPath, &chain) ? nullptr : kGateUnjudged;
  for (const char* row : kTrashProgramFolders)
    if (!reason && ChainHits(&chain, row, true)) reason = kTrashProgramFolder;
  for (const char* row : kSystemFolders) {
    bool inWindows = strncmp(row, "%SystemRoot%\\", 13) == 0;
    if (!reason && inWindows && ChainHits(&chain, row, true)) reason = kTrashProgramFolder;
  }
  for (const char* row : kTrashUserTopFolders)
    if (!reason && ChainHits(&chain, row, false)) reason = kTrashUserTopFolder;
  ReleaseChain(&chain);
  if (reason && why) *why = AppTranslate(reason);
  return reason != nullptr;
}

// path lies at or below folder under folding, with a separator (or nothing) after it.
bool BeginsWithFolder(const char* path, const NString* folder) {
  i32 n = StringLength(folder);
  if (n == 0 || static_cast<i32>(strlen(path)) < n) return false;
  if (!PathPrefixEqualsNoCase(path, StringData(folder), n)) return false;
  return path[n] == 0 || PathTextIsSeparator(path[n]);
}

bool InOtherProfileText(const char* form, const ProfileRows* rows) {
  for (i32 r = 0; r < rows->count; ++r) {
    const ProfileRow& row = rows->row[r];
    for (i32 k = 0; k < row.forms; ++k) {
      const NString* folder = &row.form[k];
      if (row.inside ? BeginsWithFolder(form, folder) : PathEqualsNoCase(StringData(folder), form)) return true;
    }
  }
  return false;
}

// Steps of the gate that apply to any one form of the path.
bool CheckForm(const char* form, const ProfileRows* profiles, const char** why) {
  if (PathCutLength(form) <= 3) return Refuse(why, kGateVolumeRootLike);
  for (const char* row : kProtectedRoots) {
    RowForms forms;
    LoadRowForms(row, &forms);
    bool hit = false;
    for (i32 i = 0; i < forms.count && !hit; ++i) hit = PathEqualsNoCase(StringData(&forms.form[i]), form);
    ReleaseRowForms(&forms);
    if (hit) return Refuse(why, kGateProtectedRoot);
  }
  if (!CheckProtectedPath(form, why)) return false;
  return InOtherProfileText(form, profiles) ? Refuse(why, kGateOtherProfile) : true;
}

// The Recycle Bin rules on one form of the path (true = refused).
bool TrashRulesRefuse(const char* form, const char** why) {
  for (const char* row : kTrashProgramFolders) {
    RowForms forms;
    LoadRowForms(row, &forms);
    bool hit = false;
    for (i32 i = 0; i < forms.count && !hit; ++i) hit = BeginsWithFolder(form, &forms.form[i]);
    ReleaseRowForms(&forms);
    if (hit) {
      if (why) *why = AppTranslate(kTrashProgramFolder);
      return true;
    }
  }
  for (const char* row : kTrashUserTopFolders) {
    RowForms forms;
    LoadRowForms(row, &forms);
    bool hit = false;
    for (i32 i = 0; i < forms.count && !hit; ++i) hit = PathEqualsNoCaseSep(StringData(&forms.form[i]), form);
    ReleaseRowForms(&forms);
    if (hit) {
      if (why) *why = AppTranslate(kTrashUserTopFolder);
      return true;
    }
  }
  return false;
}

// Inside the self-test's sandbox everything may be recycled: the self-test exercises the move there.
bool InsideSandbox(const char* path) {
  NString sandbox = SelfTestDataDir();
  if (StringLength(&sandbox) == 0) return false;
  NString longSandbox = NormalizeLongPath(&sandbox);
  NString raw = StringFromCStr(path);
  NString longPath = NormalizeLongPath(&raw);
  i32 n = PathTextTrimmedLength(StringData(&longSandbox));
  bool inside = false;
  if (n > 3 && StringLength(&longPath) >= n &&
      PathPrefixEqualsNoCase(StringData(&longPath), StringData(&longSandbox), n)) {
    char next = StringData(&longPath)[n];
    inside = next == 0 || PathTextIsSeparator(next);
  }
  StringRelease(&sandbox);
  StringRelease(&longSandbox);
  StringRelease(&raw);
  StringRelease(&longPath);
  return inside;
}

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool CheckProtectedPath(const char* path, const char** why) {
  if (!path) return Refuse(why, kGateNotDrivePath);
  i32 n = static_cast<i32>(strlen(path));
  if (n == 3 && path[1] == ':' && PathTextIsSeparator(path[2])) return Refuse(why, kGateVolumeRoot);
  if (n < 4 || !IsAsciiLetter(path[0]) || path[1] != ':' || !PathTextIsSeparator(path[2])) {
    return Refuse(why, kGateNotDrivePath);
  }
  NString t = StringNull();
  PathTextTrim(path, &t);
  bool refused = false;
  for (const char* row : kSystemUserRoots) {
    RowForms forms;
    LoadRowForms(row, &forms);
    for (i32 i = 0; i < forms.count && !refused; ++i) {
      NString trimmed = StringNull();
      PathTextTrim(StringData(&forms.form[i]), &trimmed);
      refused = StringLength(&trimmed) > 0 && StringLength(&trimmed) == StringLength(&t) &&
                PathPrefixEqualsNoCase(StringData(&trimmed), StringData(&t), StringLength(&t));
      StringRelease(&trimmed);
    }
    ReleaseRowForms(&forms);
    if (refused) {
      Refuse(why, kGateSystemUserRoot);
      break;
    }
  }
  for (i32 i = 0; !refused && i < Count(kSystemFolders); ++i) {
    RowForms forms;
    LoadRowForms(kSystemFolders[i], &forms);
    for (i32 k = 0; k < forms.count && !refused; ++k) {
      NString trimmed = StringNull();
      PathTextTrim(StringData(&forms.form[k]), &trimmed);
      refused = BeginsWithFolder(StringData(&t), &trimmed);
      StringRelease(&trimmed);
    }
    ReleaseRowForms(&forms);
    if (refused) Refuse(why, kGateInsideSystem);
  }
  StringRelease(&t);
  return !refused;
}

bool CheckCleanTarget(const char* path, const char** why) {
  if (!path || !*path) return Refuse(why, kGateEmptyPath);
  // The system cuts longer paths down to another path: such a text names nothing that can be judged.
  i64 units = PathTextUtf16Units(path);
  if (units < 0) return Refuse(why, kGateNotDrivePath);
  if (units >= kPathTextMaxUnits) return Refuse(why, kGatePathTooLong);
  if (strchr(path, '%')) return Refuse(why, kGateUnexpanded);
  if (strstr(path, "..")) return Refuse(why, kGateDotDot);
  if (PathCutLength(path) <= 3) return Refuse(why, kGateVolumeRootLike);
  for (const char* row : kProtectedRoots) {
    NString root = ExpandEnvUtf8(row);
    bool hit = StringLength(&root) > 0 && PathEqualsNoCase(StringData(&root), path);
    StringRelease(&root);
    if (hit) return Refuse(why, kGateProtectedRoot);
  }
  // The text as written comes first, so that a path refused for what it says keeps that reason; a path
  // that is not a plain drive path (a device prefix included) stays refused whatever it stands for.
  if (!CheckProtectedPath(path, why)) return false;
  // Then the forms the system reads: the text as it will be normalised, and what it leads to on disk.
  ProfileRows owned = {};
  const ProfileRows* profiles = UseProfileRows(&owned);
  NString canonical = GateCanonicalPath(path);
  bool allowed = CheckForm(StringData(&canonical), profiles, why);
  if (allowed) {
    NString resolved = GateResolvedPath(StringData(&canonical));
    if (StringLength(&resolved) > 0 && !PathEqualsNoCaseSep(StringData(&resolved), StringData(&canonical))) {
      allowed = CheckForm(StringData(&resolved), profiles, why);
    }
    StringRelease(&resolved);
  }
  if (allowed) allowed = CheckIdentities(StringData(&canonical), profiles, why);
  StringRelease(&canonical);
  ReleaseProfileRows(&owned);
  return allowed;
}

bool CheckTrashTarget(const char* path, const char** why) {
  if (!path) return false;
  // A text the system would cut down names something else, and the platform calls below must never see
  // one: it is refused before any of them.
  i64 units = PathTextUtf16Units(path);
  if (units < 0 || units >= kPathTextMaxUnits) {
    if (why) *why = AppTranslate(units < 0 ? kGateNotDrivePath : kGatePathTooLong);
    return true;
  }
  if (InsideSandbox(path)) return false;
  if (TrashRulesRefuse(path, why)) return true;
  NString canonical = GateCanonicalPath(path);
  bool refused = TrashRulesRefuse(StringData(&canonical), why);
  if (!refused) {
    NString resolved = GateResolvedPath(StringData(&canonical));
    if (StringLength(&resolved) > 0) refused = TrashRulesRefuse(StringData(&resolved), why);
    StringRelease(&resolved);
  }
  if (!refused) refused = TrashIdentitiesRefuse(StringData(&canonical), why);
  StringRelease(&canonical);
  return refused;
}

void GateBatchBegin(NGateBatch* batch) {
  KnownFolderBatchBegin(&batch->folders);
  batch->rows = MemCalloc(1, sizeof(GateBatchRows));
  batch->previous = tBatch;
  if (batch->rows) tBatch = static_cast<GateBatchRows*>(batch->rows);
}

void GateBatchEnd(NGateBatch* batch) {
  GateBatchRows* rows = static_cast<GateBatchRows*>(batch->rows);
  if (rows) {
    for (i32 i = 0; i < rows->count; ++i) ReleaseRowForms(&rows->rows[i].forms);
    ReleaseProfileRows(&rows->profiles);
    if (tBatch == rows) tBatch = static_cast<GateBatchRows*>(batch->previous);
  }
  MemFree(rows);
  batch->rows = nullptr;
  KnownFolderBatchEnd(&batch->folders);
}
