// Detached threads with a chosen stack size, over pthreads (std::thread cannot
// set the stack size). A thread whose body has returned waits a short while
// for the next body of the same stack size instead of ending, so a burst of
// short connections does not pay for a new thread (and its stack) each time.
// The waiting threads are few and each waits a bounded time; a body that
// finds none waiting gets a new thread, as it always did.
#include "icecast_listener/detached_thread.h"

#include <pthread.h>

#include <algorithm>
#include <array>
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

// The place of one waiting thread. Slots are never freed, so a hand-off may
// wake its thread after leaving the lock: a wake that comes late finds a slot
// that is free or taken again, and its waiter goes back to waiting.
struct TWaitingSlot {
  bool taken = false;   // a thread waits here, or has been handed a body
  bool handed = false;  // set, with body, by the hand-off
  std::size_t stackSize = 0;
  std::function<void()> body;
  std::condition_variable wake;
};

// The waiting threads. One lock guards every slot and the list.
struct TWaitingThreads {
  TWaitingThreads() { waiting.reserve(kMaxWaitingThreads); }
  std::mutex lock;
  std::array<TWaitingSlot, kMaxWaitingThreads> slots;
  std::vector<std::size_t> waiting;  // slots with a waiting thread, newest last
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
  TWaitingSlot* taker = nullptr;
  {
    const std::lock_guard<std::mutex> guard(threads.lock);
    const auto found = std::find_if(threads.waiting.rbegin(), threads.waiting.rend(),
                                    [&](std::size_t slot) { return threads.slots[slot].stackSize == stackSize; });
    if (found == threads.waiting.rend()) return false;
    taker = &threads.slots[*found];
    threads.waiting.erase(std::next(found).base());
    taker->body = std::move(body);
    taker->handed = true;
  }
  // Outside the lock, so that the woken thread does not wait for it.
  taker->wake.notify_one();
  return true;
}

// Waits for the next body; empty when the wait ran out or every slot is taken.
std::function<void()> WaitForNextBody(std::size_t stackSize) {
  TWaitingThreads& threads = WaitingThreads();
  std::unique_lock<std::mutex> guard(threads.lock);
  const auto free = std::find_if(threads.slots.begin(), threads.slots.end(),
                                 [](const TWaitingSlot& slot) { return !slot.taken; });
  if (free == threads.slots.end()) return {};
  TWaitingSlot& self = *free;
  self.taken = true;
  self.handed = false;
  self.stackSize = stackSize;
  threads.waiting.push_back(static_cast<std::size_t>(free - threads.slots.begin()));
  const auto deadline = std::chrono::steady_clock::now() + kWaitForNextBody;
  std::function<void()> body;
  if (self.wake.wait_until(guard, deadline, [&self] { return self.handed; })) {
    body = std::move(self.body);
    self.body = nullptr;
  } else {
    threads.waiting.erase(std::find(threads.waiting.begin(), threads.waiting.end(),
                                    static_cast<std::size_t>(free - threads.slots.begin())));
  }
  self.taken = false;
  return body;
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
