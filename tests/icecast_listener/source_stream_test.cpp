// Real Ogg/Vorbis mixes, made by the encoder and chained track after track,
// streamed over loopback by a source client to a listener running in this
// process: each track is reported once, the fragment file and the
// broadcasters follow, and bad input on other connections changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "listener_test_helpers.h"
#include "support/ogg_mix.h"
#include "support/source_client.h"

namespace {

using namespace listener_test;
using std::chrono::milliseconds;

// Every test gets its own temporary directory, a config with two source accounts, and a listener
// built on that config. The listener writes its log lines to metadata.log in that directory, which
// every check below reads.
class SourceStream : public ::testing::Test {
 protected:
  SourceStream() {
    // The "dj" account gets two broadcasters. The logfile one writes "%ARTIST - %TRACK" lines to
    // playlist.txt, which the first test compares. The first test also waits for the "morvela"
    // one's Broadcast log lines.
    const std::string broadcasters =
        "<broadcaster enabled=\"1\" type=\"logfile\"><filename>" + dir.File("playlist.txt") +
        "</filename><message>%ARTIST - %TRACK</message><logtype>2</logtype></broadcaster>"
        "<broadcaster enabled=\"1\" type=\"morvela\"/>";
    // Two source logins: dj/pw with the broadcasters above, and mc/secret with none. The second
    // test uses mc for extra sources, and tries dj's name with mc's password as a login that must
    // fail.
    config = LoadConfig(dir, ConfigXml({{"dj", "pw", "DJ", broadcasters}, {"mc", "secret", "MC", ""}}));
    const std::string logPath = dir.File("metadata.log");
    // The first argument is 0, and the real port is read back through Port(). The last argument is
    // the directory where the stream writes its fragment files; the first test's API request
    // depends on it.
    listener = std::make_unique<RunningListener>(
        0, *config, [logPath](const std::string& line) { TIceCastDaemon::LogTo(logPath, line); }, dir.Path());
  }

  int Port() const { return listener->Port(); }
  // The log's texts after the time stamp and the peer.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(dir.Read("metadata.log"))) {
      // A line with ") " keeps what follows the first ") ". A line without it keeps everything
      // from character 22 on, or becomes "" if it is 22 characters or shorter.
      const std::size_t peer = line.find(") ");
      texts.push_back(peer == std::string::npos ? line.substr(std::min<std::size_t>(22, line.size()))
                                                : line.substr(peer + 2));
    }
    return texts;
  }
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& text : LogTexts()) {
      // rfind with position 0 only looks for a match starting at index 0, so this is a plain
      // starts-with test.
      if (text.rfind(prefix, 0) == 0) lines.push_back(text);
    }
    return lines;
  }
  // Counts whole texts that match exactly, not prefixes; the tests use it to count kDeparted
  // lines.
  std::size_t Count(const std::string& text) const {
    const auto texts = LogTexts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::unique_ptr<SourceClient> Connect(const std::string& user, const std::string& password) {
    SourceClient::Options options;
    options.user = user;
    options.password = password;
    auto client = std::make_unique<SourceClient>(Port(), options);
    // A wrong head is recorded as a failure, but the client is still returned, so the test goes on
    // and reports later failures too.
    EXPECT_EQ(client->ReadResponseHead(milliseconds(5000)), "HTTP/1.0 200 OK\r\n\r\n");
    return client;
  }
  // Sends one request on a new loopback connection and returns everything the service sends back
  // before it closes.
  static std::string Ask(int port, const std::string& request) {
    TTcpSocket client = ConnectLoopback(port);
    // The request goes out on a second thread while this one reads the reply. This way a large
    // request, such as the 1 MiB line, can keep sending while the reply is read. The request is
    // captured by reference and stays valid until the join.
    std::thread writer([handle = client.Handle(), &request] { SendAndShutdown(handle, request); });
    const std::string reply = ReadUntilClosed(client);
    writer.join();
    return reply;
  }

  TempDir dir;
  std::unique_ptr<TTamselConfig> config;
  std::unique_ptr<RunningListener> listener;
};

