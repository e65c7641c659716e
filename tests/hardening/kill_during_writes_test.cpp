// The real service killed with SIGKILL while it writes as hard as it can: two
// sources changing tracks as fast as the stream allows, a third that comes and
// goes (resetting the fragment files), browsers reading the document and log-
// file broadcasters sharing a playlist. Afterwards every file is whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/json_check.h"
#include "hardening/line_file_check.h"
#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;

std::string FastMix(int firstNumber, int count) {
  std::vector<MixTrack> tracks;
  for (int n = firstNumber; n < firstNumber + count; ++n) {
    tracks.push_back({"Artist " + std::to_string(n), "Title " + std::to_string(n), 0.1});
  }
  return MakeOggMix(tracks);
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Feeds one source connection after another until told to stop or the service is gone.
void FeedSource(int port, const std::string& user, const std::string& mix, bool comeAndGo,
                const std::atomic<bool>& stop) {
  while (!stop) {
    try {
      SourceClient source(port, SourceOf(user, user + "-pw"));
      if (source.ReadResponseHead(10s).rfind("HTTP/1.0 200 OK", 0) != 0) return;
      if (comeAndGo) {
        // A burst, then silence: the service ends the stream after a second
        // and resets the fragment files.
        source.Send(std::string_view(mix).substr(0, 64 * 1024));
        for (int wait = 0; wait < 15 && !stop; ++wait) std::this_thread::sleep_for(100ms);
        continue;
      }
      while (!stop) source.Send(mix);
    } catch (const std::exception&) {
      return;  // the service has been killed
    }
  }
}

struct Observed {
  std::size_t trackLines = 0;
  std::size_t departures = 0;
  std::size_t newestLines = 0;
};

// What a reader finds while the service writes: always whole files.
void CheckWhileRunning(const TempDir& dir, Observed& observed) {
  const std::string log = dir.Read("metadata.log");
  ASSERT_TRUE(WholeLines(log).has_value()) << "metadata.log read while written:\n" << log.substr(log.size() - std::min<std::size_t>(log.size(), 400));
  observed.trackLines = std::max(observed.trackLines, CountOf(log, "Received metadata, ARTIST="));
  observed.departures = std::max(observed.departures, CountOf(log, "Stream source has disconnected"));
  const auto newest = WholeLines(dir.Read("newest.txt"));
  ASSERT_TRUE(newest.has_value());
  observed.newestLines = std::max(observed.newestLines, newest->size());
}

void ExpectWholePlaylist(const TempDir& dir, const std::string& name, std::size_t atLeast) {
  const auto lines = WholeLines(dir.Read(name));
  ASSERT_TRUE(lines.has_value()) << name << " is cut";
  EXPECT_GE(lines->size(), atLeast) << name;
  for (const std::string& line : *lines) EXPECT_TRUE(IsPlaylistLine(line)) << name << ": " << line;
}

TEST(KillDuringHeavyWrites, EveryFileIsWholeAndNothingWrittenIsLost) {
  const std::string mixOne = FastMix(1000, 40);
  const std::string mixTwo = FastMix(2000, 40);
  const std::string mixThree = FastMix(3000, 10);
  const std::string config = ServiceConfiguration({
      {"dj1", "dj1-pw", {{"nowplaying.txt", 1}, {"playlist.txt", 2}, {"newest.txt", 3}}},
      {"dj2", "dj2-pw", {{"playlist.txt", 2}, {"newest2.txt", 3}}},
      {"dj3", "dj3-pw", {{"playlist.txt", 2}}},
  });

  // Each round kills at another moment of the writing.
  for (const auto extra : {0ms, 170ms, 430ms}) {
    SCOPED_TRACE("killed " + std::to_string(extra.count()) + " ms after the writing was under way");
    ServiceProcess::Options options;
    options.arguments = {"--port=0"};
    options.configXml = config;
    // The service never creates it, only resets it.
    options.prepare = [](const std::string& directory) {
      std::ofstream(directory + "/debug_stream.json") << "\"stream\": {\"name\": \"Live\"}\n";
    };
    ServiceProcess service(options);
    const int port = service.Port();
    const TempDir& dir = service.Directory();

    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    clients.emplace_back(FeedSource, port, "dj1", std::cref(mixOne), false, std::cref(stop));
    clients.emplace_back(FeedSource, port, "dj2", std::cref(mixTwo), false, std::cref(stop));
    clients.emplace_back(FeedSource, port, "dj3", std::cref(mixThree), true, std::cref(stop));
    std::atomic<int> badDocuments{0};
    clients.emplace_back([&] {
      try {
        while (!stop) {
          const std::string response = Exchange(port, GetRequest(kDocumentPath), 5s);
          const HttpReply reply = ParseOkReply(response);
          // A reply cut by the kill is no fault; a whole one must be sound.
          if (!response.empty() && (!reply.ok || !IsValidJson(reply.body))) ++badDocuments;
        }
      } catch (const std::exception&) {
        // the service has been killed
      }
    });

    Observed observed;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Under way: many tracks logged, and the coming and going source has gone at least once.
    while ((observed.trackLines < 300 || observed.departures < 1) && std::chrono::steady_clock::now() < deadline) {
      CheckWhileRunning(dir, observed);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(observed.trackLines, 300u) << "the sources' tracks did not reach the log";
    ASSERT_GE(observed.departures, 1u) << "the silent source was not ended";
    for (auto until = std::chrono::steady_clock::now() + extra; std::chrono::steady_clock::now() < until;) {
      CheckWhileRunning(dir, observed);
    }
    CheckWhileRunning(dir, observed);
    service.Kill(SIGKILL);
    ASSERT_EQ(service.WaitForExit(20s), 128 + SIGKILL);
    stop = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(badDocuments, 0);

    const std::string log = dir.Read("metadata.log");
    const auto logLines = WholeLines(log);
    ASSERT_TRUE(logLines.has_value()) << "metadata.log is cut";
    ASSERT_FALSE(logLines->empty());
    EXPECT_TRUE(logLines->front().ends_with("] Log file created."));
    for (const std::string& line : *logLines) EXPECT_TRUE(IsLogFileLine(line)) << line;
    EXPECT_GE(CountOf(log, "Received metadata, ARTIST="), observed.trackLines);
    EXPECT_GE(CountOf(log, "Stream source has disconnected"), observed.departures);

    EXPECT_TRUE(IsTrackFragment(dir.Read("debug_tracks.json"))) << dir.Read("debug_tracks.json");
    const std::string stream = dir.Read("debug_stream.json");
    EXPECT_TRUE(stream == "\"stream\": {\"name\": \"Live\"}\n" || stream == "\"stream\": {}\n") << stream;

    const auto nowPlaying = WholeLines(dir.Read("nowplaying.txt"));
    ASSERT_TRUE(nowPlaying.has_value());
    ASSERT_EQ(nowPlaying->size(), 1u);
    EXPECT_TRUE(IsPlaylistLine(nowPlaying->front())) << nowPlaying->front();
    ExpectWholePlaylist(dir, "playlist.txt", 1);
    ExpectWholePlaylist(dir, "newest.txt", observed.newestLines);
    ExpectWholePlaylist(dir, "newest2.txt", 1);
  }
}

}  // namespace
