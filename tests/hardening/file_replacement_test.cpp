// The real service rewriting its files where such a service really runs: a
// file of another directory bound onto its name (a container's volume), a
// file with a second name, a file with an access list and another extended
// attribute, the temporary files of a killed run lying beside the files, and
// a file-size limit. Where a rename would give the name a file that is not the
// same to everyone who holds it, the file is written in place; an ordinary
// file is still replaced whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "hardening/service_files.h"
#include "hardening/two_tracks_source.h"
#include "icecast_listener/listener_test_helpers.h"
#include "metadata_commons.h"
#include "support/held_file.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using listener_test::Received;

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}, {"playlist.txt", 2}}}});
const std::string kLastTrackLine = "] Artist 2 - Title 2\n";
const std::string kLastTrackInDocument = "\"artist\": \"Artist 2\", \"title\": \"Title 2\"";

ServiceProcess::Options Service(std::vector<std::string> wrapper, std::function<void(const std::string&)> prepare) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.wrapper = std::move(wrapper);
  options.prepare = std::move(prepare);
  return options;
}

// Wrapper words: a shell that runs the commands in the service's directory,
// then becomes the service.
std::vector<std::string> ShellThenService(const std::string& commands) {
  return {"/bin/sh", "-c", commands + " && exec \"$@\"", "sh"};
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const std::vector<std::string> kPrivateMounts = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
// The service as process 1, as in a container.
const std::vector<std::string> kProcessOne = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};

// What a command prints on its standard output and error.
std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), &::pclose);
  std::string output;
  char chunk[4096];
  for (std::size_t got = 0; pipe && (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) output.append(chunk, got);
  return output;
}

std::string AttributeOf(const std::string& path, const std::string& name) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// The lines of "metadata.log" that report a failure.
std::vector<std::string> FailureLines(const std::string& log) {
  std::vector<std::string> failures;
  for (const std::string& line : SplitLines(log)) {
    if (line.find("Unable to") != std::string::npos || line.find("raised") != std::string::npos) {
      failures.push_back(line);
    }
  }
  return failures;
}

class ServiceFiles : public AsRoot {};

