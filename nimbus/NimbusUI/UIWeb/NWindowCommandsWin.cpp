#include "NUpdateCheck.h"
#include "NWindowCommands.h"

namespace {

NWindowOps* g_windowOps = nullptr;

NWindowOps* OpsOf(void* user) { return user ? static_cast<NWindowOps*>(user) : g_windowOps; }

void AnswerTrue(NBridgeReply* reply) {
  reply->Result("true");
  reply->Release();
}

}  // namespace

void HandleWinDrag(const char*, NBridgeReply* reply, void* user) {
  if (NWindowOps* ops = OpsOf(user)) ops->BeginDrag(0);
  AnswerTrue(reply);
}

void HandleWinMin(const char*, NBridgeReply* reply, void* user) {
  if (NWindowOps* ops = OpsOf(user)) ops->Minimize();
  AnswerTrue(reply);
}

void HandleWinMax(const char*, NBridgeReply* reply, void* user) {
  if (NWindowOps* ops = OpsOf(user)) ops->ToggleMaximize();
  AnswerTrue(reply);
}

void HandleWinClose(const char*, NBridgeReply* reply, void* user) {
  if (NWindowOps* ops = OpsOf(user)) ops->Close();
  AnswerTrue(reply);
}

void HandleWinReady(const char*, NBridgeReply* reply, void* user) {
  if (NWindowOps* ops = OpsOf(user)) ops->Ready();
  AnswerTrue(reply);
}

void HandleWinChrome(const char*, NBridgeReply* reply, void* user) {
  NWindowOps* ops = OpsOf(user);
  reply->Result(ops && ops->HasNativeChrome() ? "{\"native\":true}" : "{\"native\":false}");
  reply->Release();
}

void HandleWinResize(const char* args, NBridgeReply* reply, void* user) {
  i32 edge = ParseEdgeName(args);
  if (edge < 0) {
    reply->Error("EBADEDGE", "unknown edge");
    reply->Release();
    return;
  }
  if (NWindowOps* ops = OpsOf(user)) ops->BeginDrag(edge);
  AnswerTrue(reply);
}

void RegisterWindowMethods(NWebShell* shell, NWindowOps* ops, i32 flags) {
  if (!shell) return;
  g_windowOps = ops;
  shell->RegisterMethod("win.drag", HandleWinDrag, ops);
  shell->RegisterMethod("win.min", HandleWinMin, ops);
  if (!(flags & kWindowMethodsNoMax)) shell->RegisterMethod("win.max", HandleWinMax, ops);
  shell->RegisterMethod("win.close", HandleWinClose, ops);
  shell->RegisterMethod("win.resize", HandleWinResize, ops);
  if (!(flags & kWindowMethodsNoReady)) shell->RegisterMethod("win.ready", HandleWinReady, ops);
  shell->RegisterMethod("win.chrome", HandleWinChrome, ops);
  shell->RegisterMethod("app.checkUpdate", HandleCheckUpdate, ops);
}
