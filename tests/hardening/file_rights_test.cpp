// The real service as the unprivileged user nobody, with its files where a
// service user's rights bind: its own files in a directory that it may not
// write (as under /var/log), another user's writable files in a sticky
// directory (as in /tmp) or in a directory open to all, and files that it may
// not write in a directory that it may. Each write succeeds or fails as
// writing the file itself would, and a file keeps its owner and mode.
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
#include "hardening/service_files.h"
#include "hardening/two_tracks_source.h"
#include "icecast_listener/listener_test_helpers.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using listener_test::Received;

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}, {"playlist.txt", 2}}}});
// What the service writes while a source sends tracks.
const std::vector<std::string> kWrittenFiles{"metadata.log", "debug_tracks.json", "nowplaying.txt", "playlist.txt"};
const std::string kFrozenLine = "[2026-01-01 00:00:00] Frozen - Line\n";

ServiceProcess::Options AsNobody(std::function<void(const std::string&)> prepare) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.unprivileged = true;
  options.prepare = std::move(prepare);
  return options;
}

// ---- Files that the service's user may write ---------------------------------

struct WritableFiles {
  const char* name;
  mode_t directoryMode;  // of the directory, which belongs to root
  uid_t owner;           // of each file
  gid_t group;
  mode_t fileMode;
};
void PrintTo(const WritableFiles& files, std::ostream* out) { *out << files.name; }

class WritableFilesInService : public AsRoot, public testing::WithParamInterface<WritableFiles> {};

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
    const TwoTracksSource source(port, "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", "] Artist 2 - Title 2\n"));
    EXPECT_TRUE(service.WaitForFileText("playlist.txt", "] Artist 2 - Title 2\n"));
    const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
    EXPECT_NE(document.body.find("\"artist\": \"Artist 2\", \"title\": \"Title 2\""), std::string::npos)
        << document.body;
  }
  EXPECT_TRUE(WaitForDeparture(service));
  EXPECT_EQ(SplitLines(dir.Read("playlist.txt")).size(), 2U) << dir.Read("playlist.txt");
  EXPECT_EQ(dir.Read("metadata.log").find("Raised exception"), std::string::npos) << dir.Read("metadata.log");
  for (const std::string& name : kWrittenFiles) {
    const struct stat info = StatOf(dir.File(name));
    EXPECT_EQ(info.st_uid, files.owner) << name;
    EXPECT_EQ(info.st_gid, files.group) << name;
    EXPECT_EQ(info.st_mode & 07777, files.fileMode) << name;
  }
  // No temporary file was left beside them.
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Places, WritableFilesInService,
    testing::Values(WritableFiles{"OwnFilesInADirectoryThatTakesNoNewFile", 0755, kNobody, kNogroup, 0644},
                    WritableFiles{"AnotherUsersFilesOfMode666InAStickyDirectory", 01777, 0, 0, 0666},
                    // A replacement could only be the service's user's: the files are written in place.
                    WritableFiles{"AnotherUsersFilesOfMode666InADirectoryOpenToAll", 0777, 0, 0, 0666}),
    [](const testing::TestParamInfo<WritableFiles>& info) { return info.param.name; });

// ---- Files that the service's user may not write -------------------------------

class FileThatMayNotBeWritten : public AsRoot {};

TEST_F(FileThatMayNotBeWritten, APlaylistStaysAsItWasAndEachTrackLogsTheRefusal) {
  ServiceProcess service(AsNobody([](const std::string& directory) {
    MakeFile(directory + "/playlist.txt", kFrozenLine, 0, 0, 0444);
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", "] Artist 2 - Title 2\n"));
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
  }
  EXPECT_TRUE(WaitForDeparture(service));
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
  ExpectEverySourceDropped(service);
  EXPECT_EQ(dir.Read("metadata.log"), logLine);
  EXPECT_EQ(StatOf(dir.File("metadata.log")).st_uid, 0U);
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowplaying.txt")));
}

}  // namespace
