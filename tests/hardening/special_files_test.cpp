// Named pipes, sockets and chains of links that never end where the service
// expects its files: the file helpers fail at once instead of waiting for
// another program or replacing a link, and the real service, meeting one in
// place of any of its files, keeps answering, leaves it as it was and ends up
// with no thread left waiting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "metadata_commons.h"
#include "support/json_check.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::vector<TSpecialFile> aSpecialFiles{TSpecialFile::NamedPipe, TSpecialFile::Socket,
                                              TSpecialFile::LinkToItself, TSpecialFile::LoopOfThreeLinks};

// Every name below the directory, for comparing before and after.
std::vector<std::string> EntriesBelow(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string KindName(const testing::TestParamInfo<TSpecialFile>& info) { return SpecialFileName(info.param); }

class SpecialFileHelpers : public testing::TestWithParam<TSpecialFile> {};

TEST_P(SpecialFileHelpers, ReadingFailsAtOnceAlsoThroughALink) {
  const TempDir dir;
  const std::string path = dir.File("special");
  MakeSpecialFile(GetParam(), path);
  std::filesystem::create_symlink(path, dir.File("link"));
  EXPECT_THROW((void)ReadWholeFile(path), EFileError);
  EXPECT_THROW((void)ReadWholeFile(dir.File("link")), EFileError);
  EXPECT_TRUE(IsSpecialFile(GetParam(), path));
}

TEST_P(SpecialFileHelpers, WritingFailsAtOnceAndLeavesItInPlace) {
  const TempDir dir;
  const std::string path = dir.File("special");
  MakeSpecialFile(GetParam(), path);
  std::filesystem::create_symlink(path, dir.File("link"));
  const std::vector<std::string> before = EntriesBelow(dir.Path());
  EXPECT_THROW(WriteFileAtomically(path, "line\n"), EFileError);
  EXPECT_THROW(WriteFileAtomically(dir.File("link"), "line\n"), EFileError);
  EXPECT_TRUE(IsSpecialFile(GetParam(), path));
  // No temporary file is left behind.
  EXPECT_EQ(EntriesBelow(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileHelpers, testing::ValuesIn(aSpecialFiles), KindName);

TEST(SpecialFileHelpers, ReadingAPipeWithAWriterFailsAtOnce) {
  // With a writer present, an open that waits would succeed and then wait
  // for data that never comes.
  const TempDir dir;
  const std::string path = dir.File("pipe");
  MakeSpecialFile(TSpecialFile::NamedPipe, path);
  std::fstream bothEnds(path, std::ios::in | std::ios::out);
  ASSERT_TRUE(bothEnds.is_open());
  EXPECT_THROW((void)ReadWholeFile(path), EFileError);
}

TEST(SpecialFileHelpers, ADeviceIsStillWrittenInPlace) {
  EXPECT_NO_THROW(WriteFileAtomically("/dev/null", "line\n"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// ---- The real service ------------------------------------------------------

// The files of the service that the special file may stand in for.
enum class TPlace { MetadataLog, TracksFragment, StreamFragment, NowPlayingFile, PlaylistFile };

struct SpecialPlace {
  TPlace place;
  TSpecialFile kind;
};

std::string FileNameOf(TPlace place) {
  switch (place) {
    case TPlace::MetadataLog: return "metadata.log";
    case TPlace::TracksFragment: return "debug_tracks.json";
    case TPlace::StreamFragment: return "debug_stream.json";
    case TPlace::NowPlayingFile: return "nowplaying.txt";
    case TPlace::PlaylistFile: return "playlist.txt";
  }
  return "";
}

std::string PlaceName(const testing::TestParamInfo<SpecialPlace>& info) {
  static const char* const names[] = {"MetadataLog", "TracksFragment", "StreamFragment", "NowPlayingFile",
                                      "PlaylistFile"};
  return std::string(names[static_cast<int>(info.param.place)]) + "_" + SpecialFileName(info.param.kind);
}

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}, {"playlist.txt", 2}}}});

// Waits until the file below the directory holds the text; never opens a special file.
bool WaitForText(const TempDir& dir, const std::string& name, const std::string& text,
                 std::chrono::seconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::filesystem::is_regular_file(dir.File(name)) && dir.Read(name).find(text) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class SpecialFileInService : public testing::TestWithParam<SpecialPlace> {};

TEST_P(SpecialFileInService, ServiceKeepsAnsweringAndNoThreadIsLeftWaiting) {
  const SpecialPlace special = GetParam();
  const std::string name = FileNameOf(special.place);
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.prepare = [&](const std::string& directory) { MakeSpecialFile(special.kind, directory + "/" + name); };
  ServiceProcess service(options);
  const TempDir& dir = service.Directory();
  const int port = service.Port();
  const int idleThreads = service.ThreadCount();
  ASSERT_GT(idleThreads, 0);

  const bool fragment = special.place == TPlace::TracksFragment || special.place == TPlace::StreamFragment;
  auto expectDocument = [&] {
    for (int request = 0; request < 3; ++request) {
      const HttpReply reply = ParseOkReply(Exchange(port, GetRequest(kDocumentPath), 10s));
      ASSERT_TRUE(reply.ok) << "no document for request " << request;
      EXPECT_TRUE(IsValidJson(reply.body)) << reply.body;
      if (fragment) {
        const std::string line = "  \"" + name + "\": \"FILE DOES NOT EXIST!\",\n";
        EXPECT_NE(reply.body.find(line), std::string::npos) << reply.body;
      }
    }
  };
  expectDocument();

  {
    static const std::string mix = MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}});
    SourceClient source(port, SourceOf("dj", "dj-pw"));
    const std::string head = source.ReadResponseHead(10s);
    try {
      source.Send(mix);
    } catch (const std::exception&) {
      // the service may have ended the connection (its log or track file failed)
    }
    if (special.place != TPlace::MetadataLog) {
      EXPECT_EQ(head, "HTTP/1.0 200 OK\r\n\r\n");
      EXPECT_TRUE(WaitForText(dir, "metadata.log", "Received metadata, ARTIST=\"Artist 1\""));
    }
    switch (special.place) {
      case TPlace::NowPlayingFile:
      case TPlace::PlaylistFile: {
        // The other broadcaster still writes its file; this one logs its failure.
        const std::string other = special.place == TPlace::NowPlayingFile ? "playlist.txt" : "nowplaying.txt";
        EXPECT_TRUE(WaitForText(dir, other, "Artist 2 - Title 2"));
        // The playlist is read first, the now-playing file only written.
        // A loop names no file, so nothing is read and the write is a creation.
        const std::string failure =
            IsLinkLoop(special.kind)
                ? "\"Unable to create \"" + name + "\": Too many levels of symbolic links\""
                : "\"Unable to " + std::string(special.place == TPlace::PlaylistFile ? "read" : "write") + " \"" +
                      name + "\": it is a named pipe or a socket, not a file\"";
        EXPECT_TRUE(WaitForText(dir, "metadata.log",
                                "TMetadataBroadcasterGenericLogfile.Broadcast - Raised exception EFileError: " +
                                    failure));
        break;
      }
      case TPlace::StreamFragment:
        EXPECT_TRUE(WaitForText(dir, "debug_tracks.json", "\"artist\": \"Artist 2\""));
        break;
      case TPlace::TracksFragment:
      case TPlace::MetadataLog:
        break;
    }
    expectDocument();
  }

  // The source has gone; its thread ends once the service has noticed.
  if (special.place != TPlace::MetadataLog) {
    EXPECT_TRUE(WaitForText(dir, "metadata.log", "Stream source has disconnected", 30s));
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int threads = service.ThreadCount();
  while (threads > idleThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    threads = service.ThreadCount();
  }
  EXPECT_LE(threads, idleThreads);
  expectDocument();
  EXPECT_TRUE(IsSpecialFile(special.kind, dir.File(name)));
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

std::vector<SpecialPlace> AllPlaces() {
  std::vector<SpecialPlace> places;
  for (TPlace place : {TPlace::MetadataLog, TPlace::TracksFragment, TPlace::StreamFragment, TPlace::NowPlayingFile,
                       TPlace::PlaylistFile}) {
    for (TSpecialFile kind : aSpecialFiles) places.push_back({place, kind});
  }
  return places;
}

INSTANTIATE_TEST_SUITE_P(Places, SpecialFileInService, testing::ValuesIn(AllPlaces()), PlaceName);

}  // namespace