TEST_F(ServiceFiles, BoundOntoTheirNamesAreWrittenThroughTheBinding) {
  // As a container's volume of one file: the files of host/ bound onto the
  // service's names, inside a mount namespace of the service's own.
  const std::vector<std::string> bound{"metadata.log", "nowplaying.txt"};
  ServiceProcess service(Service(
      Joined(kPrivateMounts, ShellThenService("/usr/bin/mount --bind host/metadata.log metadata.log && "
                                              "/usr/bin/mount --bind host/nowplaying.txt nowplaying.txt")),
      [&](const std::string& directory) {
        std::filesystem::create_directory(directory + "/host");
        for (const std::string& name : bound) {
          MakeFile(directory + "/" + name, "", 0, 0, 0644);
          MakeFile(directory + "/host/" + name, "", 0, 0, 0644);
        }
      }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << "answer: \"" << source.Head() << "\"\n" << service.ErrorOutput();
    EXPECT_TRUE(service.WaitForFileText("host/metadata.log", Received("Artist 2", "Title 2")));
    EXPECT_TRUE(service.WaitForFileText("host/nowplaying.txt", kLastTrackLine));
    EXPECT_TRUE(service.WaitForFileText("playlist.txt", kLastTrackLine));
  }
  EXPECT_TRUE(WaitForDeparture(service, "host/metadata.log"));
  EXPECT_EQ(FailureLines(dir.Read("host/metadata.log")), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
}

TEST(ServiceFilesAsAnyUser, WithASecondNameKeepOneContentUnderBothNames) {
  ServiceProcess service(Service({}, [](const std::string& directory) {
    std::filesystem::create_directory(directory + "/elsewhere");
    MakeFile(directory + "/nowplaying.txt", "", ::geteuid(), ::getegid(), 0644);
    MakeFile(directory + "/metadata.log", "", ::geteuid(), ::getegid(), 0644);
    std::filesystem::create_hard_link(directory + "/nowplaying.txt", directory + "/elsewhere/now.txt");
    std::filesystem::create_hard_link(directory + "/metadata.log", directory + "/elsewhere/service.log");
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("elsewhere/service.log", Received("Artist 2", "Title 2")));
    EXPECT_TRUE(service.WaitForFileText("elsewhere/now.txt", kLastTrackLine));
  }
  EXPECT_TRUE(WaitForDeparture(service));
  for (const auto& [name, other] : std::map<std::string, std::string>{{"nowplaying.txt", "elsewhere/now.txt"},
                                                                      {"metadata.log", "elsewhere/service.log"}}) {
    const struct stat first = StatOf(dir.File(name));
    const struct stat second = StatOf(dir.File(other));
    EXPECT_EQ(first.st_ino, second.st_ino) << name;
    EXPECT_EQ(first.st_nlink, 2U) << name;
    EXPECT_EQ(dir.Read(name), dir.Read(other)) << name;
  }
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
}

TEST_F(ServiceFiles, KeepTheirAccessListAndExtendedAttributes) {
  // Mode 0640 of root's, and an access list that lets the streaming
  // software's user (here nobody) read it.
  const std::vector<std::string> names{"metadata.log", "nowplaying.txt"};
  std::vector<HeldFile> oldFiles;
  ServiceProcess service(Service({}, [&](const std::string& directory) {
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    for (const std::string& name : names) {
      const std::string path = directory + "/" + name;
      MakeFile(path, "", 0, 0, 0640);
      ASSERT_EQ(CommandOutput("/usr/bin/setfacl -m u:nobody:r " + path), "");
      ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "dj-desk", 7, 0), 0);
      oldFiles.emplace_back(path);
    }
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", kLastTrackLine));
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
  }
  EXPECT_TRUE(WaitForDeparture(service));
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const std::string path = dir.File(names[k]);
    EXPECT_EQ(CommandOutput("/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/cat " + path),
              dir.Read(names[k]));
    EXPECT_EQ(AttributeOf(path, "user.origin"), "dj-desk");
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640U);
    // It was still replaced whole: the old file has no name left.
    EXPECT_EQ(oldFiles[k].Status().st_nlink, 0U);
  }
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
}

TEST(ServiceFilesAsAnyUser, OrdinaryFilesAreReplacedWhole) {
  const std::vector<std::string> names{"metadata.log", "nowplaying.txt", "playlist.txt"};
  std::vector<HeldFile> oldFiles;
  ServiceProcess service(Service({}, [&](const std::string& directory) {
    for (const std::string& name : names) {
      MakeFile(directory + "/" + name, "", ::geteuid(), ::getegid(), 0644);
      oldFiles.emplace_back(directory + "/" + name);
    }
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("playlist.txt", kLastTrackLine));
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
  }
  EXPECT_TRUE(WaitForDeparture(service));
  for (std::size_t k = 0; k < names.size(); ++k) {
    const struct stat old = oldFiles[k].Status();
    EXPECT_EQ(old.st_nlink, 0U) << names[k] << " was written in place";
    EXPECT_NE(StatOf(dir.File(names[k])).st_ino, old.st_ino) << names[k];
  }
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
}

// ---- What a killed run leaves behind -------------------------------------------

struct LeftoverPlace {
  const char* name;
  bool withoutUnnamedFiles;  // the files on a FUSE file system (bindfs), which has none
};
void PrintTo(const LeftoverPlace& place, std::ostream* out) { *out << place.name; }

class LeftoversOfAKilledRun : public AsRoot, public testing::WithParamInterface<LeftoverPlace> {};

TEST_P(LeftoversOfAKilledRun, BlockNoWriteOfTheServiceAsProcessOne) {
  const LeftoverPlace place = GetParam();
  if (place.withoutUnnamedFiles && !std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  // Where the files lie, below the service's directory.
  const std::string files = place.withoutUnnamedFiles ? "store/" : "";
  std::vector<std::string> wrapper = kProcessOne;
  if (place.withoutUnnamedFiles) {
    wrapper = Joined(Joined(kPrivateMounts, {"--pid", "--fork", "--kill-child"}),
                     ShellThenService("/usr/bin/bindfs store run && cd run"));
  }
  // A run as process 1 names its temporary files ".<name>.tmp-1-<count>",
  // counting from 0; a kill during a write leaves them, half written.
  std::vector<std::string> leftovers;
  for (const char* name : {"metadata.log", "debug_tracks.json", "nowplaying.txt", "playlist.txt"}) {
    // Appended, not "." + a temporary: g++ 12 at -O3 reports a false -Wrestrict.
    for (int count = 0; count < 8; ++count) {
      leftovers.push_back(std::string(".").append(name).append(".tmp-1-").append(std::to_string(count)));
    }
  }
  ServiceProcess service(Service(wrapper, [&](const std::string& directory) {
    if (place.withoutUnnamedFiles) {
      std::filesystem::create_directory(directory + "/store");
      std::filesystem::create_directory(directory + "/run");
    }
    for (const std::string& leftover : leftovers) {
      MakeFile(directory + "/" + files + leftover, "[2026-01-01 00:00:00] Half", 0, 0, 0644);
    }
  }));
  const TempDir& dir = service.Directory();
  {
    const TwoTracksSource source(service.Port(), "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << "answer: \"" << source.Head() << "\"\n" << service.ErrorOutput();
    EXPECT_TRUE(service.WaitForFileText(files + "metadata.log", Received("Artist 2", "Title 2")));
    EXPECT_TRUE(service.WaitForFileText(files + "nowplaying.txt", kLastTrackLine));
    EXPECT_TRUE(service.WaitForFileText(files + "playlist.txt", kLastTrackLine));
  }
  EXPECT_TRUE(WaitForDeparture(service, files + "metadata.log"));
  EXPECT_EQ(FailureLines(dir.Read(files + "metadata.log")), std::vector<std::string>{});
  // The leftovers lie as they were, and nothing was added to them.
  EXPECT_EQ(TemporaryFilesIn(dir.File(files)).size(), leftovers.size());
  for (const std::string& leftover : leftovers) EXPECT_EQ(dir.Read(files + leftover), "[2026-01-01 00:00:00] Half");
}

INSTANTIATE_TEST_SUITE_P(Places, LeftoversOfAKilledRun,
                         testing::Values(LeftoverPlace{"OnTheMachinesDisk", false},
                                         LeftoverPlace{"OnAFileSystemWithoutUnnamedFiles", true}),
                         [](const testing::TestParamInfo<LeftoverPlace>& info) { return info.param.name; });

// ---- A file-size limit ------------------------------------------------------------

// A file of lines from earlier tracks, of about the size given.
std::string EarlierLines(std::size_t size) {
  std::string lines;
  while (lines.size() < size) lines += "[2026-01-01 00:00:00] Earlier Artist - Earlier Title\n";
  return lines;
}

ServiceProcess::Options UnderFileSizeLimit(std::size_t limit, std::function<void(const std::string&)> prepare) {
  return Service({"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "--"}, std::move(prepare));
}

TEST(FileSizeLimit, APlaylistThatWouldPassItKeepsItsContentAndTheServiceGoesOn) {
  const std::string playlist = EarlierLines(16 * 1024);
  // Room for the log's lines, none for a further playlist line.
  ServiceProcess service(UnderFileSizeLimit(playlist.size() + 16, [&](const std::string& directory) {
    MakeFile(directory + "/playlist.txt", playlist, ::geteuid(), ::getegid(), 0644);
  }));
  const TempDir& dir = service.Directory();
  const int port = service.Port();
  {
    const TwoTracksSource source(port, "dj", "dj-pw");
    ASSERT_TRUE(source.Accepted()) << source.Head();
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", kLastTrackLine));
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
    const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
    EXPECT_NE(document.body.find(kLastTrackInDocument), std::string::npos) << document.body;
  }
  EXPECT_TRUE(WaitForDeparture(service));
  const std::string refusal =
      "TMetadataBroadcasterGenericLogfile.Broadcast - Raised exception EFileError: \"Unable to write "
      "\"playlist.txt\": File too large\"";
  std::vector<std::string> expected(2, refusal);
  std::vector<std::string> failures = FailureLines(dir.Read("metadata.log"));
  for (std::string& line : failures) line = line.substr(line.find(") ") + 2);
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(dir.Read("playlist.txt"), playlist);
  EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

TEST(FileSizeLimit, ALogThatCannotGrowDropsTheSourceAndTheServiceGoesOn) {
  const std::string log = EarlierLines(16 * 1024);
  ServiceProcess service(UnderFileSizeLimit(log.size() + 16, [&](const std::string& directory) {
    MakeFile(directory + "/metadata.log", log, ::geteuid(), ::getegid(), 0644);
  }));
  ExpectEverySourceDropped(service);
  EXPECT_EQ(service.Directory().Read("metadata.log"), log);
  EXPECT_EQ(TemporaryFilesIn(service.Directory().Path()), std::vector<std::string>{});
}

}  // namespace
