/*
 * Answers the page's update check, first from a local override and otherwise from the service on a
 * detached thread. HandleCheckUpdate builds the facts and, when no override has text, moves them
 * into a heap job along with a copy of the reply handle. From then on UpdateCheckThread owns the
 * job: it fetches, answers, releases and frees. If the job cannot be allocated or the thread
 * cannot start, the handler answers at once with status 0.
 */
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
  const NUpdaterClientOps* ops;  // null: the platform's
};

NString FindOverride(const NUpdateCheckFacts* f) {
  NString roaming = AppDataDir(), local = LocalAppDataDir();
  NString text = FindUpdateOverride(f, StringData(&roaming), StringData(&local));
  StringRelease(&roaming);
  StringRelease(&local);
  return text;
}

NString ResultFor(const NUpdateCheckFacts* f, i32 status, const char* body) { return UpdateResultFor(f, status, body); }

}  // namespace

i64 UpdateCheckThread(void* argument) {
  auto* job = static_cast<NUpdateCheckJob*>(argument);
  NUpdaterClient client;
  UpdaterClientInit(&client);
  // Set after UpdaterClientInit, so that the initialisation cannot overwrite the job's choice.
  if (job->ops) client.ops = job->ops;
  client.requestTimeoutMs = 4500;
  client.bodyLimit = 65536;
  // Gives an agent such as "notes/1.2.0", with the app id used when the page sent no name.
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
  // The job was built by placement new in MemCalloc memory, so its destructor is called by hand
  // before MemFree.
  job->~NUpdateCheckJob();
  MemFree(job);
  UpdaterClientDestroy(&client);
  return 0;
}

void HandleCheckUpdate(const char* args, NBridgeReply* reply, void* user) {
  NUpdateCheckFacts facts;
  PrepareUpdateCheck(args, EffectiveLanguage() == 2, &facts);
  NString overrideText = FindOverride(&facts);
  if (StringLength(&overrideText) > 0) {
    // The override stands for the body of a 200 answer and goes through the same parsing and link
    // check.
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
      // This copy keeps the request open after the handler releases its own handle below.
      job->reply = *reply;
      job->ops = static_cast<const NUpdaterClientOps*>(user);
      started = ThreadStart(UpdateCheckThread, job, &threadId);
      if (started) {
        ThreadDetach(threadId);
      } else {
        // The texts move back for the answer below. The job is then freed without
        // UpdateCheckFactsRelease, so they are released only once.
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
