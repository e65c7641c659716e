// The real service holding 2,000 connections that say nothing (each a thread
// of its own waiting for its request line) while browsers keep getting the
// now-playing document.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hardening/loopback_connection.h"
#include "support/json_check.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kIdleConnections = 2000;
// Our sockets, the service's, and room for the browsers and the test program.
constexpr rlim_t kWantedOpenFiles = 2 * kIdleConnections + 512;

// The value of one line of /proc/<pid>/<file>, such as "Max open files" of limits.
std::string ProcLine(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

TEST(IdleConnections, TwoThousandSilentConnectionsDoNotStopTheBrowsers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer keeps only about a thousand threads alive at once";
#endif
  // The service inherits this process's limit on open files.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kWantedOpenFiles) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWantedOpenFiles) {
      GTEST_SKIP() << "the hard limit on open files is " << limit.rlim_max;
    }
    limit.rlim_cur = kWantedOpenFiles;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }

  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  ServiceProcess service(options);
  const int port = service.Port();
  // "Max open files            4512                 4512                 files"
  const std::string serviceLimit = ProcLine(service.Pid(), "limits", "Max open files");
  ASSERT_FALSE(serviceLimit.empty());
  EXPECT_GE(std::stoul(serviceLimit), kWantedOpenFiles) << serviceLimit;

  std::vector<std::unique_ptr<LoopbackConnection>> idle;
  idle.reserve(kIdleConnections);
  for (int i = 0; i < kIdleConnections; ++i) idle.push_back(std::make_unique<LoopbackConnection>(port));

  // Every idle connection is served by a thread of its own, waiting.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int threads = 0;
  while ((threads = service.ThreadCount()) < kIdleConnections &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(threads, kIdleConnections);

  std::atomic<int> served{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < 20; ++b) {
    browsers.emplace_back([&] {
      for (int request = 0; request < 10; ++request) {
        const HttpReply reply = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
        ++(reply.ok && IsValidJson(reply.body) ? served : failed);
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(served, 200);
  EXPECT_EQ(failed, 0);

  // The idle connections are still open, and each still takes its request.
  int closed = 0;
  for (const auto& connection : idle) closed += connection->ClosedByPeer() ? 1 : 0;
  EXPECT_EQ(closed, 0);
  for (int i = 0; i < kIdleConnections; i += 200) {
    ASSERT_TRUE(idle[i]->Send(GetRequest("/robots.txt")));
    std::string response;
    EXPECT_TRUE(idle[i]->ReadUntilClosed(response, 20s));
    EXPECT_TRUE(ParseOkReply(response).ok) << "idle connection " << i;
  }
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt);
}

}  // namespace
