// The win.* handlers: what each asks of the window and how it answers. Registration, which also puts the
// update check on the bridge, is in NWindowCommandsWin.cpp.
#include "NWindowCommands.h"

namespace {

NWindowOps* g_windowOps = nullptr;  // for handlers registered without their ops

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

void SetDefaultWindowOps(NWindowOps* ops) { g_windowOps = ops; }
