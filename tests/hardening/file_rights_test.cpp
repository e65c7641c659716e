// The real service as the unprivileged user nobody, with its files where a
// service user's rights bind: its own files in a directory that it may not
// write (as under /var/log), another user's writable files in a sticky
// directory (as in /tmp), and files that it may not write in a directory that
// it may. Each write succeeds or fails as writing the file itself would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "icecast_listener/listener_test_helpers.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;
using listener_test::Received;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}, {"playlist.txt", 2}}}});
// What the service writes while a source sends tracks.
const std::vector<std::string> kWrittenFiles{"metadata.log", "debug_tracks.json", "nowplaying.txt", "playlist.txt"};
const std::string kFrozenLine = "[2026-01-01 00:00:00] Frozen - Line\n";

void MakeFile(const std::string& path, const std::string& content, uid_t owner, gid_t group, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Only root can make the files of another user that the cases need; CI runs
// as root.
class AsRootForNobody : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  }
};

ServiceProcess::Options AsNobody(std::function<void(const std::string&)> prepare) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.unprivileged = true;
  options.prepare = std::move(prepare);
  return options;
}

// A source with a mix of two tracks; the connection stays open while the
// checks run.
class TwoTracks {
 public:
  explicit TwoTracks(int port) : FSource(port, SourceOf("dj", "dj-pw")), FHead(FSource.ReadResponseHead(10s)) {
    static const std::string mix = MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}});
    if (Accepted()) FSource.Send(mix);
  }
  bool Accepted() const { return FHead == "HTTP/1.0 200 OK\r\n\r\n"; }
  const std::string& Head() const { return FHead; }

 private:
  SourceClient FSource;
  std::string FHead;
};

// ---- Files that the service's user may write ---------------------------------

struct WritableFiles {
  const char* name;
  mode_t directoryMode;  // of the directory, which belongs to root
  uid_t owner;           // of each file
  gid_t group;
  mode_t fileMode;
};
void PrintTo(const WritableFiles& files, std::ostream* out) { *out << files.name; }

class WritableFilesInService : public AsRootForNobody, public testing::WithParamInterface<WritableFiles> {};

TEST_P(WritableFilesInService, AreWrittenAndKeepTheirOwnerAndMode) {
  const WritableFiles files = GetParam();
  ServiceProcess service(AsNobody([&](const std::string& directory) {
    for (const std::string& name : kWrittenFiles) {
      MakeFile(directory + "/" + name, "", files.owner, files.group, files.fileMode);
    }
    ASSERT_EQ(::chmod(directory.c_str(), files.directoryMode), 0);
  }));
  const TempDir& dir = service.Directory();
  const int port = service.Port();
  {
    const TwoTracks source(port);
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", "] Artist 2 - Title 2\n"));
    EXPECT_TRUE(service.WaitForFileText("playlist.txt", "] Artist 2 - Title 2\n"));
    const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
    EXPECT_NE(document.body.find("\"artist\": \"Artist 2\", \"title\": \"Title 2\""), std::string::npos)
        << document.body;
  }
  EXPECT_EQ(SplitLines(dir.Read("playlist.txt")).size(), 2U) << dir.Read("playlist.txt");
  EXPECT_EQ(dir.Read("metadata.log").find("Raised exception"), std::string::npos) << dir.Read("metadata.log");
  for (const std::string& name : kWrittenFiles) {
    const struct stat info = StatOf(dir.File(name));
    EXPECT_EQ(info.st_uid, files.owner) << name;
    EXPECT_EQ(info.st_gid, files.group) << name;
    EXPECT_EQ(info.st_mode & 07777, files.fileMode) << name;
  }
  // No temporary file was left beside them.
  std::vector<std::string> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) temporaries.push_back(name);
  }
  EXPECT_EQ(temporaries, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Places, WritableFilesInService,
    testing::Values(WritableFiles{"OwnFilesInADirectoryThatTakesNoNewFile", 0755, kNobody, kNogroup, 0644},
                    WritableFiles{"AnotherUsersFilesOfMode666InAStickyDirectory", 01777, 0, 0, 0666}),
    [](const testing::TestParamInfo<WritableFiles>& info) { return info.param.name; });

// ---- Files that the service's user may not write -------------------------------

class FileThatMayNotBeWritten : public AsRootForNobody {};

TEST_F(FileThatMayNotBeWritten, APlaylistStaysAsItWasAndEachTrackLogsTheRefusal) {
  ServiceProcess service(AsNobody([](const std::string& directory) {
    MakeFile(directory + "/playlist.txt", kFrozenLine, 0, 0, 0444);
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracks source(service.Port());
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", "] Artist 2 - Title 2\n"));
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
  }
  const std::string refusal =
      "TMetadataBroadcasterGenericLogfile.Broadcast - Raised exception EFileError: \"Unable to create "
      "\"playlist.txt\": Permission denied\"";
  std::size_t refusals = 0;
  for (const std::string& line : SplitLines(dir.Read("metadata.log"))) {
    if (line.find(refusal) != std::string::npos) ++refusals;
  }
  EXPECT_EQ(refusals, 2U) << dir.Read("metadata.log");
  EXPECT_EQ(dir.Read("playlist.txt"), kFrozenLine);
  const struct stat info = StatOf(dir.File("playlist.txt"));
  EXPECT_EQ(info.st_uid, 0U);
  EXPECT_EQ(info.st_mode & 07777, 0444U);
}

TEST_F(FileThatMayNotBeWritten, ALogEndsEverySourceWithoutAnAnswerAndStaysAsItWas) {
  const std::string logLine = "[2026-01-01 00:00:00] Log file created.\n";
  ServiceProcess service(AsNobody([&](const std::string& directory) {
    MakeFile(directory + "/metadata.log", logLine, 0, 0, 0444);
  }));
  const TempDir& dir = service.Directory();
  const int port = service.Port();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TwoTracks source(port);
    EXPECT_EQ(source.Head(), "");
  }
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest("/"))).ok);
  EXPECT_EQ(dir.Read("metadata.log"), logLine);
  EXPECT_EQ(StatOf(dir.File("metadata.log")).st_uid, 0U);
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowplaying.txt")));
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

}  // namespace
