/*
 * Runs a table of self-test steps and turns each finished one into a report line. A step with a
 * backend yields a JSON text, which is parsed once and handed to the step's check both as a tree
 * and as raw text: the tree serves for array lengths, the text for single members and the byte
 * count. Plain steps look at the shared context only. A check leaves its ok detail or its failure
 * text in the same string, and the runner wraps that into the line.
 */
#include "SelfTest.h"

#include <string.h>

#include "AppText.h"
#include "JsonArgs.h"

namespace {

// The type is tested on whatever the lookup gave, so a member that is not an array also fails with
// this text.
const NJsonValue* ArrayMember(const NJsonValue* root, const char* name, NString* detail) {
  const NJsonValue* array = JsonObjectGet(root, name);
  if (JsonType(array) == kJsonArray) return array;
  StringFormat(detail, AppTranslate("缺数组 %s"), name);
  return nullptr;
}

// Counts bytes, not characters: a Chinese character in UTF-8 adds three.
i32 TextBytes(const char* text) { return text ? i32(strlen(text)) : 0; }

// The array and its least length; the failure text when it is missing or short.
bool ArrayAtLeast(const SelfTestStep* step, const NJsonValue* root, i32 minimum, NString* detail, i32* length) {
  const NJsonValue* array = ArrayMember(root, step->member, detail);
  if (!array) return false;
  *length = i32(JsonArraySize(array));
  // The length is already stored here, so it is set for a short array too and stays untouched only
  // when the array is missing.
  if (*length >= minimum) return true;
  StringFormat(detail, AppTranslate("%s 只有 %d 条, 至少要 %d 条"), step->member, *length, minimum);
  return false;
}

}  // namespace

bool CheckArrayWithCount(const SelfTestStep* step, const NJsonValue* root, const char* text, const SelfTestContext*,
                         NString* detail) {
  i32 length = 0;
  if (!ArrayAtLeast(step, root, step->minimum, detail, &length)) return false;
  // -1 stands for an absent count and can't equal a length, so a result without the member fails
  // even when its array is empty.
  i64 count = JsonGetInt64(text, "count", -1);
  if (count != length) {
    StringFormat(detail, AppTranslate("count 字段是 %d, 数组却有 %d 条"), i32(count), length);
    return false;
  }
  // okFormat has to take two %d in this order, array length then byte count: 7 items in 900 bytes
  // give "7 项, bytes=900".
  StringFormat(detail, AppTranslate(step->okFormat), length, TextBytes(text));
  return true;
}

// For results judged by array length alone; a count member is not looked at.
bool CheckArrayMinimum(const SelfTestStep* step, const NJsonValue* root, const char* text, const SelfTestContext*,
                       NString* detail) {
  i32 length = 0;
  if (!ArrayAtLeast(step, root, step->minimum, detail, &length)) return false;
  StringFormat(detail, AppTranslate(step->okFormat), length, TextBytes(text));
  return true;
}

bool CheckOverview(const SelfTestStep*, const NJsonValue*, const char* text, const SelfTestContext* context,
                   NString* detail) {
  if (!JsonGetBool(text, "known", false)) {
    StringAssignCStr(detail, AppTranslate("系统盘没认出来 (known=false)"));
    return false;
  }
  // The backend's own number must match the table size the context was filled with before the run.
  i64 ruleCount = JsonGetInt64(text, "ruleCount", -1);
  if (ruleCount != context->ruleCount) {
    StringFormat(detail, AppTranslate("ruleCount 是 %d, 规则表却有 %d 条"), i32(ruleCount), context->ruleCount);
    return false;
  }
  StringFormat(detail, "bytes=%d", TextBytes(text));
  return true;
}

bool CheckRules(const SelfTestStep* step, const NJsonValue* root, const char* text, const SelfTestContext* context,
                NString* detail) {
  i32 length = 0;
  // The least length comes from the context, not from the row, whose minimum plays no part here.
  if (!ArrayAtLeast(step, root, context->ruleCount, detail, &length)) return false;
  i64 count = JsonGetInt64(text, "count", -1);
  if (count != context->ruleCount) {
    StringFormat(detail, AppTranslate("count 字段是 %d, 数组却有 %d 条"), i32(count), context->ruleCount);
    return false;
  }
  // Shorter arrays have failed above, so this catches longer ones: with 40 rules, 41 entries and a
  // count of 40 get this far.
  if (length != context->ruleCount) {
    StringFormat(detail, AppTranslate("rules 有 %d 条, 规则表是 %d 条"), length, context->ruleCount);
    return false;
  }
  StringFormat(detail, AppTranslate("%d 条, bytes=%d"), length, TextBytes(text));
  return true;
}

