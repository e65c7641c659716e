// The real service when the system refuses it a connection thread: the
// listener logs the refusal, closes the connection and goes on accepting; when
// that line cannot be logged either, the listener ends and the service runs
// on. The refusal is the system's own: a limit of no further threads
// (RLIMIT_NPROC), set on the running service, which runs as an unprivileged
// user so that the limit binds also when the tests run as root.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hardening/loopback_connection.h"
#include "listener_test_helpers.h"
#include "metadata_commons.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using listener_test::ConnectLoopback;
using listener_test::WaitFor;

const std::string kRefusedLine =
    "std::system_error raised: \"Unable to create a thread: Resource temporarily unavailable\".";

ServiceProcess::Options UnprivilegedService() {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.unprivileged = true;
  return options;
}

// Sets the soft limit on the service's threads, up to its hard limit, from a
// child that becomes the service's user: root may lack CAP_SYS_RESOURCE, and
// without it a process changes the limits of its own user's processes only.
bool SetThreadLimit(const ServiceProcess& service, rlim_t soft) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls between fork and _exit.
    if (::geteuid() == 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                             ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
                             ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    rlimit limit{};
    if (::prlimit(service.Pid(), RLIMIT_NPROC, nullptr, &limit) != 0) ::_exit(3);
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    ::_exit(::prlimit(service.Pid(), RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 4);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// No further thread at all, or as many as the system allows.
void RefuseThreads(const ServiceProcess& service) { ASSERT_TRUE(SetThreadLimit(service, 0)); }
void AllowThreads(const ServiceProcess& service) { ASSERT_TRUE(SetThreadLimit(service, RLIM_INFINITY)); }

// A connection that sends nothing: served, it would wait for its request;
// without a thread it is closed at once, without a byte.
bool ClosedWithoutAReply(int port) {
  LoopbackConnection connection(port);
  std::string bytes;
  return connection.ReadUntilClosed(bytes, 10s) && bytes.empty();
}

// The log's lines after their time stamps.
std::vector<std::string> LogTexts(const ServiceProcess& service) {
  std::vector<std::string> texts;
  for (const std::string& line : SplitLines(service.Directory().Read("metadata.log"))) {
    texts.push_back(line.size() > 22 ? line.substr(22) : line);
  }
  return texts;
}

}  // namespace

TEST(RefusedConnectionThread, IsLoggedItsConnectionClosedAndTheListenerGoesOn) {
  ServiceProcess service(UnprivilegedService());
  const int port = service.Port();
  service.WaitForOutput("WebUI started at");

  RefuseThreads(service);
  EXPECT_TRUE(ClosedWithoutAReply(port));
  EXPECT_TRUE(ClosedWithoutAReply(port));
  const std::vector<std::string> expected{"Log file created.", kRefusedLine, kRefusedLine};
  EXPECT_TRUE(WaitFor([&] { return LogTexts(service) == expected; }, 10s))
      << service.Directory().Read("metadata.log");

  AllowThreads(service);
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest("/robots.txt"))).ok);
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt);
  EXPECT_EQ(service.ErrorOutput(), "");
}

TEST(RefusedConnectionThread, ThatCannotBeLoggedEndsTheListenerAndTheServiceRunsOn) {
  ServiceProcess::Options options = UnprivilegedService();
  // Every log write fails: a directory stands where the log file would be.
  options.prepare = [](const std::string& directory) { std::filesystem::create_directory(directory + "/metadata.log"); };
  ServiceProcess service(options);
  const int port = service.Port();
  service.WaitForOutput("WebUI started at");
  const int threadsWithListener = service.ThreadCount();
  const std::string consoleBefore = service.Output();

  RefuseThreads(service);
  EXPECT_TRUE(ClosedWithoutAReply(port));
  // The listener's thread ends, and its port with it.
  EXPECT_TRUE(WaitFor([&] { return service.ThreadCount() == threadsWithListener - 1; }, 20s))
      << service.ThreadCount() << " threads, " << threadsWithListener << " with the listener";
  EXPECT_TRUE(WaitFor([&] { return !ConnectLoopback(port).IsOpen(); }, 10s));

  // The service itself goes on, silently and without a listener.
  AllowThreads(service);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(ConnectLoopback(port).IsOpen());
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt);
  EXPECT_EQ(service.Output(), consoleBefore);
  EXPECT_EQ(service.ErrorOutput(), "");
  EXPECT_TRUE(std::filesystem::is_directory(service.Directory().File("metadata.log")));
}
