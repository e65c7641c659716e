// The listener thread in this process: binding (port 0, a port in use, a
// restart on a port with closed connections), the accept loop handing each
// connection to its own thread, and many connections at once.
#include <gtest/gtest.h>

#include <cerrno>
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
  static std::string Ask(int port, const std::string& request) {
    TTcpSocket client = ConnectLoopback(port);
    if (!client.IsOpen()) return "";
    client.Send(request);
    return ReadUntilClosed(client);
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
      // Each refused source logs one line of its own.
      const std::string reply =
          Ask(listener->Port(), "SOURCE /live HTTP/1.0\r\nice-name: Mix\r\n" + BasicLine("user" + std::to_string(k), "x") +
                                    "\r\n\r\n");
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

}  // namespace
