// Starts the listener's threads: detached, with a stack of a chosen size, each
// one ending on its own when its body returns. Nobody joins them.
#pragma once

#include <cstddef>
#include <functional>

// The stack size of the listener thread and of every connection thread.
inline constexpr std::size_t iListenerThreadStackSize = 4194304;

// Runs body in a new detached thread. Throws std::system_error when the
// system refuses the thread; body is then never run.
void StartDetachedThread(std::function<void()> body, std::size_t stackSize = iListenerThreadStackSize);
