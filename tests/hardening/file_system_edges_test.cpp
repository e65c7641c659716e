// The real service rewriting its files at the edges of the file systems it
// meets: a disk that fills up while a replacement gets the file's attributes,
// a run directory that is append-only, a reader that holds a lease on a file,
// and a view that maps owners and modes onto the files beneath it. Each case
// gets three tracks and the same checks: what the files show, the failure
// lines, no temporary file left, and a service that goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hardening/directory_flag.h"
#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "hardening/service_files.h"
#include "icecast_listener/listener_test_helpers.h"
#include "metadata_commons.h"
#include "support/held_file.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;
using listener_test::Received;

const std::vector<std::string> kPrivateMounts = {"/usr/bin/unshare", "--mount", "--propagation", "private"};

// Wrapper words: a shell that runs the commands in the service's directory,
// inside a mount namespace of the service's own, then becomes the service.
std::vector<std::string> MountsOfItsOwn(const std::string& commands) {
  std::vector<std::string> words = kPrivateMounts;
  words.insert(words.end(), {"/bin/sh", "-c", commands + " && exec \"$@\"", "sh"});
  return words;
}

// A path below the service's directory as the service sees it, through the
// mounts of its own namespace.
std::string SeenByService(const ServiceProcess& service, const std::string& name) {
  return "/proc/" + std::to_string(service.Pid()) + "/root" + service.Directory().File(name);
}

std::string ReadOrNothing(const std::string& path) {
  try {
    return ReadWholeFile(path);
  } catch (const EFileError&) {
    return "(none)";
  }
}

std::string AttributeOf(const std::string& path, const std::string& name) {
  char value[1024];
  const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

std::string TrackLineEnd(int track) {
  return "] Artist " + std::to_string(track) + " - Title " + std::to_string(track) + "\n";
}

// The lines of "metadata.log" that report a failure, from their reason on.
std::vector<std::string> FailureReasons(const std::string& log) {
  std::vector<std::string> failures;
  for (const std::string& line : SplitLines(log)) {
    if (line.find("Unable to") != std::string::npos || line.find("raised") != std::string::npos) {
      failures.push_back(line.substr(line.find(") ") + 2));
    }
  }
  return failures;
}

// ---- The cases' own steps ----------------------------------------------------------

// What a case holds while the tracks come (a lease, a directory's flag).
using Held = std::shared_ptr<void>;

// A 16 MiB ext4 image of 1 KiB blocks and 256-byte inodes, which the service
// mounts on "disk" in its own namespace.
void MakeSmallDisk(const std::string& directory) {
  const std::string image = directory + "/disk.img";
  std::filesystem::create_directory(directory + "/disk");
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 16 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(std::system(("/usr/sbin/mkfs.ext4 -q -F -b 1024 -I 256 " + image).c_str()), 0);
}

const std::string kEarlierPlaylist = [] {
  std::string lines;
  for (int line = 0; line < 20; ++line) lines += "[2026-01-01 00:00:00] Earlier Artist - Title 00\n";
  return lines;
}();
const std::string kFirstAttribute(400, 'a');
const std::string kSecondAttribute(400, 'b');

// Fills every block of the file system the directory lies on that a file may
// take, as root, who may use the blocks kept for root too.
void FillTheDisk(const std::string& directory) {
  const int fd = ::open((directory + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(64 * 1024, 'f');
  // Blocks set aside for writes not yet on the disk come free again at each
  // sync, so go on until a write right after a sync finds no room.
  for (std::size_t size = chunk.size(); size >= 1024; size /= 2) {
    for (bool wrote = true; wrote;) {
      wrote = false;
      while (::write(fd, chunk.data(), size) > 0) wrote = true;
      ::fsync(fd);
    }
  }
  // A block beyond the end finds no room either.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  EXPECT_EQ(::pwrite(fd, chunk.data(), 1024, (end / 1024 + 1) * 1024), -1) << "the disk still has room";
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

Held FullDiskWithAnAttributedPlaylist(ServiceProcess& service) {
  const std::string disk = SeenByService(service, "disk");
  const std::string playlist = disk + "/playlist.txt";
  MakeFile(playlist, kEarlierPlaylist, 0, 0, 0644);
  EXPECT_EQ(::setxattr(playlist.c_str(), "user.first", kFirstAttribute.data(), kFirstAttribute.size(), 0), 0);
  EXPECT_EQ(::setxattr(playlist.c_str(), "user.second", kSecondAttribute.data(), kSecondAttribute.size(), 0), 0);
  FillTheDisk(disk);
  return nullptr;
}

void ExpectThePlaylistAsItWas(ServiceProcess& service) {
  const std::string playlist = SeenByService(service, "disk/playlist.txt");
  EXPECT_EQ(ReadOrNothing(playlist), kEarlierPlaylist);
  EXPECT_EQ(AttributeOf(playlist, "user.first"), kFirstAttribute);
  EXPECT_EQ(AttributeOf(playlist, "user.second"), kSecondAttribute);
  EXPECT_EQ(TemporaryFilesIn(SeenByService(service, "disk")), std::vector<std::string>{});
}

// Makes the directory append-only (entries can be made in it but never
// renamed or removed, not even by root) until what it returns goes.
Held AppendOnly(const std::string& directory) {
  EXPECT_TRUE(SetDirectoryFlag(directory, FS_APPEND_FL, true)) << "chattr +a " << directory;
  return Held(nullptr, [directory](void*) { SetDirectoryFlag(directory, FS_APPEND_FL, false); });
}

Held AppendOnlyRunDirectory(ServiceProcess& service) { return AppendOnly(service.Directory().Path()); }

void ExpectOnlyTheServicesFiles(ServiceProcess& service) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(service.Directory().Path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".no-programs", ".stderr", ".stdout", "metadata", "metadata.xml",
                                          "metadata.log", "debug_tracks.json", "nowplaying.txt", "playlist.txt"}));
}

std::atomic<int> leaseBreaks{0};

// A reader holding read leases, as a file server does for its clients; the
// system asks it by SIGIO to let go when somebody opens a file for writing.
class ReadLeases {
 public:
  explicit ReadLeases(const std::vector<std::string>& paths) {
    struct sigaction counting {};
    counting.sa_handler = [](int) { leaseBreaks.fetch_add(1); };
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGIO, &counting, &FPrevious);
    for (const std::string& path : paths) {
      FFds.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_GE(FFds.back(), 0) << path;
      EXPECT_EQ(::fcntl(FFds.back(), F_SETLEASE, F_RDLCK), 0) << "lease on " << path;
    }
  }
  ~ReadLeases() {
    for (const int fd : FFds) ::close(fd);
    ::sigaction(SIGIO, &FPrevious, nullptr);
  }
  ReadLeases(const ReadLeases&) = delete;
  ReadLeases& operator=(const ReadLeases&) = delete;

 private:
  std::vector<int> FFds;
  struct sigaction FPrevious {};
};

