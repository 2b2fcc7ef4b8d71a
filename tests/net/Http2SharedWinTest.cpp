// Two tasks sharing one HTTP/2 connection: the second submitter sleeps while the first drives; when the
// first one's stream is done it leaves and wakes the second, which drives its own stream to the end.
// test-option: win-only
#include <gtest/gtest.h>

#include "Http2TestPeer.h"
#include "NClasses/Async/NTask.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTaskWaiter.h"
#include "TaskRunner.h"
#include "net/NHttp2Exchange.h"
#include "net/NHttp2Queue.h"
#include "net/NHttpClient.h"

namespace {

// Runs two requests as tasks over one client session against an in-memory peer whose callbacks set
// the timing. The peer holds back the answer to stream 1 until the HEADERS of stream 3 arrive, so
// both streams are open at once. It answers stream 3 only when a later read finds nothing pending,
// and notes which task made that read. The callbacks and both tasks share the captured locals.
TEST(Http2Shared, SecondSubmitterSleepsAndTakesOverTheConnection) {
  TaskJob job;
  ASSERT_TRUE(job.ready);
  NHttpClient c;
  HttpClientInit(&c, &job.loop);
  c.http2Session = static_cast<NHttp2Session*>(MemAlloc(sizeof(NHttp2Session)));
  H2SessionInit(c.http2Session);
  H2StartClient(c.http2Session);
  GetHttp2Queue(&c)->waitOps = &kHttp2TaskWaits;

  Peer peer;
  NTaskWaiter* parked = nullptr;  // the reading task while the peer has nothing to say
  NTask* readerOfThree = nullptr;
  bool threeSeen = false, threeAnswered = false;
  peer.onWrite = [&](Peer& p, const std::vector<u32>& fresh) {
    for (u32 id : fresh) {
      if (id == 1) p.Settings();
      if (id == 3) {
        threeSeen = true;
        // Queued during the second task's write, while the first task may be parked in its read;
        // the wake-up below lets it collect these frames.
        p.Answer(1, "first");
      }
    }
    if (parked && !p.pending.empty() && TaskWaiterTryFire(parked)) LoopPost(parked->loop, WakeWaiter, parked);
  };
  peer.onIdle = [&](Peer& p) {
    // The frames for stream 1 have all been read by now, so whoever reads here is driving the
    // connection for stream 3.
    if (threeSeen && !threeAnswered) {
      threeAnswered = true;
      readerOfThree = CurrentTask();
      p.Answer(3, "second");
      // No parking here: pending is filled again, and Peer::Read goes on to copy from it.
      return;
    }
    NTaskWaiter w;
    TaskWaiterInit(&w, CurrentTask(), &job.loop, nullptr);
    parked = &w;
    TaskYield();
    // The waiter lives on this task's stack, so the pointer must be cleared before the callback
    // returns, or a later write would fire a dead waiter.
    parked = nullptr;
  };

  NHttpResponse r1, r2;
  HttpResponseInit(&r1);
  HttpResponseInit(&r2);
  bool ok1 = false, ok2 = false;
  NTask* second = nullptr;
  std::vector<int> finished;
  ASSERT_TRUE(job.Run({[&] {
                         ok1 = Http2SubmitOver(&c, &peer.base, true, "GET", "h.test", 443, "/1", nullptr, 0, nullptr,
                                               &r1, 5000);
                         finished.push_back(1);
                       },
                       [&] {
                         second = CurrentTask();
                         ok2 = Http2SubmitOver(&c, &peer.base, true, "GET", "h.test", 443, "/2", nullptr, 0, nullptr,
                                               &r2, 5000);
                         finished.push_back(2);
                       }}));
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BytesData(&r1.body)), BytesSize(&r1.body)), "first");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BytesData(&r2.body)), BytesSize(&r2.body)), "second");
  EXPECT_EQ(finished, (std::vector<int>{1, 2}));
  EXPECT_EQ(readerOfThree, second);  // the second task drove its own stream
  // Client streams take odd ids, so the second request is stream 3.
  EXPECT_EQ(Field(peer.streams[3], ":path"), "/2");
  EXPECT_TRUE(Http2QueueIdle(c.http2Queue));
  HttpResponseDestroy(&r1);
  HttpResponseDestroy(&r2);
  Http2QueueFree(&c);
  Http2SessionFree(c.http2Session);
  // Cleared so that HttpClientDestroy does not meet the freed session.
  c.http2Session = nullptr;
  HttpClientDestroy(&c);
}

}  // namespace
