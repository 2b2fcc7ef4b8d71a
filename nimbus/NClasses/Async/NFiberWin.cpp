#include <windows.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NThreadLocal.h"
#include "NFiber.h"

namespace {

const SIZE_T kCommit = 0x4000;
const u32 kMinReserve = 0x8000;

void WINAPI FiberTrampoline(void* p) {
  NFiber* self = static_cast<NFiber*>(p);
  if (self->entry) self->entry(self->argument);
  // A fiber must never return from its start routine: hand control back to whoever switched in.
  for (;;) {
    NFiber* back = self->switchedFrom;
    if (back && back->handle && back != self) {
      FiberSwitch(self, back);
    } else {
      Sleep(1000);
    }
  }
}

}  // namespace

NFiber* FiberCreate(NFiberEntry entry, void* argument, u32 stackSize) {
  NFiber* f = static_cast<NFiber*>(MemAlloc(sizeof(NFiber)));
  if (!f) return nullptr;
  memset(f, 0, sizeof(*f));
  f->entry = entry;
  f->argument = argument;
  SIZE_T reserve = stackSize > kMinReserve ? stackSize : kMinReserve;
  f->handle = CreateFiberEx(kCommit, reserve, FIBER_FLAG_FLOAT_SWITCH, FiberTrampoline, f);
  if (!f->handle) f->handle = CreateFiber(reserve, FiberTrampoline, f);
  if (!f->handle) {
    MemFree(f);
    return nullptr;
  }
  return f;
}

NFiber* FiberFromThread() {
  NFiber* f = static_cast<NFiber*>(MemAlloc(sizeof(NFiber)));
  if (!f) return nullptr;
  memset(f, 0, sizeof(*f));
  f->isThread = 1;
  if (IsThreadAFiber()) {
    f->handle = GetCurrentFiber();
  } else {
    f->handle = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (!f->handle) f->handle = ConvertThreadToFiber(nullptr);
  }
  if (!f->handle) {
    MemFree(f);
    return nullptr;
  }
  return f;
}

void FiberSwitch(NFiber* from, NFiber* to) {
  if (!from || !to || from == to) return;
  to->switchedFrom = from;
  NThreadLocal* tl = ThreadLocal();
  void* previous = tl->currentFiber;
  tl->currentFiber = to;
  // A thread record may stand for whichever fiber is running now (a task resuming another task), so
  // control must come back to that one.
  if (from->isThread) from->handle = GetCurrentFiber();
  SwitchToFiber(to->handle);
  ThreadLocal()->currentFiber = previous;
}

void FiberDestroy(NFiber* fiber) {
  if (!fiber || fiber == ThreadLocal()->currentFiber) return;
  if (!fiber->isThread && fiber->handle) DeleteFiber(fiber->handle);
  MemFree(fiber);
}
