// Starts the listener's threads: detached, with a stack of a chosen size.
// Nobody joins them. A thread whose body has returned waits a few seconds for
// another body of the same stack size and then ends; at most a few dozen wait
// at once.
#pragma once

#include <cstddef>
#include <functional>

// The stack size of the listener thread and of every connection thread.
inline constexpr std::size_t iListenerThreadStackSize = 4194304;

// Runs body in a detached thread of its own: one that waits for a body, or a
// new one when none waits. What body captured is destroyed when it returns.
// Throws std::system_error when the system refuses a new thread; body is then
// never run.
void StartDetachedThread(std::function<void()> body, std::size_t stackSize = iListenerThreadStackSize);
