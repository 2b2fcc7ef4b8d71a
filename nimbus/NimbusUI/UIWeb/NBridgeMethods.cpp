/*
 * Keeps a fixed-size table of named handlers and turns one page message into at most one handler
 * call. Dispatch parses the text, opens a reply record under the request's id, looks the name up,
 * and then either calls the handler or answers that the method is unknown. Dispatch holds its own
 * reference to the record throughout, so the record outlives the handler call.
 */
#include "NBridgeMethods.h"

#include <string.h>

#include "NBridgeText.h"
#include "NClasses/NLog.h"

void BridgeMethodsRelease(NBridgeMethodTable* table) {
  for (i32 i = 0; i < table->count; ++i) StringRelease(&table->methods[i].name);
  table->count = 0;
}

bool BridgeMethodsRegister(NBridgeMethodTable* table, const char* name, NBridgeHandler handler, void* user) {
  if (!table || !name || !handler) return false;
  for (i32 i = 0; i < table->count; ++i) {
    if (strcmp(StringData(&table->methods[i].name), name) == 0) {
      table->methods[i].handler = handler;
      table->methods[i].user = user;
      return true;
    }
  }
  // Checked after the search, so a full table still takes a new handler for a name it already
  // holds.
  if (table->count >= kBridgeMaxMethods) {
    NLOG_W("bridge", "method not registered: the table already holds %d methods", kBridgeMaxMethods);
    return false;
  }
  NBridgeMethod* m = &table->methods[table->count++];
  m->name = StringFromCStr(name);
  m->handler = handler;
  m->user = user;
  return true;
}

const NBridgeMethod* BridgeMethodsFind(const NBridgeMethodTable* table, const NString* name) {
  // By length and bytes: a name from the page may hold a NUL that must not match a shorter method.
  for (i32 i = 0; i < table->count; ++i) {
    const NString* own = &table->methods[i].name;
    if (StringLength(own) == StringLength(name) &&
        memcmp(StringData(own), StringData(name), size_t(StringLength(own))) == 0)
      return &table->methods[i];
  }
  return nullptr;
}

void BridgeMethodsDispatch(const NBridgeMethodTable* table, bool trusted, const char* text, void* target,
                           NBridgeDeliverFn deliver) {
  if (!table || !trusted || !text) return;
  NBridgeRequest request;
  if (!ParseBridgeRequest(text, &request)) {
    // The parser sets method and args before its first return, so a refused request can be
    // released too.
    BridgeRequestRelease(&request);
    return;
  }
  NBridgeReply own;
  own.record = BridgeReplyNew(target, deliver, request.id);
  const NBridgeMethod* method = BridgeMethodsFind(table, &request.method);
  if (method) {
    EmitBreadcrumb("bridge", StringData(&request.method), nullptr);
    // The count goes from 1 to 2 here. A handler that keeps a further copy can answer after
    // dispatch has returned.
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
  // Without a copy kept by the handler this is the last reference, and an unanswered record sends
  // its dropped message here.
  own.Release();
}