// The first track comes back after one other track, so it is not a direct repeat and is reported
// again: four events in all.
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
  // Waits up to 10 s. If the wait fails, the whole log is printed with the failure.
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 4; }, milliseconds(10000)))
      << dir.Read("metadata.log");
  // The placeholder is the last slot: once it has logged, the event is complete.
  EXPECT_TRUE(WaitFor([&] { return Matching("TMetadataBroadcasterMorvela.Broadcast").size() == 4; },
                      milliseconds(2000)));
  EXPECT_EQ(Matching("Received metadata"),
            (std::vector<std::string>{Received("Daft Punk", "Around the World"), Received("Röyksopp", "Eple"),
                                      Received("Daft Punk", "Around the World"),
                                      Received("Moderat", "A New Error \"Live\"")}));
  // The track file holds only the latest track, with its quotes escaped.
  EXPECT_EQ(dir.Read("debug_tracks.json"),
            "\"track\": { \"artist\": \"Moderat\", \"title\": \"A New Error \\\"Live\\\"\" }\n");
  EXPECT_EQ(dir.Read("playlist.txt"),
            "Daft Punk - Around the World\nRöyksopp - Eple\nDaft Punk - Around the World\n"
            "Moderat - A New Error \"Live\"\n");
  // The document is read from where the stream writes, not from the current directory.
  const std::string document = Ask(Port(), "GET /api/00000000-0000-0000-0000-000000000000/current HTTP/1.0\r\n\r\n");
  // The document is a different format from the track file, and the track line shows up in it
  // after a newline and two spaces.
  EXPECT_NE(document.find("\n  \"track\": { \"artist\": \"Moderat\", "), std::string::npos) << document;

  client->Close();
  // Closing the source must log exactly one departure, reset the track file to an empty object,
  // and leave the departure as the last log line.
  ASSERT_TRUE(WaitFor([&] { return Count(kDeparted) == 1; }, milliseconds(10000))) << dir.Read("metadata.log");
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": {}\n");
  EXPECT_EQ(LogTexts().back(), kDeparted);
}

TEST_F(SourceStream, BadInputOnOtherConnectionsNeitherStopsTheServiceNorTheStream) {
  // Three tracks are streamed on their own thread, so the bad requests below arrive while the dj
  // source is live.
  const std::string mix = MakeOggMix({{"Steady", "One", 2.0}, {"Steady", "Two", 2.0}, {"Steady", "Three", 2.0}});
  auto client = Connect("dj", "pw");
  std::thread streamer([&] { client->StreamRealtime(mix, 1.5); });

  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  // One request line followed by 10000 header lines.
  for (int k = 0; k < 10000; ++k) manyHeaders += "X-" + std::to_string(k) + ": v\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;  // "" for none
  };
  // Each reply is cut at its first CRLF. The (pointer, length) constructor keeps the NUL bytes
  // inside the strings. An expected "" means nothing comes back before the close, because a reply
  // with no CRLF would be compared whole.
  const std::vector<Case> cases = {
      {"garbage", std::string("\x80\x81\x00\x02 \x01\xff\xfe\r\n\r\n", 12), "HTTP/1.1 501"},
      {"TLS-like first line", std::string("\x16\x03\x01\x00 \x02\r\n", 8), "HTTP/1.1 501"},
      {"binary without a line end", std::string(5000, '\x01'), ""},
      {"request line of 1 MiB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.1 414"},
      {"10000 header lines", manyHeaders + "\r\n", "HTTP/1.1 431"},
      {"content length 2147483647", "POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\nx", "HTTP/1.1 413"},
      {"invalid Base64", "SOURCE / HTTP/1.0\r\nice-name: x\r\nAuthorization: Basic ***\xff\r\n\r\n", "HTTP/1.1 401"},
      {"source with another user's password",
       "SOURCE / HTTP/1.0\r\nice-name: x\r\n" + BasicLine("dj", "secret") + "\r\n\r\n", "HTTP/1.1 401"},
  };
  for (const Case& c : cases) {
    // Each case uses its own connection and must not disturb the running stream.
    const std::string reply = Ask(Port(), c.request);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.name;
  }

  // A second source that stops mid-chunk, and one that stalls.
  {
    // mc logs in while dj is streaming, sends 1500 bytes of the mix, and then disconnects.
    auto quitter = Connect("mc", "secret");
    quitter->Send(mix.substr(0, 1500));
    quitter->Close();
  }
  // This source stays connected after 700 bytes until the end of the test, holding a source
  // connection open.
  auto staller = Connect("mc", "secret");
  staller->Send(mix.substr(0, 700));

  streamer.join();
  // The same padding as in the first test, so the last track's comment is not in the last chunk.
  client->Send(std::string(4096, '\0'));
  EXPECT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 3; }, milliseconds(10000)))
      << dir.Read("metadata.log");
  // Two departures are awaited while the dj source is still connected; closing it below makes the
  // third.
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) == 2; }, milliseconds(10000))) << dir.Read("metadata.log");
  // The service still answers afterwards. The first 13 characters include the CR, so the status
  // must be exactly 501.
  EXPECT_EQ(Ask(Port(), "PUT / HTTP/1.0\r\n\r\n").substr(0, 13), "HTTP/1.1 501\r");
  client->Close();
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) == 3; }, milliseconds(10000)));
}

}  // namespace
