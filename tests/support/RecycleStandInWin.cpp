#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ImportPatch.h"
#include "RecycleStandIn.h"

namespace {

typedef HRESULT(WINAPI* CoCreateInstanceFn)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
typedef HRESULT(WINAPI* ParseNameFn)(PCWSTR, IBindCtx*, REFIID, void**);

CoCreateInstanceFn g_systemCreate;
ParseNameFn g_systemParse;
// Atomic because the thread that sets the function need not be the one that creates or runs the
// operation.
std::atomic<NRecycleFunction> g_function{nullptr};

std::string Utf8(const wchar_t* w) {
  // A length of -1 makes the count include the terminator: "abc" gives 4, and the last resize cuts
  // the string back to 3. A failed conversion yields an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Counts its references like any COM object: the code under test releases what it was given. (The
// interface's identifier is named, not taken with __uuidof, whose instances the program defines too.)
template <typename Interface, const IID* kIid>
class Counted : public Interface {
 public:
  // Virtual so that the delete in Release also destroys the derived class's members.
  virtual ~Counted() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Only IUnknown and the one named interface are answered; other requests get a null pointer
    // and E_NOINTERFACE.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  // Starts at one, the creator's own reference, which the creating function releases after its
  // QueryInterface.
  std::atomic<long> refs_{1};
};

// A parsed name that carries its path; nothing of the shell behind it.
class PathItem : public Counted<IShellItem, &IID_IShellItem> {
 public:
  explicit PathItem(const wchar_t* path) : path(path) {}
  std::wstring path;

  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // Gives back the path exactly as it was parsed, whichever form of name is asked for. The caller
  // owns the buffer and frees it with CoTaskMemFree, hence the COM allocator.
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN, LPWSTR* out) override {
    if (!out) return E_POINTER;
    size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, path.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF* out) override {
    if (out) *out = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int* out) override {
    if (out) *out = 1;
    return E_NOTIMPL;
  }
};

// A file operation that deletes its one item through the test's function and tells the watching sink
// what the shell would have told it for that outcome.
class FunctionOperation : public Counted<IFileOperation, &IID_IFileOperation> {
 public:
  // Holds one sink at a time; a second is refused until Unadvise. No reference is taken, so the
  // caller keeps the sink alive while it is advised.
  HRESULT STDMETHODCALLTYPE Advise(IFileOperationProgressSink* sink, DWORD* cookie) override {
    if (!sink || !cookie || sink_) return E_INVALIDARG;
    sink_ = sink;
    *cookie = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override {
    sink_ = nullptr;
    return S_OK;
  }
  // Accepted so that the caller can go on, but the flags have no effect on the outcome.
  HRESULT STDMETHODCALLTYPE SetOperationFlags(DWORD) override { return S_OK; }
  // Only records the item; nothing is deleted until PerformOperations. A second item is refused,
  // and the sink passed for the item is not used.
  HRESULT STDMETHODCALLTYPE DeleteItem(IShellItem* item, IFileOperationProgressSink*) override {
    if (!item || item_) return E_INVALIDARG;
    item_ = item;
    // This reference keeps the item valid after the caller releases its own; the destructor gives
    // it back.
    item_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PerformOperations() override {
    // Loaded once, so the check and the call use the same function even if another thread changes
    // it. If it was cleared after this object was created, the operation fails with E_UNEXPECTED.
    NRecycleFunction f = g_function.load();
    if (!item_ || !f) return E_UNEXPECTED;
    LPWSTR path = nullptr;
    if (FAILED(item_->GetDisplayName(SIGDN_FILESYSPATH, &path))) return E_FAIL;
    NRecycleOutcome outcome = f(Utf8(path).c_str());
    CoTaskMemFree(path);
    // The sink hears nothing in this case; the caller learns of the failure from the result alone.
    if (outcome == kRecycleNotMoved) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (sink_) {
      sink_->PreDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, item_);
      // The last argument is the item's new place in the Recycle Bin. Null with S_OK therefore
      // means deleted without reaching it, which is how the sink tells kRecycleDeleted from
      // kRecycleMoved.
      sink_->PostDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, item_, S_OK,
                            outcome == kRecycleMoved ? item_ : nullptr);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted(BOOL* aborted) override {
    if (!aborted) return E_POINTER;
    *aborted = FALSE;
    return S_OK;
  }

  // Nothing else is asked of it.
  HRESULT STDMETHODCALLTYPE SetProgressMessage(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressDialog(IOperationsProgressDialog*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProperties(IPropertyChangeArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameItem(IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameItems(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewItem(IShellItem*, DWORD, LPCWSTR, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }

  ~FunctionOperation() override {
    if (item_) item_->Release();
  }

 private:
  IFileOperationProgressSink* sink_ = nullptr;
  IShellItem* item_ = nullptr;
};

// Only the file operation class is replaced, and only while a function is set, so other COM
// objects are still created by the system.
HRESULT WINAPI StandInCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* out) {
  if (!g_function.load() || !IsEqualCLSID(clsid, CLSID_FileOperation)) {
    return g_systemCreate(clsid, outer, context, riid, out);
  }
  FunctionOperation* operation = new FunctionOperation();
  HRESULT hr = operation->QueryInterface(riid, out);
  // On success the count goes from 1 to 2 and back to 1, leaving the caller the sole owner. If the
  // interface was refused, it drops to 0 and the object is destroyed.
  operation->Release();
  return hr;
}

// The path is not looked up, so a file that does not exist still yields an item. While a function
// is set this applies to each parse through the patched import, not just those for a delete.
HRESULT WINAPI StandInParseName(PCWSTR path, IBindCtx* context, REFIID riid, void** out) {
  if (!g_function.load()) return g_systemParse(path, context, riid, out);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!path) return E_INVALIDARG;
  PathItem* item = new PathItem(path);
  HRESULT hr = item->QueryInterface(riid, out);
  item->Release();
  return hr;
}

}  // namespace

// The imports are patched on the first call, even one with null, and stay patched; later calls
// only swap the function.
void SetRecycleFunction(NRecycleFunction function) {
  g_function.store(function);
  static std::once_flag once;
  std::call_once(once, [] {
    g_systemCreate = reinterpret_cast<CoCreateInstanceFn>(
        PatchImport("ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(StandInCoCreateInstance)));
    g_systemParse = reinterpret_cast<ParseNameFn>(PatchImport(
        "shell32.dll", "SHCreateItemFromParsingName", reinterpret_cast<void*>(StandInParseName)));
  });
  // Going on would hand the test's items to the shell.
  if (!g_systemCreate || !g_systemParse) {
    fprintf(stderr, "the Recycle Bin stand-in could not be installed\n");
    abort();
  }
}
