// Detached threads with a chosen stack size, over pthreads (std::thread cannot
// set the stack size).
#include "icecast_listener/detached_thread.h"

#include <pthread.h>

#include <memory>
#include <utility>
#include <system_error>

namespace {

void* RunBody(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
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
  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(&attributes.value, stackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attributes.value, PTHREAD_CREATE_DETACHED);
  if (error != 0) throw std::system_error(error, std::generic_category(), "Unable to set up a thread");
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  error = pthread_create(&thread, &attributes.value, &RunBody, owned.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "Unable to create a thread");
  owned.release();
}
