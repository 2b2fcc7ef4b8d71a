// Reply records shared by handle copies on several threads: the first answer wins, the last release of
// an unanswered request answers "EDROPPED" once, and a detached shell gets nothing more. Natively these
// run under ASan and, in the tsan tree, under the thread sanitizer.
// test-option: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NimbusUI/UIWeb/NBridgeReplies.h"
#include "RecordCounts.h"

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> scripts;
  std::atomic<bool> detached{false};
  std::atomic<int> afterDetach{0};
  size_t Count(const char* needle) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const std::string& s : scripts) n += s.find(needle) != std::string::npos;
    return n;
  }
};

void Record(void* target, const char* script) {
  Recorder* r = static_cast<Recorder*>(target);
  if (r->detached) ++r->afterDetach;
  std::lock_guard<std::mutex> lock(r->mutex);
  r->scripts.push_back(script);
}

const int kThreads = 8;

// Runs body(copy, thread) on kThreads threads, each with its own copy of the handle.
template <typename Body>
void OnThreads(const NBridgeReply& reply, Body body) {
  std::vector<NBridgeReply> copies(kThreads, reply);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&copies, &body, t] { body(&copies[t], t); });
  for (std::thread& t : threads) t.join();
}

TEST(BridgeRepliesTest, FirstAnswerWinsAcrossThreads) {
  Recorder rec;
  i32 live = BridgeLiveRecordCount();
  for (int round = 0; round < 50; ++round) {
    NBridgeReply reply;
    reply.record = BridgeReplyNew(&rec, Record, round);
    ASSERT_NE(nullptr, reply.record);
    OnThreads(reply, [](NBridgeReply* copy, int t) {
      if (t % 2) {
        copy->Result("1");
      } else {
        copy->Error("EX", "from a worker");
      }
      copy->Release();
    });
    reply.Release();
  }
  EXPECT_EQ(50u, rec.scripts.size());
  EXPECT_EQ(0u, rec.Count("EDROPPED"));
  EXPECT_EQ(live, BridgeLiveRecordCount());
}

TEST(BridgeRepliesTest, LastReleaseOfAnUnansweredRequestDropsItOnce) {
  Recorder rec;
  i32 live = BridgeLiveRecordCount();
  for (int round = 0; round < 50; ++round) {
    NBridgeReply reply;
    reply.record = BridgeReplyNew(&rec, Record, round);
    ASSERT_NE(nullptr, reply.record);
    NBridgeReply keep(reply);
    reply.Release();
    // The workers' copies and the last local one go in any order; the request is answered once.
    OnThreads(keep, [](NBridgeReply* copy, int) { copy->Release(); });
  }
  EXPECT_EQ(50u, rec.scripts.size());
  EXPECT_EQ(50u, rec.Count("EDROPPED"));
  EXPECT_EQ(live, BridgeLiveRecordCount());
}

TEST(BridgeRepliesTest, DetachWaitsForRunningDeliveriesAndStopsLaterOnes) {
  Recorder rec;
  std::vector<NBridgeReply> replies(400);
  for (size_t i = 0; i < replies.size(); ++i) {
    replies[i].record = BridgeReplyNew(&rec, Record, static_cast<i64>(i));
    ASSERT_NE(nullptr, replies[i].record);
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (size_t i = static_cast<size_t>(t); i < replies.size(); i += 4) replies[i].Result("true");
    });
  }
  go = true;
  BridgeRepliesDetach(&rec);
  // Every delivery that began before the detach has ended; none may begin from here on.
  rec.detached = true;
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(0, rec.afterDetach.load());
  EXPECT_LE(rec.scripts.size(), replies.size());
  for (NBridgeReply& r : replies) r.Release();  // answered or dropped: nothing reaches the page now
  EXPECT_EQ(0, rec.afterDetach.load());
}

TEST(BridgeRepliesTest, AnswersAndBadReplies) {
  Recorder rec;
  NBridgeReply reply;
  reply.record = BridgeReplyNew(&rec, Record, 7);
  reply.Result("{not json");
  reply.Result("1");  // the first answer won
  reply.Release();
  ASSERT_EQ(1u, rec.scripts.size());
  EXPECT_NE(std::string::npos, rec.scripts[0].find("EBADREPLY")) << rec.scripts[0];
  NBridgeReply empty;
  empty.Result("1");  // a handle without a record answers nothing
  empty.Release();
  EXPECT_EQ(1u, rec.scripts.size());
}

}  // namespace
