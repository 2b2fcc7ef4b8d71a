/*
 * Passes progress calls on to whatever operations the runner supplied and drops a call whose
 * record or operation is null. The current text goes through a stack buffer, so a callback must
 * copy what it keeps.
 */
#include "TaskProgress.h"

#include "NClasses/NUtfConvert.h"

void ProgressBegin(NTaskProgress* p) {
  if (p && p->begin) p->begin(p->user);
}

void ProgressSetState(NTaskProgress* p, i32 state, i32 percent) {
  if (p && p->setState) p->setState(p->user, state, percent);
}

void ProgressSetCurrent(NTaskProgress* p, const char* text) {
  if (!p || !p->setCurrent) return;
  char cut[260];
  CopyUtf8Bounded(cut, sizeof(cut), text ? text : "");
  p->setCurrent(p->user, cut);
}

void ProgressAdd(NTaskProgress* p, u64 bytes, u64 files) {
  if (p && p->add) p->add(p->user, bytes, files);
}
