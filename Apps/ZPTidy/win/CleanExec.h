// The clean execution: the rules the user ticked are walked again and every file that passes the
// rule's filters is checked once more on disk and then deleted or moved into the quarantine, through a
// handle checked against the rule's folder (VerifiedFile.h).
#pragma once
#include "AppReplyError.h"
#include "NClasses/NString.h"
#include "VerifiedWalk.h"
#include "RunHistory.h"
#include "TaskProgress.h"

// "t%lld_%03d_%08x": Unix seconds, a per-process sequence number modulo 1000 and an unpredictable part
// (QuarantineRunId).
NString MakeCleanTaskId();
// id occurs in the comma-separated ids text as a whole element.
bool IsRuleSelected(const char* ids, const char* id);

CleanTaskResult CleanExecute(const char* ids, const volatile i32* cancel, NTaskProgress* progress);
// The walk's callback for one entry of a rule's folder.
bool CleanExecVisit(const NVerifiedWalkEntry* entry, void* state);
// Bridge entry points, one row each: zp.cleanExec runs as long task kind 3. The handler first asks
// ZpCleanExecCheck (false: answer the error, ENOSEL "没有勾选任何规则", translated); the task then takes
// the request's argument text, runs the clean, appends the history line and returns the reply.
bool ZpCleanExecCheck(const char* args, NAppError* error);
NString ZpCleanExecTask(const char* args, NTaskProgress* progress, const volatile i32* cancel);

extern const char kCleanHistoryTitle[];  // "清理"
extern const char kNoRuleSelected[];     // "没有勾选任何规则"
