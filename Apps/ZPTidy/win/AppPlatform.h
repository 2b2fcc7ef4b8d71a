// The application behind the bridge handlers: the handlers reach the program only through this table of
// operations, which main fills with the Windows implementation.
#pragma once
#include "AsyncPool.h"
#include "NClasses/NString.h"
#include "NimbusUI/UIWeb/NWindowCommands.h"

class AppPlatform {
 public:
  virtual ~AppPlatform() {}
  virtual const char* EngineName() = 0;
  virtual const char* AppTitle() = 0;
  virtual void RequestQuit() = 0;
  virtual int OpenUrl(const char* url) = 0;
  virtual void DefaultScanRoot(NString* out) = 0;
  virtual i64 DefaultSpaceScanMin() = 0;
  virtual bool StartTask(i32 kind, NBridgeReply* reply, const char* args, i64 number) = 0;
  virtual int CancelTask() = 0;
  virtual void OnLanguageChanged() {}
  virtual void OnInfo(NBridgeReply* reply) {}
  virtual void RunAsync(AsyncCallFn fn, const char* args, NBridgeReply* reply) { RunAsyncInline(fn, args, reply); }
  virtual void CollectSystemProfile(NString* out, bool full, bool text) { NoSystemProfile(out); }

  // Runs fn at once on the calling thread, answers with its result and releases the reply.
  static void RunAsyncInline(AsyncCallFn fn, const char* args, NBridgeReply* reply);
  static void NoSystemProfile(NString* out);
};

class WinAppPlatform : public AppPlatform {
 public:
  const char* EngineName() override;
  const char* AppTitle() override;
  void RequestQuit() override;
  int OpenUrl(const char* url) override;
  void DefaultScanRoot(NString* out) override;
  i64 DefaultSpaceScanMin() override;
  bool StartTask(i32 kind, NBridgeReply* reply, const char* args, i64 number) override;
  int CancelTask() override;
  void OnLanguageChanged() override;
  void OnInfo(NBridgeReply* reply) override {}
  void RunAsync(AsyncCallFn fn, const char* args, NBridgeReply* reply) override;
  void CollectSystemProfile(NString* out, bool full, bool text) override;
};

// The window operations behind the win.* commands.
class AppWindowOps : public NWindowOps {
 public:
  bool BeginDrag(i32 edge) override;
  bool Minimize() override;
  bool ToggleMaximize() override;
  bool Close() override;
  bool Ready() override;
  bool HasNativeChrome() override { return false; }

  u8 maximized = 0;  // follows only ToggleMaximize
};

extern WinAppPlatform g_winAppPlatform;
extern AppWindowOps g_appWindowOps;
