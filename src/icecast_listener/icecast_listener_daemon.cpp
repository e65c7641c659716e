// The listener thread and the log file "metadata.log".
#include "icecast_listener/icecast_listener_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "icecast_listener/detached_thread.h"
#include "icecast_listener/icecast_listener_thread.h"
#include "icecast_listener/tcp_socket.h"

extern char** environ;

namespace {

constexpr int kListenBacklog = 1024;
constexpr int kAcceptWaitMs = 1000;
constexpr int kAcceptRetryPauseMs = 50;

#ifdef __APPLE__
constexpr const char* kBrowserLauncher = "open";
#else
constexpr const char* kBrowserLauncher = "xdg-open";
#endif

// Hands the address to the desktop's browser launcher, without a shell and
// with its output discarded. A launcher that cannot start is ignored; one
// that starts is reaped by a thread of its own, so the accept loop never
// waits on it and it leaves no zombie.
void OpenURL(const std::string& address) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The service ignores SIGPIPE and SIGXFSZ; the launcher gets the defaults
  // back, as a shell would start it.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string program = kBrowserLauncher;
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = -1;
  const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return;
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
  }
}

}  // namespace

void TIceCastDaemon::Start(std::int32_t port, const TTamselConfig& config) { Start(port, config, TOptions{}); }

void TIceCastDaemon::Start(std::int32_t port, const TTamselConfig& config, TOptions options) {
  auto daemon = std::make_shared<TIceCastDaemon>(port, config, std::move(options));
  StartDetachedThread([daemon] { daemon->Execute(); });
}

TIceCastDaemon::TIceCastDaemon(std::int32_t port, const TTamselConfig& config, TOptions options)
    : FConfig(config), FPort(port), FOptions(std::move(options)) {
  if (!FOptions.logSink) FOptions.logSink = &TIceCastDaemon::Log;
}

void TIceCastDaemon::Execute() {
  TTcpSocket socket;
  const bool bound = FPort >= 0 && FPort <= 65535 && socket.Bind("0.0.0.0", static_cast<std::uint16_t>(FPort));
  if (!bound) {
    ServerAction("Unable to bind.");
    if (FOptions.onBound) FOptions.onBound(-1);
    return;
  }
  socket.Listen(kListenBacklog);
  const int port = socket.LocalPort();
  if (port == FPort) {
    ServerAction("Listening server started on port 127.0.0.1:" + std::to_string(port) + ".");
  } else {
    ServerAction("Listening server started on port 127.0.0.1:" + std::to_string(port) +
                 ". Should've been #" + std::to_string(FPort) + "?");
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  ServerAction("WebUI started at " + address);
  if (FOptions.openBrowser) OpenURL(address);
  if (FOptions.onBound) FOptions.onBound(port);

  try {
    const auto stopRequested = [this] { return FOptions.stopRequested && *FOptions.stopRequested; };
    while (!stopRequested()) {
      if (!socket.CanRead(kAcceptWaitMs)) continue;
      // Every connection that waits is taken before the next poll.
      while (!stopRequested()) {
        TTcpSocket connection = socket.Accept();
        const int error = socket.LastError();
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error != 0) {
          // With no descriptor left the waiting connection stays readable; a
          // short pause keeps the retry from spinning on a core.
          std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryPauseMs));
          break;
        }
        try {
          TIceCastThread::Start(std::move(connection), FOptions.logSink, FConfig, FOptions.fragmentDirectory);
        } catch (const std::exception& failure) {
          FOptions.logSink(ExceptionClassName(failure) + " raised: \"" + failure.what() + "\".");
        }
      }
    }
  } catch (...) {
    // Leaves the accept loop; the service goes on without a listener.
  }
}

void TIceCastDaemon::Log(const std::string& message) { LogTo("metadata.log", message); }

void TIceCastDaemon::LogTo(const std::string& path, const std::string& message) {
  if (message.empty()) return;
  std::vector<std::string> lines;
  const std::lock_guard<std::mutex> lock(csLogFileAccessCriticalSection);
  // Appended, not "[" + a temporary, which makes g++ 12 at -O3 report a false
  // -Wrestrict.
  const std::string stamp = std::string("[").append(FormattedDateTime()).append("] ");
  if (FileExists(path)) {
    lines = SplitLines(ReadWholeFile(path));
  } else {
    lines.push_back(stamp + "Log file created.");
  }
  lines.push_back(stamp + message);
  WriteFileAtomically(path, JoinLines(lines));
}
