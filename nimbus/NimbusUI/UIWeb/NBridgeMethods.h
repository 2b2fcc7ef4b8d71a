// The bridge's method table and the dispatch of one page request to it: a request names a registered
// method, whose handler gets the arguments and a reply handle; an unknown name is answered "ENOMETHOD";
// a page the shell does not trust gets neither. Replies reach the page through a delivery function, so
// this needs no OS.
#pragma once
#include "NBridgeReplies.h"
#include "NWebShell.h"

struct NBridgeMethodTable {
  NBridgeMethod methods[kBridgeMaxMethods];
  i32 count;
};

// A zeroed table is empty and ready.
void BridgeMethodsRelease(NBridgeMethodTable* table);
// A name registered again keeps its slot and gets the new handler and user. False (and logged) for a
// new name once kBridgeMaxMethods are registered, or for a null name or handler.
bool BridgeMethodsRegister(NBridgeMethodTable* table, const char* name, NBridgeHandler handler, void* user);
// Null when no method has exactly that name.
const NBridgeMethod* BridgeMethodsFind(const NBridgeMethodTable* table, const NString* name);
// Handles one message from the page. Without `trusted`, or when the text is not a request, nothing is
// called and nothing answered. Replies go to deliver(target, script).
void BridgeMethodsDispatch(const NBridgeMethodTable* table, bool trusted, const char* text, void* target,
                           NBridgeDeliverFn deliver);