Held LeasesOnTheLogAndTheNowPlayingFile(ServiceProcess& service) {
  leaseBreaks = 0;
  return std::make_shared<ReadLeases>(
      std::vector<std::string>{service.Directory().File("metadata.log"), service.Directory().File("nowplaying.txt")});
}

void ExpectTheLeasesMet(ServiceProcess&) { EXPECT_GT(leaseBreaks.load(), 0) << "no write met a lease"; }

constexpr uid_t kDaemon = 1;

// A file beneath the view that its group may read, which the view shows as
// nobody's and readable by all.
void FileBeneathAView(const std::string& directory) {
  std::filesystem::create_directory(directory + "/real");
  std::filesystem::create_directory(directory + "/view");
  MakeFile(directory + "/real/playlist.txt", "", kDaemon, kDaemon, 0640);
}

void ExpectTheRealFileKeepsItsIdentity(ServiceProcess& service) {
  const struct stat real = StatOf(service.Directory().File("real/playlist.txt"));
  EXPECT_EQ(real.st_mode & 07777, 0640U) << "the view's mode was written onto the file";
  EXPECT_EQ(real.st_uid, kDaemon);
  EXPECT_EQ(real.st_gid, kDaemon);
  EXPECT_EQ(TemporaryFilesIn(service.Directory().File("real")), std::vector<std::string>{});
}

// Another user's file in a sticky directory of a third's, and a service of
// root's that may give files away but not act as their owner (a unit's
// CapabilityBoundingSet= without CAP_FOWNER): the rename is refused.
void AnotherUsersFileInAStickyDirectory(const std::string& directory) {
  const std::string shared = directory + "/shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  MakeFile(shared + "/playlist.txt", "", kDaemon, kDaemon, 0600);
}

