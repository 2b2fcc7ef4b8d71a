// The shell's side of the bridge: its method table, page messages and events. The table and the dispatch
// are in NBridgeMethods.cpp, the reply records in NBridgeReplies.cpp.
#include "NBridgeMethods.h"
#include "NBridgeText.h"
#include "NShellState.h"

namespace {

void PostToShell(void* target, const char* script) { static_cast<NWebShell*>(target)->PostScript(script); }

}  // namespace

void NWebShell::RegisterMethod(const char* name, NBridgeHandler handler, void* user) {
  if (state) BridgeMethodsRegister(&state->methods, name, handler, user);
}

void NWebShell::HandleWebMessage(const char* text) {
  NShellState* s = state;
  if (s) BridgeMethodsDispatch(&s->methods, s->trusted != 0, text, this, PostToShell);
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
