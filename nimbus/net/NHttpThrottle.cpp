#include "NHttpThrottle.h"

#include "NClasses/NClock.h"
#include "NHttpClient.h"
#include "NHttpSource.h"

namespace {

void Throttle(NHttpClient* client, i64 limit, i64 bytes, u64 startMs) {
  if (limit <= 0 || bytes <= 0) return;
  u64 expected = static_cast<u64>(bytes) * 1000 / static_cast<u64>(limit);
  u64 elapsed = MonotonicMs() - startMs;
  if (elapsed >= expected) return;
  u64 wait = expected - elapsed;
  if (wait > 60000) wait = 60000;
  // The call's deadline bounds a sleep like any other wait.
  i32 budget = HttpWaitBudget(client, static_cast<i32>(wait));
  if (budget > 0 && client->connOps && client->connOps->sleepMs) client->connOps->sleepMs(client->loop, budget);
}

}  // namespace

i32 HttpWaitBudget(const NHttpClient* client, i32 timeoutMs) {
  if (client->deadlineMs == 0) return timeoutMs;
  u64 now = MonotonicMs();
  if (now >= client->deadlineMs) return -1;
  u64 left = client->deadlineMs - now;
  if (timeoutMs > 0 && static_cast<u64>(timeoutMs) < left) return timeoutMs;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(left);
}

i32 HttpWriteInTime(const NHttpClient* client, NHttpSource* s, const void* bytes, i32 length) {
  i32 budget = HttpWaitBudget(client, 0);
  // A wait of 0 would mean no limit: once the time is up nothing more is written.
  if (budget < 0) return kHttpErrTimeout;
  if (s->ops->write(s, bytes, length, static_cast<u32>(budget))) return 0;
  // A write cut off by the deadline failed for lack of time, not because the peer refused it.
  return HttpWaitBudget(client, 0) < 0 ? kHttpErrTimeout : kHttpErrSend;
}

void ThrottleDownload(NHttpClient* client, i64 bytesSoFar, u64 startMs) {
  Throttle(client, client->downloadRateLimit, bytesSoFar, startMs);
}

void ThrottleUpload(NHttpClient* client, i64 bytesSoFar, u64 startMs) {
  Throttle(client, client->uploadRateLimit, bytesSoFar, startMs);
}