void ExpectTheFileKeptAndNothingLeft(ServiceProcess& service) {
  const struct stat playlist = StatOf(service.Directory().File("shared/playlist.txt"));
  EXPECT_EQ(playlist.st_uid, kDaemon);
  EXPECT_EQ(playlist.st_mode & 07777, 0600U);
  EXPECT_EQ(TemporaryFilesIn(service.Directory().File("shared")), std::vector<std::string>{});
}

// The view's directory beneath it made append-only: the view does not show
// the flag, so only the refusal to take a name away again tells of it.
Held AppendOnlyBeneathTheView(ServiceProcess& service) { return AppendOnly(service.Directory().File("real")); }

void ExpectOneNameLeftAtMost(ServiceProcess& service) {
  EXPECT_LE(TemporaryFilesIn(service.Directory().File("real")).size(), 1U);
}

// The owner of a file that the service may write, as a user namespace's root
// that does not know it (a rootless container) sees it.
void UnknownOwnersFile(const std::string& directory) {
  MakeFile(directory + "/playlist.txt", "", kNobody, kNogroup, 0666);
}

void ExpectTheOwnerKept(ServiceProcess& service) {
  const struct stat playlist = StatOf(service.Directory().File("playlist.txt"));
  EXPECT_EQ(playlist.st_uid, kNobody);
  EXPECT_EQ(playlist.st_mode & 07777, 0666U);
}

void ExpectTheDaemonsFileKept(ServiceProcess& service) {
  const struct stat playlist = StatOf(service.Directory().File("playlist.txt"));
  EXPECT_EQ(playlist.st_uid, kDaemon);
  EXPECT_EQ(playlist.st_gid, kDaemon);
}

// A shared directory of another group on a disk mounted with grpid, where a
// new file gets the directory's group without its set-group-id bit: the
// playlist is still replaced, and keeps its group.
std::unique_ptr<HeldFile> oldPlaylist;

Held PlaylistOfTheDirectorysGroup(ServiceProcess& service) {
  const std::string disk = SeenByService(service, "disk");
  EXPECT_EQ(::chown(disk.c_str(), 0, kNogroup), 0);
  EXPECT_EQ(::chmod(disk.c_str(), 0775), 0);
  MakeFile(disk + "/playlist.txt", "", 0, kNogroup, 0644);
  oldPlaylist = std::make_unique<HeldFile>(disk + "/playlist.txt");
  return Held(nullptr, [](void*) { oldPlaylist.reset(); });
}

void ExpectReplacedWithItsGroup(ServiceProcess& service) {
  EXPECT_EQ(oldPlaylist->Status().st_nlink, 0U) << "written in place";
  const struct stat playlist = StatOf(SeenByService(service, "disk/playlist.txt"));
  EXPECT_EQ(playlist.st_gid, kNogroup);
  EXPECT_EQ(playlist.st_mode & 07777, 0644U);
}

// ---- The table ---------------------------------------------------------------------

struct EdgeCase {
  const char* name;
  std::string playlist;              // the playlist's name below the service's directory
  std::vector<std::string> wrapper;  // how the service starts (mounts of its own)
  std::function<void(const std::string& directory)> prepare;  // before it starts
  std::function<Held(ServiceProcess&)> arrange;                // once it listens
  std::string refusal;  // why every playlist write fails; "" where each succeeds
  std::function<void(ServiceProcess&)> check;
};
void PrintTo(const EdgeCase& edge, std::ostream* out) { *out << edge.name; }

