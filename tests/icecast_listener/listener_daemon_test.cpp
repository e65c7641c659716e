// The listener thread in this process: binding (port 0, a port in use, a
// restart on a port with closed connections), the accept loop handing each
// connection to its own thread, and many connections at once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "icecast_listener/icecast_listener_daemon.h"
#include "listener_test_helpers.h"

namespace {

using namespace listener_test;

class ListenerDaemon : public ::testing::Test {
 protected:
  std::unique_ptr<RunningListener> Listen(int port = 0) {
    const std::string logPath = dir.File("metadata.log");
    return std::make_unique<RunningListener>(
        port, *config, [logPath](const std::string& line) { TIceCastDaemon::LogTo(logPath, line); }, dir.Path());
  }
  static std::string Ask(int port, const std::string& request, int timeoutMs = 10000) {
    TTcpSocket client = ConnectLoopback(port);
    if (!client.IsOpen()) return "";
    client.Send(request);
    return ReadUntilClosed(client, timeoutMs);
  }

  TempDir dir;
  std::unique_ptr<TTamselConfig> config = LoadConfig(dir, ConfigXml({{"dj", "pw", "DJ", ""}}));
};

TEST_F(ListenerDaemon, BindsAFreePortForPortZeroAndServesConnections) {
  auto listener = Listen(0);
  ASSERT_GT(listener->Port(), 0);
  const std::string reply = Ask(listener->Port(), "PUT / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 501\r\n", 0), 0u) << reply;
}

TEST_F(ListenerDaemon, PortInUseByAnotherListenerCannotBeBound) {
  TTcpSocket other;
  ASSERT_TRUE(other.Bind("0.0.0.0", 0));
  ASSERT_TRUE(other.Listen(4));
  auto listener = Listen(other.LocalPort());
  EXPECT_EQ(listener->Port(), -1);
}

TEST_F(ListenerDaemon, RestartBindsAgainAfterServingConnections) {
  auto listener = Listen(0);
  const int port = listener->Port();
  ASSERT_GT(port, 0);
  for (int k = 0; k < 3; ++k) ASSERT_FALSE(Ask(port, "PUT / HTTP/1.0\r\n\r\n").empty());
  listener->Stop();

  // The service closed those connections first, so they wait in TIME_WAIT on
  // its side: a socket without SO_REUSEADDR cannot take the port now.
  const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const int plainBind = ::bind(plain, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int plainError = errno;
  ::close(plain);
  if (plainBind == 0) GTEST_SKIP() << "no connection of the first run was left in TIME_WAIT";
  EXPECT_EQ(plainError, EADDRINUSE);

  auto again = Listen(port);
  EXPECT_EQ(again->Port(), port);
  EXPECT_EQ(Ask(port, "PUT / HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 501\r\n", 0), 0u);
}

TEST_F(ListenerDaemon, ServesManyConcurrentConnectionsWithoutLosingALogLine) {
  auto listener = Listen(0);
  constexpr int kConnections = 200;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int k = 0; k < kConnections; ++k) {
    clients.emplace_back([&, k] {
      // Each refused source logs one line of its own. The replies wait for
      // 200 rewrites of the log one after another: slow under a sanitizer on
      // a busy machine, hence the long deadline.
      const std::string reply =
          Ask(listener->Port(), "SOURCE /live HTTP/1.0\r\nice-name: Mix\r\n" + BasicLine("user" + std::to_string(k), "x") +
                                    "\r\n\r\n",
              60000);
      if (reply.rfind("HTTP/1.1 401\r\n", 0) == 0) ++answered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, kConnections);
  listener->Stop();
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  ASSERT_EQ(lines.size(), 1u + kConnections);
  std::set<std::string> users;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::size_t at = lines[k].find("(username=\"");
    ASSERT_NE(at, std::string::npos) << lines[k];
    EXPECT_NE(lines[k].find("] (127.0.0.1,"), std::string::npos) << lines[k];
    users.insert(lines[k].substr(at, lines[k].find('"', at + 11) - at));
  }
  EXPECT_EQ(users.size(), static_cast<std::size_t>(kConnections));
}

// Children of this process that have ended but were never reaped.
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() &&
        state == 'Z') {
      ++zombies;
    }
  }
  ::closedir(proc);
  return zombies;
}

TEST_F(ListenerDaemon, OpensTheWebAddressInTheBrowserAndReapsTheLauncher) {
  TempDir programs;
  const std::string opened = programs.File("opened.txt");
  // The launcher notes the signals that it ignores before the address.
  const std::string launcher = programs.Write(
      "xdg-open", "#!/bin/sh\n/bin/grep SigIgn /proc/$$/status > '" + programs.File("ignored.txt") + "'\necho \"$1\" > '" +
                      opened + "'\n");
  ::chmod(launcher.c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string previousPath = path != nullptr ? path : "";
  ::setenv("PATH", programs.Path().c_str(), 1);
  // As the service does; the launcher must not inherit them.
  const auto previousPipeAction = ::signal(SIGPIPE, SIG_IGN);
  const auto previousFileSizeAction = ::signal(SIGXFSZ, SIG_IGN);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<int> bound;
  auto boundPort = bound.get_future();
  TIceCastDaemon::TOptions options;
  options.logSink = [](const std::string&) {};
  options.stopRequested = stop;
  options.onBound = [promise = std::make_shared<std::promise<int>>(std::move(bound))](int p) { promise->set_value(p); };
  TIceCastDaemon::Start(0, *config, std::move(options));
  // The launcher is started before the port is reported.
  const int port = boundPort.get();
  ::signal(SIGPIPE, previousPipeAction);
  ::signal(SIGXFSZ, previousFileSizeAction);
  ::setenv("PATH", previousPath.c_str(), 1);
  ASSERT_GT(port, 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (programs.Read("opened.txt").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(programs.Read("opened.txt"), "http://127.0.0.1:" + std::to_string(port) + "/\n");
  const std::string ignored = programs.Read("ignored.txt");
  ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0U) << ignored;
  const unsigned long long ignoredSignals = std::stoull(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(ignoredSignals & (1ULL << (SIGPIPE - 1)), 0U) << ignored;
  EXPECT_EQ(ignoredSignals & (1ULL << (SIGXFSZ - 1)), 0U) << ignored;
  // The launcher has ended; give its reaper a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ZombieChildren(), 0);
  // The accept loop did not wait for the launcher.
  TTcpSocket client = ConnectLoopback(port);
  client.Send("PUT / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadUntilClosed(client).substr(0, 13), "HTTP/1.1 501\r");
  *stop = true;
}

TEST_F(ListenerDaemon, MissingBrowserLauncherIsIgnored) {
  TempDir empty;
  const char* path = std::getenv("PATH");
  const std::string previousPath = path != nullptr ? path : "";
  ::setenv("PATH", empty.Path().c_str(), 1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<int> bound;
  auto boundPort = bound.get_future();
  TIceCastDaemon::TOptions options;
  options.logSink = [](const std::string&) {};
  options.stopRequested = stop;
  options.onBound = [promise = std::make_shared<std::promise<int>>(std::move(bound))](int p) { promise->set_value(p); };
  TIceCastDaemon::Start(0, *config, std::move(options));
  const int port = boundPort.get();
  ::setenv("PATH", previousPath.c_str(), 1);
  ASSERT_GT(port, 0);
  TTcpSocket client = ConnectLoopback(port);
  client.Send("PUT / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadUntilClosed(client).substr(0, 13), "HTTP/1.1 501\r");
  *stop = true;
}

}  // namespace
