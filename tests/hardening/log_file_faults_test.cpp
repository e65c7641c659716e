// The real service with a "metadata.log" that cannot be written: a link to
// /dev/full, a directory in its place, or a directory that refuses new files
// (immutable, which binds root too). It must keep serving, and what the log
// already held must still be there afterwards.
#include <gtest/gtest.h>

#include <linux/fs.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hardening/directory_flag.h"
#include "hardening/line_file_check.h"
#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "icecast_listener/listener_test_helpers.h"
#include "metadata_commons.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"playlist.txt", 2}}}});

// A source that connects, sends a mix with two tracks and goes; the service
// must stay up whatever the handshake and the scanner meet.
void SourceComesAndGoes(int port) {
  static const std::string mix = MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}});
  SourceClient source(port, SourceOf("dj", "dj-pw"));
  (void)source.ReadResponseHead(10s);
  try {
    source.Send(mix);
  } catch (const std::exception&) {
    // the service may have ended the connection when its log line failed
  }
}

void ExpectServing(ServiceProcess& service) {
  const int port = service.Port();
  for (int request = 0; request < 5; ++request) {
    const HttpReply reply = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
    EXPECT_TRUE(reply.ok);
  }
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest("/"))).ok);
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

ServiceProcess::Options WithLogStandIn(std::function<void(const std::string&)> prepare) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.prepare = std::move(prepare);
  return options;
}

TEST(LogFileFaults, LogLinkedToAFullDiskLeavesTheServiceServing) {
  ServiceProcess service(WithLogStandIn([](const std::string& directory) {
    std::filesystem::create_symlink("/dev/full", directory + "/metadata.log");
  }));
  ExpectServing(service);
  SourceComesAndGoes(service.Port());
  SourceComesAndGoes(service.Port());
  ExpectServing(service);
  EXPECT_EQ(std::filesystem::read_symlink(service.Directory().File("metadata.log")), "/dev/full");
}

TEST(LogFileFaults, DirectoryInPlaceOfTheLogLeavesTheServiceServing) {
  ServiceProcess service(WithLogStandIn([](const std::string& directory) {
    std::filesystem::create_directory(directory + "/metadata.log");
  }));
  ExpectServing(service);
  SourceComesAndGoes(service.Port());
  ExpectServing(service);
  EXPECT_TRUE(std::filesystem::is_directory(service.Directory().File("metadata.log")));
}

// No entry can be made, renamed or removed in an immutable directory, not
// even by root.
bool SetImmutable(const std::string& path, bool immutable) {
  return SetDirectoryFlag(path, FS_IMMUTABLE_FL, immutable);
}

std::size_t DeparturesIn(const std::string& log) {
  std::size_t count = 0;
  for (const std::string& line : SplitLines(log)) {
    if (line.find(listener_test::kDeparted) != std::string::npos) ++count;
  }
  return count;
}

class ImmutableDirectory {
 public:
  explicit ImmutableDirectory(std::string path) : FPath(std::move(path)), FSet(SetImmutable(FPath, true)) {}
  ~ImmutableDirectory() {
    if (FSet) SetImmutable(FPath, false);
  }
  ImmutableDirectory(const ImmutableDirectory&) = delete;
  ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;
  bool IsSet() const { return FSet; }

 private:
  std::string FPath;
  bool FSet;
};

TEST(LogFileFaults, DirectoryThatRefusesWritesLeavesTheServiceServingAndTheLogWhole) {
  ServiceProcess service(WithLogStandIn(nullptr));
  const TempDir& dir = service.Directory();
  SourceComesAndGoes(service.Port());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (dir.Read("metadata.log").find("ARTIST=\"Artist 1\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string before = dir.Read("metadata.log");
  ASSERT_NE(before.find("ARTIST=\"Artist 1\""), std::string::npos) << before;
  {
    const ImmutableDirectory frozen(dir.Path());
    if (!frozen.IsSet()) GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
    ASSERT_FALSE(WholeLines(dir.Read("metadata.log")) == std::nullopt);
    SourceComesAndGoes(service.Port());
    ExpectServing(service);
    // The log is now written in place, so a read may meet it half written:
    // look once both sources have left and nothing more is written.
    const auto departed = std::chrono::steady_clock::now() + 20s;
    while (DeparturesIn(dir.Read("metadata.log")) < 2 && std::chrono::steady_clock::now() < departed) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(dir.Read("metadata.log").substr(0, before.size()), before);
  }
  // Writable again: the next lines join what was there.
  SourceComesAndGoes(service.Port());
  ExpectServing(service);
  const auto waitUntil = std::chrono::steady_clock::now() + 20s;
  while (dir.Read("metadata.log").size() <= before.size() && std::chrono::steady_clock::now() < waitUntil) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string after = dir.Read("metadata.log");
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_GT(after.size(), before.size());
  const auto lines = WholeLines(after);
  ASSERT_TRUE(lines.has_value());
  for (const std::string& line : *lines) EXPECT_TRUE(IsLogFileLine(line)) << line;
}

}  // namespace
