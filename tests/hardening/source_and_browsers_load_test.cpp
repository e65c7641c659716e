// The real service for a minute with a source playing a mix in real time and
// 100 browsers polling the now-playing document every 500 ms, as open pages
// do. Every answer is whole and sound, and every track reaches the browsers
// and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hardening/line_file_check.h"
#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "support/json_check.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTracks = 12;
constexpr double kTrackSeconds = 5.0;
constexpr int kBrowsers = 100;

TEST(SourceAndBrowsersLoad, AMinuteOfPollingSeesEveryTrackAndNoBadAnswer) {
  std::vector<MixTrack> tracks;
  for (int n = 1; n <= kTracks; ++n) {
    tracks.push_back({"Artist " + std::to_string(n), "Title " + std::to_string(n), kTrackSeconds});
  }
  const std::string mix = MakeOggMix(tracks);

  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = ServiceConfiguration({{"dj", "dj-pw", {{"playlist.txt", 2}, {"nowplaying.txt", 1}}}});
  ServiceProcess service(options);
  const int port = service.Port();

  std::atomic<bool> streaming{true};
  std::mutex seenLock;
  std::set<std::string> titlesSeen;
  std::atomic<int> answers{0};
  std::atomic<int> badAnswers{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.emplace_back([&] {
      auto next = std::chrono::steady_clock::now();
      while (streaming) {
        const HttpReply reply = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
        ++answers;
        if (!reply.ok || !IsValidJson(reply.body)) {
          ++badAnswers;
        } else if (const std::size_t at = reply.body.find("\"title\": \"Title "); at != std::string::npos) {
          const std::size_t end = reply.body.find('"', at + 10);
          const std::lock_guard<std::mutex> lock(seenLock);
          titlesSeen.insert(reply.body.substr(at + 10, end - at - 10));
        }
        next += 500ms;
        std::this_thread::sleep_until(next);
      }
    });
  }

  {
    SourceClient source(port, SourceOf("dj", "dj-pw"));
    ASSERT_EQ(source.ReadResponseHead(20s).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    source.StreamRealtime(mix);
    // The last track's header lies at its start, so it has been seen; let the
    // browsers find it before the source goes.
    std::this_thread::sleep_for(1s);
  }
  streaming = false;
  for (std::thread& browser : browsers) browser.join();

  EXPECT_EQ(badAnswers, 0) << "of " << answers << " answers";
  // About two answers a second for each browser, even when the service is slow.
  EXPECT_GE(answers, kBrowsers * 30);
  for (int n = 1; n <= kTracks; ++n) {
    EXPECT_EQ(titlesSeen.count("Title " + std::to_string(n)), 1u) << "no browser saw track " << n;
  }

  const auto logLines = WholeLines(service.Directory().Read("metadata.log"));
  ASSERT_TRUE(logLines.has_value());
  std::vector<std::string> logged;
  for (const std::string& line : *logLines) {
    EXPECT_TRUE(IsLogFileLine(line)) << line;
    const std::size_t at = line.find("Received metadata, ARTIST=\"");
    if (at != std::string::npos) logged.push_back(line.substr(at));
  }
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kTracks));
  for (int n = 1; n <= kTracks; ++n) {
    EXPECT_EQ(logged[n - 1], "Received metadata, ARTIST=\"Artist " + std::to_string(n) + "\", TRACK=\"Title " +
                                 std::to_string(n) + "\"...");
  }
  const auto playlist = WholeLines(service.Directory().Read("playlist.txt"));
  ASSERT_TRUE(playlist.has_value());
  EXPECT_EQ(playlist->size(), static_cast<std::size_t>(kTracks));
  for (const std::string& line : *playlist) EXPECT_TRUE(IsPlaylistLine(line)) << line;
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt);
}

}  // namespace
