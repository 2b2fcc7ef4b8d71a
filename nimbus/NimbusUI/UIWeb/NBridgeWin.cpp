// The native side of the bridge: the method registry, the request dispatch and events; the reply records
// are in NBridgeReplies.cpp.
#include <string.h>

#include "NBridgeReplies.h"
#include "NBridgeText.h"
#include "NClasses/NCondition.h"
#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NShellState.h"

namespace {

void PostToShell(void* target, const char* script) { static_cast<NWebShell*>(target)->PostScript(script); }

}  // namespace

void NWebShell::RegisterMethod(const char* name, NBridgeHandler handler, void* user) {
  NShellState* s = state;
  if (!s || !name || !handler) return;
  for (i32 i = 0; i < s->methodCount; ++i) {
    if (strcmp(StringData(&s->methods[i].name), name) == 0) {
      s->methods[i].handler = handler;
      s->methods[i].user = user;
      return;
    }
  }
  if (s->methodCount >= kBridgeMaxMethods) return;
  NBridgeMethod* m = &s->methods[s->methodCount++];
  m->name = StringFromCStr(name);
  m->handler = handler;
  m->user = user;
}

void NWebShell::HandleWebMessage(const char* text) {
  NShellState* s = state;
  if (!s || !s->trusted || !text) return;
  NBridgeRequest request;
  if (!ParseBridgeRequest(text, &request)) {
    BridgeRequestRelease(&request);
    return;
  }
  NBridgeReply own;
  own.record = BridgeReplyNew(this, PostToShell, request.id);
  const NBridgeMethod* method = nullptr;
  for (i32 i = 0; i < s->methodCount; ++i) {
    const NString* name = &s->methods[i].name;
    if (StringLength(name) == StringLength(&request.method) &&
        memcmp(StringData(name), StringData(&request.method), size_t(StringLength(name))) == 0) {
      method = &s->methods[i];
      break;
    }
  }
  if (method) {
    EmitBreadcrumb("bridge", StringData(&request.method), "0");
    NBridgeReply given(own);
    method->handler(StringData(&request.args), &given, method->user);
    // A handler that forgot to release is released here; the record then answers "EDROPPED" when no
    // answer was given.
    given.Release();
  } else if (BridgeReplyClaim(own.record)) {
    NString message = BridgeErrorMessage(request.id, kBridgeNoMethod, "no such method");
    BridgeReplyDeliver(own.record, &message);
    StringRelease(&message);
  }
  BridgeRequestRelease(&request);  // wipes the argument text
  own.Release();
}

void NWebShell::EmitEvent(const char* name, const char* dataJson) {
  if (!state) return;
  NString message = BridgeEventMessage(name, dataJson);
  NString script = BridgeDeliveryScript(StringData(&message));
  if (StringLength(&script) > 0) PostScript(StringData(&script));
  StringRelease(&script);
  StringRelease(&message);
}

void NWebShell::DetachReplies() { BridgeRepliesDetach(this); }