const EdgeCase kEdgeCases[] = {
    {"ADiskThatFillsWhileAttributesAreCopied", "disk/playlist.txt",
     MountsOfItsOwn("/usr/bin/mount -o loop disk.img disk"), MakeSmallDisk, FullDiskWithAnAttributedPlaylist,
     "No space left on device", ExpectThePlaylistAsItWas},
    {"AnAppendOnlyRunDirectory", "playlist.txt", {}, nullptr, AppendOnlyRunDirectory, "", ExpectOnlyTheServicesFiles},
    {"AReadersLease", "playlist.txt", {},
     [](const std::string& directory) {
       MakeFile(directory + "/metadata.log", "", 0, 0, 0644);
       MakeFile(directory + "/nowplaying.txt", "", 0, 0, 0644);
     },
     LeasesOnTheLogAndTheNowPlayingFile, "", ExpectTheLeasesMet},
    {"AViewThatMapsOwnersAndModes", "view/playlist.txt",
     MountsOfItsOwn("/usr/bin/bindfs -u nobody -g nogroup -p a+r real view"), FileBeneathAView, nullptr, "",
     ExpectTheRealFileKeepsItsIdentity},
    {"AViewThatTakesChangesOfOwnerAndModeWithoutMakingThem", "view/playlist.txt",
     MountsOfItsOwn("/usr/bin/bindfs --chown-ignore --chgrp-ignore --chmod-ignore real view"), FileBeneathAView,
     nullptr, "", ExpectTheRealFileKeepsItsIdentity},
    {"AViewOfAnAppendOnlyDirectory", "view/playlist.txt", MountsOfItsOwn("/usr/bin/bindfs real view"),
     [](const std::string& directory) {
       std::filesystem::create_directory(directory + "/real");
       std::filesystem::create_directory(directory + "/view");
     },
     AppendOnlyBeneathTheView, "", ExpectOneNameLeftAtMost},
    {"AUserNamespaceThatDoesNotKnowTheOwner", "playlist.txt",
     {"/usr/bin/unshare", "--user", "--map-root-user"}, UnknownOwnersFile, nullptr, "", ExpectTheOwnerKept},
    // The service as the namespace's 65534, which it shows unknown owners as too.
    {"AUserNamespaceThatKnowsTheIdOfUnknownOwners", "playlist.txt",
     {"/usr/bin/unshare", "--user", "--map-user=65534", "--map-group=65534"},
     [](const std::string& directory) { MakeFile(directory + "/playlist.txt", "", kDaemon, kDaemon, 0666); },
     nullptr, "", ExpectTheDaemonsFileKept},
    {"ADiskWhereNewFilesGetTheDirectorysGroup", "disk/playlist.txt",
     MountsOfItsOwn("/usr/bin/mount -o loop,grpid disk.img disk"), MakeSmallDisk, PlaylistOfTheDirectorysGroup, "",
     ExpectReplacedWithItsGroup},
    {"AStickyDirectoryWhereTheRenameIsRefused", "shared/playlist.txt",
     {"/usr/bin/setpriv", "--bounding-set=-fowner", "--inh-caps=-fowner", "--"}, AnotherUsersFileInAStickyDirectory,
     nullptr, "", ExpectTheFileKeptAndNothingLeft},
};

class FileSystemEdges : public AsRoot, public testing::WithParamInterface<EdgeCase> {};

TEST_P(FileSystemEdges, KeepEveryFileWholeAndLeaveNothingBehind) {
  const EdgeCase& edge = GetParam();
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}, {edge.playlist, 2}}}});
  options.wrapper = edge.wrapper;
  options.prepare = edge.prepare;
  ServiceProcess service(options);
  const int port = service.Port();
  const Held held = edge.arrange ? edge.arrange(service) : nullptr;
  ASSERT_FALSE(HasFatalFailure());

  const std::string mix =
      MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}, {"Artist 3", "Title 3", 0.5}});
  {
    SourceClient source(port, SourceOf("dj", "dj-pw"));
    ASSERT_EQ(source.ReadResponseHead(10s), "HTTP/1.0 200 OK\r\n\r\n") << service.ErrorOutput();
    source.Send(mix);
    EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 3", "Title 3")));
    EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", TrackLineEnd(3)));
    const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
    EXPECT_NE(document.body.find("\"artist\": \"Artist 3\", \"title\": \"Title 3\""), std::string::npos)
        << document.body;
  }
  EXPECT_TRUE(WaitForDeparture(service));

  const std::string log = service.Directory().Read("metadata.log");
  std::vector<std::string> refusals;
  if (!edge.refusal.empty()) {
    refusals.assign(3, "TMetadataBroadcasterGenericLogfile.Broadcast - Raised exception EFileError: "
                       "\"Unable to write \"" + edge.playlist + "\": " + edge.refusal + "\"");
  }
  EXPECT_EQ(FailureReasons(log), refusals) << log;
  if (edge.refusal.empty()) {
    const std::string playlist = ReadOrNothing(SeenByService(service, edge.playlist));
    for (int track = 1; track <= 3; ++track) {
      EXPECT_NE(playlist.find(TrackLineEnd(track)), std::string::npos) << playlist;
    }
  }
  EXPECT_EQ(TemporaryFilesIn(service.Directory().Path()), std::vector<std::string>{});
  edge.check(service);
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSystemEdges, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
