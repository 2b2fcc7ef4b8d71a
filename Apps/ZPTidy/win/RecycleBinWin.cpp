#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "NClasses/NHeldFolder.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "RecycleBin.h"
#include "VerifiedFile.h"

namespace {
// Watches the delete: the shell says before each item whether it will be recycled, and after it whether
// the item arrived in the Recycle Bin.
class DeleteWatch : public IFileOperationProgressSink {
 public:
  bool wouldDeletePermanently = false;
  bool recycled = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileOperationProgressSink)) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack for the whole operation.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    // Without that flag the shell would destroy the item: refuse, so that it stays where it is.
    wouldDeletePermanently = true;
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem* inRecycleBin) override {
    if (SUCCEEDED(result) && inRecycleBin) recycled = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI | FOFX_EARLYFAILURE
const DWORD kRecycleFlags = 0x100454;

// The item as it was checked. The shell names its items by path and acts by path, so every folder from
// the item's volume root down to its own is held open (VerifiedFile.h): each one reached through its
// parent's handle, no link or junction anywhere on the way, and none of them renamed or swapped for a
// link while the shell works. The shell is given the item's place as the held folder says it is.
struct HeldItem {
  NHeldFolder volume;
  NHeldFolder* folder;  // the item's folder, in volume's chain
  NString name;             // the item's name as its folder's listing spells it
  u64 index;                // and which entry that was
};

void HeldItemInit(HeldItem* item) {
  HeldFolderInit(&item->volume);
  item->folder = nullptr;
  item->name = StringNull();
  item->index = 0;
}

void HeldItemRelease(HeldItem* item) {
  HeldFolderRelease(&item->volume);
  item->folder = nullptr;
  StringRelease(&item->name);
}

bool HoldItem(const char* path, HeldItem* item) {
  bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
               (path[2] == '\\' || path[2] == '/');
  if (!drive) return false;
  char root[4] = {path[0], ':', '\\', 0};
  NFileAtEntry listed;
  if (VerifiedFolderOpenPath(&item->volume, root) != kFileActOk ||
      VerifiedReach(&item->volume, path, &item->folder, &listed, &item->name) != kFileActOk) {
    return false;
  }
  item->index = listed.index;
  return true;
}

// What went is what was checked: the held folder is still the one that was checked (the same folder,
// where it was), and its listing no longer shows that entry under the item's name. A shell turned
// elsewhere leaves the item listed.
bool HeldItemWent(HeldItem* item) {
  NHeldFolder* folder = item->folder;
  NFileAtInfo info;
  NString recorded = StringNull();
  bool same = FileAtQueryOpened(&folder->handle, &info, &recorded) && info.identity.index == folder->identity.index &&
              PathEqualsNoCaseSep(StringData(&recorded), StringData(&folder->handleName));
  StringRelease(&recorded);
  if (!same) return false;
  NFileAtEntry entry;
  NString found = StringNull();
  NFileActResult listed = VerifiedFind(folder, StringData(&item->name), &entry, &found);
  StringRelease(&found);
  return listed == kFileActGone || (listed == kFileActOk && entry.index != item->index);
}

// Runs the shell delete; true when every step succeeded and nothing was aborted.
bool ShellDelete(const wchar_t* path, DeleteWatch* watch) {
  IFileOperation* operation = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                              reinterpret_cast<void**>(&operation)))) {
    return false;
  }
  bool ok = false;
  IShellItem* item = nullptr;
  DWORD cookie = 0;
  bool advised = false;
  if (SUCCEEDED(operation->SetOperationFlags(kRecycleFlags)) &&
      SUCCEEDED(SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)))) {
    advised = SUCCEEDED(operation->Advise(watch, &cookie));
    BOOL aborted = TRUE;
    ok = advised && SUCCEEDED(operation->DeleteItem(item, nullptr)) && SUCCEEDED(operation->PerformOperations()) &&
         SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && !aborted;
  }
  if (advised) operation->Unadvise(cookie);
  if (item) item->Release();
  operation->Release();
  return ok;
}
}  // namespace

const char kTrashMoveFailed[] = "移入回收站失败 (可能被占用、无权限或所在磁盘未启用回收站)";
const char kTrashDeletedInstead[] = "未能移入回收站, 已被永久删除";
const char kTrashSummary[] = "移入系统回收站";

NRecycleOutcome RecycleFileOutcome(const char* path) {
  if (!path || !*path) return kRecycleNotMoved;
  HeldItem item;
  HeldItemInit(&item);
  if (!HoldItem(path, &item)) {
    HeldItemRelease(&item);
    return kRecycleNotMoved;
  }
  NString place = PathAppendName(&item.folder->finalPath, StringData(&item.name));
  NWString wide = Utf8ToWide(&place);
  StringRelease(&place);
  bool ok = false;
  if (WStringLength(&wide) > 0) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DeleteWatch watch;
    ok = ShellDelete(reinterpret_cast<const wchar_t*>(WStringData(&wide)), &watch) && watch.recycled &&
         !watch.wouldDeletePermanently;
    // S_FALSE (already initialised) also counts one initialisation to undo.
    if (SUCCEEDED(init)) CoUninitialize();
  }
  WStringRelease(&wide);
  bool gone = HeldItemWent(&item);
  HeldItemRelease(&item);
  if (!gone) return kRecycleNotMoved;
  return ok ? kRecycleMoved : kRecycleDeleted;
}

bool RecycleFile(const char* path) { return RecycleFileOutcome(path) == kRecycleMoved; }
