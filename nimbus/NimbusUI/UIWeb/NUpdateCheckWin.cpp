#include "NClasses/NAppFolders.h"
#include "NClasses/NDictionary.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"
#include "NClasses/NThread.h"
#include "NUpdateCheck.h"
#include "net/NUpdaterClient.h"

#include <new>

namespace {

struct NUpdateCheckJob {
  NUpdateCheckFacts facts;
  NBridgeReply reply;
};

NString OverrideIn(const NString* base, const char* name) {
  if (StringLength(base) == 0 || !name || !*name) return StringNull();
  NString folder = PathJoin(StringData(base), name);
  NString text = ReadUpdateOverride(StringData(&folder));
  StringRelease(&folder);
  return text;
}

NString FindOverride(const NUpdateCheckFacts* f) {
  NString roaming = AppDataDir(), local = LocalAppDataDir();
  NString text = StringNull();
  const char* dataDir = StringData(&f->dataDir);
  if (*dataDir) {
    NString zephra = PathJoin(StringData(&local), "Zephra");
    const NString* bases[3] = {&roaming, &local, &zephra};
    for (const NString* base : bases) {
      text = OverrideIn(base, dataDir);
      if (StringLength(&text) > 0) break;
      StringRelease(&text);
    }
    StringRelease(&zephra);
  }
  if (StringLength(&text) == 0) {
    const NString* bases[2] = {&roaming, &local};
    for (const NString* base : bases) {
      text = OverrideIn(base, StringData(&f->appId));
      if (StringLength(&text) > 0) break;
      StringRelease(&text);
    }
  }
  StringRelease(&roaming);
  StringRelease(&local);
  return text;
}

NString ResultFor(const NUpdateCheckFacts* f, i32 status, const char* body) {
  return BuildUpdateResult(StringData(&f->appId), StringData(&f->version), f->build, StringData(&f->zhPage),
                           StringData(&f->enPage), StringData(&f->siteUrl), StringData(&f->checkUrl), status, body);
}

}  // namespace

NString ReadUpdateOverride(const char* folder) {
  if (!folder || !*folder) return StringNull();
  NString path = PathJoin(folder, "update_override.json");
  NFileHandle file;
  FileHandleInit(&file);
  NString text = StringNull();
  if (FileOpenRead(&file, StringData(&path))) {
    u64 size = FileSize(&file);
    if (size >= 1 && size <= 65536) {
      i32 count = 0;
      NByteArray data = FileRead(&file, i32(size), &count);
      if (count == i32(size)) text = StringFromData(BytesData(&data), count);
      BytesRelease(&data);
    }
    FileHandleClose(&file);
  }
  StringRelease(&path);
  return text;
}

i64 UpdateCheckThread(void* argument) {
  auto* job = static_cast<NUpdateCheckJob*>(argument);
  NUpdaterClient client;
  UpdaterClientInit(&client);
  client.requestTimeoutMs = 4500;
  client.bodyLimit = 65536;
  NString agent = StringCopy(StringLength(&job->facts.appName) > 0 ? &job->facts.appName : &job->facts.appId);
  StringAppendChar(&agent, '/');
  StringAppend(&agent, &job->facts.version);
  StringAssign(&client.userAgent, &agent);
  StringRelease(&agent);
  NString body = StringNull();
  i32 status = UpdaterFetch(&client, StringData(&job->facts.checkUrl), &body);
  NString result = ResultFor(&job->facts, status, StringData(&body));
  job->reply.Result(StringData(&result));
  StringRelease(&result);
  StringRelease(&body);
  job->reply.Release();
  UpdateCheckFactsRelease(&job->facts);
  job->~NUpdateCheckJob();
  MemFree(job);
  UpdaterClientDestroy(&client);
  return 0;
}

void HandleCheckUpdate(const char* args, NBridgeReply* reply, void*) {
  NUpdateCheckFacts facts;
  PrepareUpdateCheck(args, EffectiveLanguage() == 2, &facts);
  NString overrideText = FindOverride(&facts);
  if (StringLength(&overrideText) > 0) {
    NString result = ResultFor(&facts, 200, StringData(&overrideText));
    reply->Result(StringData(&result));
    StringRelease(&result);
  } else {
    void* memory = MemCalloc(1, sizeof(NUpdateCheckJob));
    auto* job = memory ? new (memory) NUpdateCheckJob() : nullptr;
    u32 threadId = 0;
    bool started = false;
    if (job) {
      job->facts = facts;
      facts = NUpdateCheckFacts();  // the job owns the texts now
      job->reply = *reply;
      started = ThreadStart(UpdateCheckThread, job, &threadId);
      if (started) {
        ThreadDetach(threadId);
      } else {
        facts = job->facts;
        job->reply.Release();
        job->~NUpdateCheckJob();
        MemFree(job);
      }
    }
    if (!started) {
      NString result = ResultFor(&facts, 0, "");
      reply->Result(StringData(&result));
      StringRelease(&result);
    }
  }
  StringRelease(&overrideText);
  UpdateCheckFactsRelease(&facts);
  reply->Release();
}
