#include "NUpdaterHttp.h"

#include <string.h>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"

namespace {

constexpr u32 kTaskStack = 262144;

struct FetchJob {
  NUpdaterClient* client;
  NLoop* loop;
  const char* url;
  NString* body;
  i32 status;
  const char* error;  // static text, null after a success
};

void FetchBody(FetchJob* job) {
  NUpdaterClient* u = job->client;
  NHttpClient http;
  HttpClientInit(&http, job->loop);
  if (!StringIsEmpty(&u->userAgent)) HttpSetUserAgent(&http, StringData(&u->userAgent));
  else HttpSetUserAgent(&http, "Nimbus-Updater/1.0");
  http.maxBody = u->bodyLimit < 0 ? 0 : u->bodyLimit;
  http.httpsOnly = u->allowPlainHttp ? 0 : 1;
  HttpAddHeader(&http, "Accept: application/json");
  NHttpResponse r;
  HttpResponseInit(&r);
  bool ok = HttpGet(&http, job->url, &r, u->requestTimeoutMs);
  if (ok && !r.truncated) {
    job->status = r.status;
    StringRelease(job->body);
    *job->body = StringFromData(BytesData(&r.body), static_cast<i32>(BytesSize(&r.body)));
    job->error = nullptr;
  } else if (ok) {
    job->status = -1;
    job->error = "truncated response";
  } else {
    job->status = r.status > 0 ? r.status : -1;
    job->error = r.truncated ? "truncated response" : "transport failure";
  }
  HttpResponseDestroy(&r);
  HttpClientDestroy(&http);
}

void FetchTask(void* argument) {
  FetchJob* job = static_cast<FetchJob*>(argument);
  FetchBody(job);
  LoopStop(job->loop);
}

}  // namespace

i32 UpdaterHttpFetch(NUpdaterClient* client, const char* url, NString* body) {
  NLoop loop;
  if (!LoopInit(&loop)) {
    StringAssignCStr(&client->lastError, "transport failure");
    return -1;
  }
  NScheduler scheduler;
  SchedulerInit(&scheduler, &loop);
  // The scheme was checked in any case; the HTTP client reads it in lower case.
  NString lowered = StringFromCStr(url);
  if (HasHttpsPrefix(url)) memcpy(StringChars(&lowered), "https", 5);
  else if (StringLength(&lowered) > 7 && HeaderNameIs(url, 7, "http://")) memcpy(StringChars(&lowered), "http", 4);
  FetchJob job = {client, &loop, StringData(&lowered), body, -1, "transport failure"};
  if (Spawn(&scheduler, FetchTask, &job, kTaskStack)) {
    LoopRun(&loop);
  } else {
    job.error = "spawn failed";
  }
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  StringRelease(&lowered);
  if (job.error) StringAssignCStr(&client->lastError, job.error);
  return job.status;
}
