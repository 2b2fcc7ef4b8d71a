// The native side of the bridge: the method registry, the request reader, reply records and events.
#include <string.h>

#include "NBridgeText.h"
#include "NClasses/NCondition.h"
#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NShellState.h"

struct NBridgeReplyRecord {
  NWebShell* shell;          // null once detached
  i32 inFlight;              // deliveries running; changed only under the list lock
  u32 deliveringThread;      // 0 when none
  u8 shellGone;
  NBridgeReplyRecord* prev;
  NBridgeReplyRecord* next;
  volatile i32 refs;
  i64 id;
  volatile i32 replied;      // 0 -> 1 once, by compare-and-swap
};

namespace {

volatile i32 g_listLock = 0;
NBridgeReplyRecord* g_liveRecords = nullptr;

void ListLock() {
  // Exchange-based, with a pause between attempts.
  while (AtomicExchange(&g_listLock, 1) == 1) CpuPause();
}
void ListUnlock() { AtomicExchange(&g_listLock, 0); }

void Deliver(NBridgeReplyRecord* record, const NString* message) {
  ListLock();
  if (record->shellGone) {
    ListUnlock();
    return;
  }
  NWebShell* shell = record->shell;
  if (shell) {
    ++record->inFlight;
    record->deliveringThread = CurrentThreadId();
  }
  ListUnlock();
  if (!shell) return;
  // The lock is not held here, so a delivery never waits on the shell's mutex while holding it.
  NString script = BridgeDeliveryScript(StringData(message));
  if (StringLength(&script) > 0) shell->PostScript(StringData(&script));
  StringRelease(&script);
  ListLock();
  if (--record->inFlight == 0) {
    record->deliveringThread = 0;
    if (record->shellGone) record->shell = nullptr;
  }
  ListUnlock();
}

bool ClaimAnswer(NBridgeReplyRecord* record) { return record && AtomicCompareExchange(&record->replied, 0, 1); }

NBridgeReplyRecord* NewRecord(NWebShell* shell, i64 id) {
  auto* record = static_cast<NBridgeReplyRecord*>(MemCalloc(1, sizeof(NBridgeReplyRecord)));
  if (!record) return nullptr;
  record->shell = shell;
  record->refs = 1;
  record->id = id;
  ListLock();
  record->next = g_liveRecords;
  if (g_liveRecords) g_liveRecords->prev = record;
  g_liveRecords = record;
  ListUnlock();
  return record;
}

void ReleaseRecord(NBridgeReplyRecord* record) {
  if (AtomicDecrement(&record->refs) != 0) return;
  if (ClaimAnswer(record)) {
    NString message = BridgeDroppedMessage(record->id);
    Deliver(record, &message);
    StringRelease(&message);
  }
  ListLock();
  if (record->prev) record->prev->next = record->next;
  else g_liveRecords = record->next;
  if (record->next) record->next->prev = record->prev;
  ListUnlock();
  MemFree(record);
}

}  // namespace

NBridgeReply::NBridgeReply(const NBridgeReply& other) : record(other.record) {
  if (record) AtomicIncrement(&record->refs);
}

NBridgeReply& NBridgeReply::operator=(const NBridgeReply& other) {
  if (this == &other) return *this;
  NBridgeReplyRecord* source = other.record;
  if (source) AtomicIncrement(&source->refs);
  Release();
  record = source;
  return *this;
}

void NBridgeReply::Result(const char* json) {
  if (!ClaimAnswer(record)) return;
  NString message;
  if (json && *json && !IsJsonValueText(json))
    message = BridgeErrorMessage(record->id, kBridgeBadReply, "handler reply is not valid JSON");
  else
    message = BridgeResultMessage(record->id, json);
  Deliver(record, &message);
  StringRelease(&message);
}

void NBridgeReply::Error(const char* code, const char* message) {
  if (!ClaimAnswer(record)) return;
  NString text = BridgeErrorMessage(record->id, code, message);
  Deliver(record, &text);
  StringRelease(&text);
}

void NBridgeReply::Release() {
  if (!record) return;
  NBridgeReplyRecord* r = record;
  record = nullptr;
  ReleaseRecord(r);
}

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
  own.record = NewRecord(this, request.id);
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
  } else if (ClaimAnswer(own.record)) {
    NString message = BridgeErrorMessage(request.id, kBridgeNoMethod, "no such method");
    Deliver(own.record, &message);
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

void NWebShell::DetachReplies() {
  u32 self = CurrentThreadId();
  for (;;) {
    bool wait = false;
    ListLock();
    for (NBridgeReplyRecord* r = g_liveRecords; r; r = r->next) {
      if (r->shell != this) continue;
      r->shellGone = 1;
      if (r->inFlight > 0) {
        if (r->deliveringThread != self) wait = true;
      } else {
        r->shell = nullptr;
      }
    }
    ListUnlock();
    if (!wait) break;
    ThreadSleepMs(1);
  }
  ListLock();
  for (NBridgeReplyRecord* r = g_liveRecords; r; r = r->next)
    if (r->shell == this) r->shell = nullptr;
  ListUnlock();
}
