// Real Ogg/Vorbis mixes, made by the encoder and chained track after track,
// streamed over loopback by a source client to a listener running in this
// process: each track is reported once, the fragment file and the
// broadcasters follow, and bad input on other connections changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "listener_test_helpers.h"
#include "support/ogg_mix.h"
#include "support/source_client.h"

namespace {

using namespace listener_test;
using std::chrono::milliseconds;

const std::string kDeparted = "Stream source has disconnected, handler thread resource has been freed...";

std::string Received(const std::string& artist, const std::string& title) {
  return "Received metadata, ARTIST=\"" + artist + "\", TRACK=\"" + title + "\"...";
}

template <typename Predicate>
bool WaitFor(Predicate done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

class SourceStream : public ::testing::Test {
 protected:
  SourceStream() {
    const std::string broadcasters =
        "<broadcaster enabled=\"1\" type=\"logfile\"><filename>" + dir.File("playlist.txt") +
        "</filename><message>%ARTIST - %TRACK</message><logtype>2</logtype></broadcaster>"
        "<broadcaster enabled=\"1\" type=\"morvela\"/>";
    config = LoadConfig(dir, ConfigXml({{"dj", "pw", "DJ", broadcasters}, {"mc", "secret", "MC", ""}}));
    const std::string logPath = dir.File("metadata.log");
    listener = std::make_unique<RunningListener>(
        0, *config, [logPath](const std::string& line) { TIceCastDaemon::LogTo(logPath, line); }, dir.Path());
  }

  int Port() const { return listener->Port(); }
  // The log's texts after the time stamp and the peer.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(dir.Read("metadata.log"))) {
      const std::size_t peer = line.find(") ");
      texts.push_back(peer == std::string::npos ? line.substr(std::min<std::size_t>(22, line.size()))
                                                : line.substr(peer + 2));
    }
    return texts;
  }
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& text : LogTexts()) {
      if (text.rfind(prefix, 0) == 0) lines.push_back(text);
    }
    return lines;
  }
  std::size_t Count(const std::string& text) const {
    const auto texts = LogTexts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::unique_ptr<SourceClient> Connect(const std::string& user, const std::string& password) {
    SourceClient::Options options;
    options.user = user;
    options.password = password;
    auto client = std::make_unique<SourceClient>(Port(), options);
    EXPECT_EQ(client->ReadResponseHead(milliseconds(5000)), "HTTP/1.0 200 OK\r\n\r\n");
    return client;
  }
  static std::string Ask(int port, const std::string& request) {
    TTcpSocket client = ConnectLoopback(port);
    std::thread writer([&client, &request] {
      client.Send(request);
      ::shutdown(client.Handle(), SHUT_WR);
    });
    const std::string reply = ReadUntilClosed(client);
    writer.join();
    return reply;
  }

  TempDir dir;
  std::unique_ptr<TTamselConfig> config;
  std::unique_ptr<RunningListener> listener;
};

TEST_F(SourceStream, ChainedMixReportsEachTrackOnceAndResetsOnDisconnect) {
  const std::vector<MixTrack> tracks = {{"Daft Punk", "Around the World", 2.0},
                                        {"Röyksopp", "Eple", 2.0},
                                        {"Daft Punk", "Around the World", 2.0},
                                        {"Moderat", "A New Error \"Live\"", 2.0}};
  const std::string mix = MakeOggMix(tracks);
  auto client = Connect("dj", "pw");
  client->StreamRealtime(mix, 4.0);
  // Padding after the last track, so that its comment is not in the last chunk.
  client->Send(std::string(4096, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 4; }, milliseconds(10000)))
      << dir.Read("metadata.log");
  EXPECT_EQ(Matching("Received metadata"),
            (std::vector<std::string>{Received("Daft Punk", "Around the World"), Received("Röyksopp", "Eple"),
                                      Received("Daft Punk", "Around the World"),
                                      Received("Moderat", "A New Error \"Live\"")}));
  EXPECT_EQ(dir.Read("debug_tracks.json"),
            "\"track\": { \"artist\": \"Moderat\", \"title\": \"A New Error \\\"Live\\\"\" }\n");
  EXPECT_EQ(dir.Read("playlist.txt"),
            "Daft Punk - Around the World\nRöyksopp - Eple\nDaft Punk - Around the World\n"
            "Moderat - A New Error \"Live\"\n");
  EXPECT_EQ(Matching("TMetadataBroadcasterMorvela.Broadcast").size(), 4u);

  client->Close();
  ASSERT_TRUE(WaitFor([&] { return Count(kDeparted) == 1; }, milliseconds(10000))) << dir.Read("metadata.log");
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": {}\n");
  EXPECT_EQ(LogTexts().back(), kDeparted);
}

TEST_F(SourceStream, RealTimeMixIsFollowedTrackByTrack) {
  const std::string mix = MakeOggMix({{"First Artist", "First Title", 3.0}, {"Second Artist", "Second Title", 3.0}});
  auto client = Connect("dj", "pw");
  std::thread streamer([&] { client->StreamRealtime(mix, 1.0); });
  // The first track is reported well before the second one has been sent.
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 1; }, milliseconds(5000)));
  EXPECT_EQ(dir.Read("debug_tracks.json"),
            "\"track\": { \"artist\": \"First Artist\", \"title\": \"First Title\" }\n");
  streamer.join();
  client->Send(std::string(4096, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(dir.Read("debug_tracks.json"),
            "\"track\": { \"artist\": \"Second Artist\", \"title\": \"Second Title\" }\n");
  client->Close();
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) == 1; }, milliseconds(10000)));
}

