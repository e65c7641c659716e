// The connection threads' starter in this process: a finished thread takes
// the next body, clean; bodies that arrive while every thread is busy each get
// a thread of their own; a refused thread still throws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "icecast_listener/detached_thread.h"
#include "listener_test_helpers.h"

namespace {

using namespace std::chrono_literals;
using listener_test::WaitFor;

// What one body saw, and a token it captured: the token's weak_ptr expires
// when the thread has destroyed the body.
struct TBodyRun {
  pid_t thread = 0;  // the kernel's id: a new thread never has an old one's
  int errnoAtStart = -1;
  std::weak_ptr<int> token;
};

TBodyRun RunOneBody() {
  auto token = std::make_shared<int>(0);
  TBodyRun run;
  run.token = token;
  auto seen = std::make_shared<std::promise<std::pair<pid_t, int>>>();
  std::future<std::pair<pid_t, int>> result = seen->get_future();
  StartDetachedThread([token, seen] {
    seen->set_value({::gettid(), errno});
    // Left behind for the next body on this thread.
    errno = EBADF;
  });
  token.reset();
  seen.reset();
  std::tie(run.thread, run.errnoAtStart) = result.get();
  return run;
}

TEST(DetachedThread, AFinishedThreadTakesTheNextBodyCleanAndHoldsNothingOfTheLast) {
  std::set<pid_t> threads;
  int bodies = 0;
  bool reused = false;
  for (; bodies < 50 && !reused; ++bodies) {
    const TBodyRun run = RunOneBody();
    EXPECT_EQ(run.errnoAtStart, 0) << "body " << bodies;
    // The captures go when the body returns, before the thread waits.
    EXPECT_TRUE(WaitFor([&run] { return run.token.expired(); }, 20s)) << "body " << bodies;
    reused = !threads.insert(run.thread).second;
    // Time for the thread to reach its wait.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reused) << "each of " << bodies << " bodies ran on a new thread";
}

TEST(DetachedThread, BodiesWhileEveryThreadIsBusyEachGetAThreadOfTheirOwn) {
  // More than can ever wait, all at once: none may wait for another to end.
  constexpr int kBodies = 48;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::mutex idsLock;
  std::set<std::thread::id> ids;
  for (int k = 0; k < kBodies; ++k) {
    StartDetachedThread([&, released] {
      {
        const std::lock_guard<std::mutex> lock(idsLock);
        ids.insert(std::this_thread::get_id());
      }
      ++running;
      released.wait();
      --running;
    });
  }
  const bool allRunning = WaitFor([&running] { return running == kBodies; }, 60s);
  release.set_value();
  EXPECT_TRUE(allRunning) << running << " of " << kBodies << " bodies ran at once";
  EXPECT_TRUE(WaitFor([&running] { return running == 0; }, 60s));
  const std::lock_guard<std::mutex> lock(idsLock);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBodies));
}

TEST(DetachedThread, ARefusedThreadThrowsAndDropsTheBodyUnrun) {
  // A stack larger than the address space: no thread waits with it, and none
  // can be made.
  constexpr std::size_t kImpossibleStack = std::size_t{1} << 48;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  std::atomic<bool> ran{false};
  EXPECT_THROW(StartDetachedThread([token, &ran] { ran = true; }, kImpossibleStack), std::system_error);
  token.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

}  // namespace
