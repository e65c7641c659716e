// Detached threads with a chosen stack size, over pthreads (std::thread cannot
// set the stack size). A thread whose body has returned waits a short while
// for the next body of the same stack size instead of ending, so a burst of
// short connections does not pay for a new thread (and its stack) each time.
// The waiting threads are few and each waits a bounded time; a body that
// finds none waiting gets a new thread, as it always did.
#include "icecast_listener/detached_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxWaitingThreads = 32;
constexpr auto kWaitForNextBody = std::chrono::seconds(5);

// One waiting thread; it lives on that thread's own stack.
struct TWaitingThread {
  std::size_t stackSize;
  std::condition_variable wake;
  bool handed = false;  // set, with body, under the list's lock
  std::function<void()> body;
};

// The waiting threads. One lock guards the list and every hand-off.
struct TWaitingThreads {
  TWaitingThreads() { waiting.reserve(kMaxWaitingThreads); }
  std::mutex lock;
  std::vector<TWaitingThread*> waiting;  // not owned; newest last
};

// Never destroyed: threads may still wait in it while the process exits.
TWaitingThreads& WaitingThreads() {
  static TWaitingThreads* const threads = new TWaitingThreads;
  return *threads;
}

// Hands body to the most recently parked thread of that stack size, if one
// waits. The newest one goes first, so under a light load the same few
// threads serve and the rest run out their wait and end.
bool HandToWaitingThread(std::function<void()>& body, std::size_t stackSize) {
  TWaitingThreads& threads = WaitingThreads();
  const std::lock_guard<std::mutex> guard(threads.lock);
  const auto found = std::find_if(threads.waiting.rbegin(), threads.waiting.rend(),
                                  [stackSize](const TWaitingThread* t) { return t->stackSize == stackSize; });
  if (found == threads.waiting.rend()) return false;
  TWaitingThread& taker = **found;
  threads.waiting.erase(std::next(found).base());
  taker.body = std::move(body);
  taker.handed = true;
  // Under the lock: once it is released the taker may run, finish and end,
  // and its slot with it.
  taker.wake.notify_one();
  return true;
}

// Waits for the next body; empty when the wait ran out or the list is full.
std::function<void()> WaitForNextBody(std::size_t stackSize) {
  TWaitingThreads& threads = WaitingThreads();
  TWaitingThread self{stackSize, {}, false, {}};
  std::unique_lock<std::mutex> guard(threads.lock);
  if (threads.waiting.size() >= kMaxWaitingThreads) return {};
  threads.waiting.push_back(&self);
  const auto deadline = std::chrono::steady_clock::now() + kWaitForNextBody;
  if (!self.wake.wait_until(guard, deadline, [&self] { return self.handed; })) {
    threads.waiting.erase(std::find(threads.waiting.begin(), threads.waiting.end(), &self));
    return {};
  }
  return std::move(self.body);
}

struct TThreadStart {
  std::function<void()> body;
  std::size_t stackSize;
};

void* RunBodies(void* argument) {
  const std::unique_ptr<TThreadStart> start(static_cast<TThreadStart*>(argument));
  const std::size_t stackSize = start->stackSize;
  std::function<void()> body = std::move(start->body);
  while (body) {
    // Each body starts as on a new thread.
    errno = 0;
    body();
    // The body's captures (a connection and its socket) go now, not when
    // the next body comes.
    body = nullptr;
    body = WaitForNextBody(stackSize);
  }
  return nullptr;
}

struct ThreadAttributes {
  pthread_attr_t value;
  ThreadAttributes() { pthread_attr_init(&value); }
  ~ThreadAttributes() { pthread_attr_destroy(&value); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

}  // namespace

void StartDetachedThread(std::function<void()> body, std::size_t stackSize) {
  if (HandToWaitingThread(body, stackSize)) return;
  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(&attributes.value, stackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attributes.value, PTHREAD_CREATE_DETACHED);
  if (error != 0) throw std::system_error(error, std::generic_category(), "Unable to set up a thread");
  auto owned = std::make_unique<TThreadStart>(TThreadStart{std::move(body), stackSize});
  pthread_t thread;
  error = pthread_create(&thread, &attributes.value, &RunBodies, owned.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "Unable to create a thread");
  owned.release();
}