TEST_F(SourceStream, BadInputOnOtherConnectionsNeitherStopsTheServiceNorTheStream) {
  const std::string mix = MakeOggMix({{"Steady", "One", 2.0}, {"Steady", "Two", 2.0}, {"Steady", "Three", 2.0}});
  auto client = Connect("dj", "pw");
  std::thread streamer([&] { client->StreamRealtime(mix, 1.5); });

  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  for (int k = 0; k < 10000; ++k) manyHeaders += "X-" + std::to_string(k) + ": v\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;  // "" for none
  };
  const std::vector<Case> cases = {
      {"garbage", std::string("\x80\x81\x00\x02 \x01\xff\xfe\r\n\r\n", 12), "HTTP/1.1 501"},
      {"control bytes only", std::string("\x16\x03\x01\x00 \x02\r\n", 8), ""},
      {"binary without a line end", std::string(5000, '\x01'), ""},
      {"request line of 1 MiB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.1 414"},
      {"10000 header lines", manyHeaders + "\r\n", "HTTP/1.1 431"},
      {"content length 2147483647", "POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\nx", "HTTP/1.1 413"},
      {"invalid Base64", "SOURCE / HTTP/1.0\r\nice-name: x\r\nAuthorization: Basic ***\xff\r\n\r\n", "HTTP/1.1 401"},
      {"source with another user's password",
       "SOURCE / HTTP/1.0\r\nice-name: x\r\n" + BasicLine("dj", "secret") + "\r\n\r\n", "HTTP/1.1 401"},
  };
  for (const Case& c : cases) {
    const std::string reply = Ask(Port(), c.request);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.name;
  }

  // A second source that stops mid-chunk, and one that stalls.
  {
    auto quitter = Connect("mc", "secret");
    quitter->Send(mix.substr(0, 1500));
    quitter->Close();
  }
  auto staller = Connect("mc", "secret");
  staller->Send(mix.substr(0, 700));

  streamer.join();
  client->Send(std::string(4096, '\0'));
  EXPECT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 3; }, milliseconds(10000)))
      << dir.Read("metadata.log");
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) == 2; }, milliseconds(10000))) << dir.Read("metadata.log");
  EXPECT_EQ(Ask(Port(), "PUT / HTTP/1.0\r\n\r\n").substr(0, 13), "HTTP/1.1 501\r");
  client->Close();
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) == 3; }, milliseconds(10000)));
}

TEST_F(SourceStream, TwoSourcesAndTwoHundredConnectionsLoseNoLogLine) {
  const std::string mixA = MakeOggMix({{"A", "a1", 1.5}, {"A", "a2", 1.5}, {"A", "a3", 1.5}});
  const std::string mixB = MakeOggMix({{"B", "b1", 1.5}, {"B", "b2", 1.5}, {"B", "b3", 1.5}});
  auto first = Connect("dj", "pw");
  auto second = Connect("mc", "secret");
  std::thread streamA([&] {
    first->StreamRealtime(mixA, 2.0);
    first->Send(std::string(4096, '\0'));
  });
  std::thread streamB([&] {
    second->StreamRealtime(mixB, 2.0);
    second->Send(std::string(4096, '\0'));
  });

  constexpr int kConnections = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> browsers;
  for (int k = 0; k < kConnections; ++k) {
    browsers.emplace_back([&, k] {
      const std::string reply =
          Ask(Port(), "SOURCE /x HTTP/1.0\r\nice-name: n\r\n" + BasicLine("guest" + std::to_string(k), "x") + "\r\n\r\n");
      if (reply.rfind("HTTP/1.1 401\r\n", 0) == 0) ++answered;
    });
  }
  for (auto& browser : browsers) browser.join();
  streamA.join();
  streamB.join();
  EXPECT_EQ(answered, kConnections);
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 6; }, milliseconds(10000)))
      << dir.Read("metadata.log");
  first->Close();
  second->Close();
  ASSERT_TRUE(WaitFor([&] { return Count(kDeparted) == 2; }, milliseconds(10000)));

  std::set<std::string> guests;
  for (const std::string& text : Matching("Stream source was connected, but authentication credentials (username=")) {
    guests.insert(text);
  }
  EXPECT_EQ(guests.size(), static_cast<std::size_t>(kConnections));
  const auto received = Matching("Received metadata");
  for (const char* title : {"a1", "a2", "a3"}) EXPECT_EQ(Count(Received("A", title)), 1u) << title;
  for (const char* title : {"b1", "b2", "b3"}) EXPECT_EQ(Count(Received("B", title)), 1u) << title;
  // Every line of the file is whole: time stamp, peer, text.
  const auto lines = SplitLines(dir.Read("metadata.log"));
  EXPECT_EQ(lines.size(), 1u + kConnections + 2 * 2 + 6 + 3 + 2);
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].find("] (127.0.0.1,"), 20u) << lines[k];
}

}  // namespace
