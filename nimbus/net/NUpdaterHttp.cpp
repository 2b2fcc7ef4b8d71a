/*
 * Runs each update transfer as a blocking call. An entry point puts a job on its own stack, and
 * RunInOwnLoop spawns one task that works through it while the loop runs, then stops the loop.
 * Results come back in the job's fields, and static error text is copied into the client's
 * lastError once the loop is gone. A job points at strings and a loop that live on the stack of
 * the same call, so it must not be used after the call returns.
 */
#include "NUpdaterHttp.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"
#include "NUpdaterDownload.h"

namespace {

constexpr u32 kTaskStack = 262144;

struct Call {
  NLoop* loop;
  void (*body)(void* job);
  void* job;
};

// The stop comes last, so the loop keeps running for as long as the body waits on its transfer.
void CallTask(void* argument) {
  Call* call = static_cast<Call*>(argument);
  call->body(call->job);
  LoopStop(call->loop);
}

// Runs body(job) in one task on a loop and scheduler made for the call; false when neither could run.
bool RunInOwnLoop(NUpdaterClient* client, void (*body)(void*), void* job, NLoop** loopOut) {
  NLoop loop;
  if (!LoopInit(&loop)) {
    StringAssignCStr(&client->lastError, "transport failure");
    return false;
  }
  NScheduler scheduler;
  SchedulerInit(&scheduler, &loop);
  *loopOut = &loop;
  // loopOut points at the job's own loop field, which is set before Spawn so that the body finds a
  // live loop there.
  Call call = {&loop, body, job};
  bool spawned = Spawn(&scheduler, CallTask, &call, kTaskStack);
  if (spawned) LoopRun(&loop);
  // The scheduler was built on the loop, so it goes first.
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  *loopOut = nullptr;
  if (!spawned) StringAssignCStr(&client->lastError, "spawn failed");
  return spawned;
}

// The scheme was checked in any case; the HTTP client reads it in lower case.
NString LowerScheme(const char* url) {
  NString lowered = StringFromCStr(url);
  if (HasHttpsPrefix(url)) memcpy(StringChars(&lowered), "https", 5);
  else if (StringLength(&lowered) > 7 && HeaderNameIs(url, 7, "http://")) memcpy(StringChars(&lowered), "http", 4);
  return lowered;
}

void ClientFor(NUpdaterClient* u, NLoop* loop, NHttpClient* http) {
  HttpClientInit(http, loop);
  HttpSetUserAgent(http, StringIsEmpty(&u->userAgent) ? "Nimbus-Updater/1.0" : StringData(&u->userAgent));
  http->httpsOnly = u->allowPlainHttp ? 0 : 1;
}

struct RequestJob {
  NUpdaterClient* client;
  NLoop* loop;
  const char* url;
  const NString* post;  // null: a GET
  const char* extraHeader;
  NString* body;
  i32 status;
  const char* error;  // static text, null after a success
};

void RequestBody(void* argument) {
  RequestJob* job = static_cast<RequestJob*>(argument);
  NUpdaterClient* u = job->client;
  NHttpClient http;
  ClientFor(u, job->loop, &http);
  http.maxBody = u->bodyLimit < 0 ? 0 : u->bodyLimit;
  HttpAddHeader(&http, "Accept: application/json");
  if (job->extraHeader && *job->extraHeader) HttpAddHeader(&http, job->extraHeader);
  NHttpResponse r;
  HttpResponseInit(&r);
  bool ok = job->post ? HttpPost(&http, job->url, StringData(job->post), StringLength(job->post), "application/json",
                                 &r, u->requestTimeoutMs)
                      : HttpGet(&http, job->url, &r, u->requestTimeoutMs);
  // A complete response counts as a success whatever its status: a 404 returns 404 with its body
  // and leaves lastError as it was.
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

i32 RunRequest(NUpdaterClient* client, const char* url, const NString* post, const char* extraHeader, NString* body) {
  NString lowered = LowerScheme(url);
  RequestJob job = {client, nullptr, StringData(&lowered), post, extraHeader, body, -1, "transport failure"};
  bool ran = RunInOwnLoop(client, RequestBody, &job, &job.loop);
  // job.url points into this copy, so it is released only after the loop has ended.
  StringRelease(&lowered);
  // RunInOwnLoop has already set lastError here.
  if (!ran) return -1;
  if (job.error) StringAssignCStr(&client->lastError, job.error);
  return job.status;
}

struct DownloadCall {
  NUpdaterClient* client;
  NLoop* loop;
  const char* url;
  const char* ifRange;
  NUpdaterDownloadJob* job;
  bool ok;
};

void DownloadBody(void* argument) {
  DownloadCall* call = static_cast<DownloadCall*>(argument);
  NUpdaterDownloadJob* job = call->job;
  NHttpClient http;
  ClientFor(call->client, call->loop, &http);
  http.onResponse = UpdaterOnResponse;
  http.onData = UpdaterOnData;
  http.callbackUser = job;
  if (job->resumeOffset > 0) {
    char line[64];
    // An offset of 1000 gives "Range: bytes=1000-", from that byte to the end. The longest line
    // takes 34 bytes: 13 of prefix, 19 digits, the dash and the terminator.
    snprintf(line, sizeof line, "Range: bytes=%lld-", static_cast<long long>(job->resumeOffset));
    HttpAddHeader(&http, line);
    // If-Range has a meaning only beside Range: when the validator no longer matches, the server
    // sends the whole file as a 200 instead of a part of a different one.
    if (call->ifRange && *call->ifRange) {
      NString ifRange = StringFromCStr("If-Range: ");
      StringAppendCStr(&ifRange, call->ifRange);
      HttpAddHeader(&http, StringData(&ifRange));
      StringRelease(&ifRange);
    }
  }
  NHttpResponse r;
  HttpResponseInit(&r);
  call->ok = HttpGet(&http, call->url, &r, call->client->downloadLimitMs);
  bool truncated = r.truncated;
  HttpResponseDestroy(&r);
  HttpClientDestroy(&http);
  // The last staged bytes must be flushed and the file closed before Settle works out the final
  // status and error.
  UpdaterDownloadJobFinish(job);
  UpdaterDownloadSettle(job, call->ok, truncated);
}

}  // namespace

i32 UpdaterHttpFetch(NUpdaterClient* client, const char* url, NString* body) {
  return RunRequest(client, url, nullptr, nullptr, body);
}

// A null requestBody makes this a GET; an empty one is still posted.
i32 UpdaterHttpRequestJson(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                           const char* extraHeader) {
  return RunRequest(client, url, requestBody, extraHeader, body);
}

i32 UpdaterHttpDownload(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                        const char* ifRange, i64 sizeLimit, NString* validator, i64* totalSize,
                        NUpdaterProgress progress, void* user) {
  NUpdaterDownloadJob job;
  if (!UpdaterDownloadJobInit(&job, path, resumeOffset, sizeLimit, validator, progress, user)) return -1;
  NString lowered = LowerScheme(url);
  DownloadCall call = {client, nullptr, StringData(&lowered), ifRange, &job, false};
  bool ran = RunInOwnLoop(client, DownloadBody, &call, &call.loop);
  StringRelease(&lowered);
  if (!ran) {
    // DownloadBody normally finishes the job; it did not run here, so the staging buffer has to be
    // freed now.
    UpdaterDownloadJobFinish(&job);
    return -1;
  }
  if (totalSize) *totalSize = job.totalSize;
  if (job.error) StringAssignCStr(&client->lastError, job.error);
  return job.status;
}