bool CheckClean(const SelfTestStep* step, const NJsonValue* root, const char* text, const SelfTestContext* context,
                NString* detail) {
  const NJsonValue* groups = ArrayMember(root, step->member, detail);
  if (!groups) return false;
  // Zero passes; an absent total and a negative one fail alike.
  if (JsonGetInt64(text, "totalGreen", -1) < 0) {
    StringAssignCStr(detail, AppTranslate("缺 totalGreen"));
    return false;
  }
  // The file and skip numbers are not in the JSON: the step's run must have put them into the
  // context before this check.
  StringFormat(detail, AppTranslate("%d 组, 扫到 %llu 个文件, 跳过 %d 条要用户授权的, bytes=%d"),
               i32(JsonArraySize(groups)), (unsigned long long)context->cleanFiles, context->skippedRules,
               TextBytes(text));
  return true;
}

bool CheckStartPage(const SelfTestContext* context, NString* detail) {
  if (!context->startPagePath || !*context->startPagePath) {
    StringAssignCStr(detail, AppTranslate("web/index.html 找不到"));
    return false;
  }
  StringAssignCStr(detail, context->startPagePath);
  return true;
}

bool CheckLanguage(const SelfTestContext* context, NString* detail) {
  if (!context->effectiveLanguage || !*context->effectiveLanguage) {
    StringAssignCStr(detail, AppTranslate("生效的语言是空的"));
    return false;
  }
  // Only the effective language is required; a null raw one is shown as empty.
  StringFormat(detail, "raw=%s eff=%s", context->rawLanguage ? context->rawLanguage : "", context->effectiveLanguage);
  return true;
}

NString SelfTestReportHeader(const char* engineName, bool runtimePresent) {
  NString out = StringFromCStr(AppTranslate("== Zephra系统优化 自检 =="));
  NString line = StringNull();
  StringFormat(&line, AppTranslate("webview runtime=%s %s (只记录, 不判)"), engineName ? engineName : "?",
               runtimePresent ? "present" : "absent");
  StringAppendCStr(&out, "\n");
  StringAppend(&out, &line);
  StringAppendCStr(&out, "\n");
  StringRelease(&line);
  return out;
}

const char* SelfTestVerdict(bool passed) { return AppTranslate(passed ? "全部通过" : "有失败项"); }

bool SelfTestCheckResult(const SelfTestStep* step, const char* text, const SelfTestContext* context, NString* detail) {
  NJsonValue root;
  i32 error = JsonParse(&root, text ? text : "");
  if (error != kJsonOk) {
    StringFormat(detail, AppTranslate("JSON 解析不了 (错误码 %d)"), error);
    return false;
  }
  bool ok = false;
  if (JsonType(&root) != kJsonObject) StringAssignCStr(detail, AppTranslate("顶层不是对象"));
  else ok = step->check(step, &root, text, context, detail);
  // The tree ends here, so a check must not leave pointers into it behind; what it reports has to
  // be in detail.
  JsonFree(&root);
  return ok;
}

bool RunSelfTestSteps(const SelfTestStep* steps, i32 count, SelfTestContext* context, NString* report,
                      void (*log)(const char* text), bool* stopped) {
  bool allPassed = true;
  // Slot = keep - 1: overview goes to 0, rules to 1. Both start empty, so the closing sections can
  // be written even if no row fills them.
  NString kept[2] = {StringFromCStr(""), StringFromCStr("")};
  *stopped = false;
  for (i32 i = 0; i < count; ++i) {
    const SelfTestStep* step = &steps[i];
    if (step->logName && log) log(step->logName);
    NString detail = StringNull();
    bool ok;
    if (step->run) {
      NString text = step->run(context);
      // Tested before the check: a stopped step gets no line of its own, while the lines of
      // earlier steps stay in the report.
      if (context->stop) {
        StringRelease(&text);
        *stopped = true;
        break;
      }
      ok = SelfTestCheckResult(step, StringData(&text), context, &detail);
      // Kept whether or not the check passed, so the report also shows the text that failed.
      if (step->keep) StringAssign(&kept[step->keep - 1], &text);
      StringRelease(&text);
    } else {
      ok = step->plain(context, &detail);
    }
    NString line = StringNull();
    // Both formats take the name and then the detail, so a translation has to keep that order.
    StringFormat(&line, ok ? "%s: ok (%s)" : AppTranslate("%s: 失败 —— %s"), step->name, StringData(&detail));
    StringAppend(report, &line);
    StringAppendCStr(report, "\n");
    StringRelease(&line);
    StringRelease(&detail);
    // A failure is remembered but doesn't end the loop; the later steps still run.
    allPassed = allPassed && ok;
  }
  if (!*stopped) {
    StringAppendCStr(report, "--- overview ---\n");
    StringAppend(report, &kept[0]);
    StringAppendCStr(report, "\n--- rules ---\n");
    StringAppend(report, &kept[1]);
    NString verdict = StringNull();
    StringFormat(&verdict, "\n== %s ==\n", SelfTestVerdict(allPassed));
    StringAppend(report, &verdict);
    StringRelease(&verdict);
  }
  StringRelease(&kept[0]);
  StringRelease(&kept[1]);
  // After a stop this covers only the steps finished before it and can be true, so the caller has
  // to look at *stopped as well.
  return allPassed;
}
