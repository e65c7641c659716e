// The real service's threads, counted in /proc/<pid>/task, around bursts of
// connections: a few dozen finished connection threads wait for the next
// connection, they end after their wait, and a connection that finds every
// waiting thread busy still gets a thread of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hardening/loopback_connection.h"
#include "listener_test_helpers.h"
#include "support/json_check.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using listener_test::WaitFor;

// At most this many finished connection threads wait at once.
constexpr int kWaitingBound = 32;
constexpr int kBurst = 100;

int ThreadCount(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

class WaitingConnectionThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceProcess::Options options;
    options.arguments = {"--port=0"};
    service = std::make_unique<ServiceProcess>(options);
    port = service->Port();
    // The main thread, the listener and whatever the build's runtime keeps.
    idle = ThreadCount(service->Pid());
  }
  int Threads() const { return ThreadCount(service->Pid()); }

  // Connections that say nothing, each holding a connection thread.
  std::vector<std::unique_ptr<LoopbackConnection>> HoldSilentConnections(int count) {
    std::vector<std::unique_ptr<LoopbackConnection>> held;
    for (int k = 0; k < count; ++k) held.push_back(std::make_unique<LoopbackConnection>(port));
    const bool allServed = WaitFor([&] { return Threads() >= idle + count; }, 60s);
    EXPECT_TRUE(allServed) << Threads() << " threads for " << count << " connections, " << idle << " when idle";
    return held;
  }

  // kBurst connections at once, then all closed: the connection threads end
  // together, and as many as may wait stay. The wait is seconds, closing takes
  // milliseconds, so the full set is seen before any wait runs out.
  void BurstAndClose() {
    HoldSilentConnections(kBurst).clear();
    const bool settled = WaitFor([this] { return Threads() == idle + kWaitingBound; }, 20s);
    ASSERT_TRUE(settled) << Threads() << " threads after a burst of " << kBurst << ", " << idle << " when idle";
  }

  std::unique_ptr<ServiceProcess> service;
  int port = 0;
  int idle = 0;
};

TEST_F(WaitingConnectionThreads, ABurstLeavesAFewDozenWaitingThatEndAfterTheirWait) {
  BurstAndClose();
  // Requests one after another take a waiting thread each time.
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(ParseOkReply(Exchange(port, GetRequest("/robots.txt"))).ok);
    EXPECT_LE(Threads(), idle + kWaitingBound);
  }
  EXPECT_TRUE(WaitFor([this] { return Threads() == idle; }, 60s))
      << Threads() << " threads long after the burst, " << idle << " when idle";
  EXPECT_EQ(service->WaitForExit(0ms), std::nullopt);
}

TEST_F(WaitingConnectionThreads, AConnectionWhileEveryWaitingThreadIsBusyGetsANewThread) {
  BurstAndClose();
  // Takes every waiting thread and needs new ones besides.
  const auto held = HoldSilentConnections(kWaitingBound + 8);
  const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
  EXPECT_TRUE(document.ok && IsValidJson(document.body)) << document.body;
  // The held connections still take their requests.
  for (std::size_t k = 0; k < held.size(); k += 10) {
    ASSERT_TRUE(held[k]->Send(GetRequest("/robots.txt")));
    std::string response;
    EXPECT_TRUE(held[k]->ReadUntilClosed(response, 20s));
    EXPECT_TRUE(ParseOkReply(response).ok) << "held connection " << k;
  }
}

}  // namespace
