#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "NClasses/NUtfConvert.h"
#include "RecycleBin.h"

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

bool PathPresent(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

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
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  const wchar_t* w = reinterpret_cast<const wchar_t*>(WStringData(&wide));
  if (WStringLength(&wide) == 0 || !PathPresent(w)) {
    WStringRelease(&wide);
    return kRecycleNotMoved;
  }
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DeleteWatch watch;
  bool ok = ShellDelete(w, &watch);
  bool gone = !PathPresent(w);
  // S_FALSE (already initialised) also counts one initialisation to undo.
  if (SUCCEEDED(init)) CoUninitialize();
  WStringRelease(&wide);
  if (!gone) return kRecycleNotMoved;
  return ok && watch.recycled && !watch.wouldDeletePermanently ? kRecycleMoved : kRecycleDeleted;
}

bool RecycleFile(const char* path) { return RecycleFileOutcome(path) == kRecycleMoved; }
