// The listener in the built program: its start lines, binding (port 0, a port
// that another process holds, a restart right after serving browsers), and
// real chained Ogg/Vorbis mixes streamed to it by source clients while other
// connections send it bad input and many requests at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <set>

#include "listener_test_helpers.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace listener_test;
using std::chrono::milliseconds;

// Returns the whole reply, or "" when the connection cannot be opened.
std::string Ask(int port, const std::string& request) {
  TTcpSocket client = ConnectLoopback(port);
  if (!client.IsOpen()) return "";
  // The request is sent and the write side shut down on a second thread while this one reads. A
  // server that answers before reading all of a 1 MiB request then finds a reader instead of a
  // blocked sender.
  std::thread writer([handle = client.Handle(), &request] { SendAndShutdown(handle, request); });
  const std::string reply = ReadUntilClosed(client);
  writer.join();
  return reply;
}

// Text before the first CRLF. A reply without one is returned whole, and an empty reply gives "".
std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Options for a service started with the given --port value and, optionally, its own configuration
// XML.
ServiceProcess::Options OnPort(const std::string& port, std::optional<std::string> configXml = std::nullopt) {
  ServiceProcess::Options options;
  options.arguments = {"--port=" + port};
  options.configXml = std::move(configXml);
  return options;
}

TEST(ServiceListener, PortZeroBindsAFreePortAndSaysSo) {
  ServiceProcess service(OnPort("0"));
  const int port = service.Port();
  // With --port=0 the start line names the port actually bound and then adds "Should've been #0?",
  // the port that was asked for.
  EXPECT_NE(service.WaitForOutput("Listening server started on port 127.0.0.1:")
                .find("Listening server started on port 127.0.0.1:" + std::to_string(port) + ". Should've been #0?"),
            std::string::npos);
  EXPECT_NE(service.WaitForOutput("WebUI started at ").find("WebUI started at http://127.0.0.1:" +
                                                             std::to_string(port) + "/"),
            std::string::npos);
  // The status line here is only "HTTP/1.1 501", with no reason phrase after the code.
  EXPECT_EQ(StatusLine(Ask(port, "PUT / HTTP/1.0\r\n\r\n")), "HTTP/1.1 501");
}

TEST(ServiceListener, WebRequestsGetFramedRepliesAndNotModifiedForTheirETag) {
  ServiceProcess service(OnPort("0"));
  const std::string reply = Ask(service.Port(), "GET /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(StatusLine(reply), "HTTP/1.1 200 OK") << reply;
  const std::size_t headEnd = reply.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string body = reply.substr(headEnd + 4);
  // The test derives the expected ETag as the MD5 hex of the body split into lines and joined
  // again.
  const std::string etag = Md5Hex(JoinLines(SplitLines(body)));
  // The headers must come in this order: length, Connection, Date, and at the end Cache-Control,
  // ETag and Server.
  EXPECT_NE(reply.find("\r\nContent-length: " + std::to_string(body.size()) + "\r\nConnection: close\r\nDate: "),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\r\nCache-Control: must-revalidate\r\nETag: " + etag + "\r\nServer: " + sSoftwareName +
                       "\r\n\r\n"),
            std::string::npos)
      << reply;

  // A GET that sends back the same ETag gets a 304 with headers only, ending in the blank line,
  // and with no ETag of its own.
  const std::string again =
      Ask(service.Port(), "GET /robots.txt HTTP/1.1\r\nIf-None-Match: " + etag + "\r\n\r\n");
  EXPECT_EQ(again.rfind("HTTP/1.1 304 Not Modified\r\nConnection: close\r\nDate: ", 0), 0u) << again;
  EXPECT_EQ(again.substr(again.size() - 4), "\r\n\r\n");
  EXPECT_EQ(again.find("ETag"), std::string::npos);
  // The same If-None-Match on a POST still gets a full 200 reply, but without an ETag.
  const std::string posted = Ask(service.Port(), "POST /robots.txt HTTP/1.1\r\nIf-None-Match: " + etag +
                                                     "\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(StatusLine(posted), "HTTP/1.1 200 OK");
  EXPECT_EQ(posted.find("ETag"), std::string::npos);
}

// The second service must report that it cannot bind, keep running for at least 1.5 s and print no
// start lines. The first service must keep answering on the port.
TEST(ServiceListener, PortHeldByAnotherProcessCannotBeBoundAndTheServiceRunsOn) {
  ServiceProcess first(OnPort("0"));
  const int port = first.Port();
  ServiceProcess second(OnPort(std::to_string(port)));
  second.WaitForOutput("Unable to bind.");
  EXPECT_FALSE(second.WaitForExit(milliseconds(1500)).has_value());
  EXPECT_EQ(second.Output().find("Listening server started"), std::string::npos);
  EXPECT_EQ(second.Output().find("WebUI started"), std::string::npos);
  EXPECT_EQ(StatusLine(Ask(port, "PUT / HTTP/1.0\r\n\r\n")), "HTTP/1.1 501");
}

// The first service closes each of the five connections it serves and is then killed. The second
// one, started right after on that port, must bind it without any failure line.
TEST(ServiceListener, RestartRightAfterServingBrowsersBindsTheSamePort) {
  int port = 0;
  {
    ServiceProcess first(OnPort("0"));
    port = first.Port();
    // Only "HTTP/1.1 " is checked, so any status will do; what matters is that each connection was
    // served.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(StatusLine(Ask(port, "GET / HTTP/1.0\r\n\r\n")).substr(0, 9), "HTTP/1.1 ");
    first.Kill(SIGKILL);
    first.WaitForExit();
  }
  ServiceProcess second(OnPort(std::to_string(port)));
  EXPECT_NE(second.WaitForOutput("Listening server started")
                .find("Listening server started on port 127.0.0.1:" + std::to_string(port) + "."),
            std::string::npos)
      << second.Output();
  EXPECT_EQ(second.Output().find("Unable to bind."), std::string::npos);
  EXPECT_EQ(second.Output().find("Should've been"), std::string::npos);
}

class ServiceStreams : public ::testing::Test {
 protected:
  // User dj has a logfile broadcaster with logtype 2, which collects every track (playlist.txt);
  // one with logtype 1, which keeps only the latest track (now.txt); and a morvela broadcaster.
  // User mc has none, so mc's tracks reach only the log.
  static std::string Config() {
    return ConfigXml({{"dj", "pw", "DJ",
                       "<broadcaster enabled=\"1\" type=\"logfile\"><filename>playlist.txt</filename>"
                       "<message>%ARTIST - %TRACK</message><logtype>2</logtype></broadcaster>"
                       "<broadcaster enabled=\"1\" type=\"logfile\"><filename>now.txt</filename>"
                       "<message>%ARTIST - %TRACK</message><logtype>1</logtype></broadcaster>"
                       "<broadcaster enabled=\"1\" type=\"morvela\"/>"},
                      {"mc", "secret", "MC", ""}});
  }

  // Each line is cut after the "(peer) " prefix, which also removes the stamp. Lines without that
  // prefix, such as the creation line, are kept whole.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(service.Directory().Read("metadata.log"))) {
      const std::size_t peer = line.find(") ");
      texts.push_back(peer == std::string::npos ? line : line.substr(peer + 2));
    }
    return texts;
  }
  // rfind(prefix, 0) == 0 is a starts-with test.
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
  std::string File(const std::string& name) const { return service.Directory().Read(name); }
  // A source is usable only after the exact handshake reply "HTTP/1.0 200 OK\r\n\r\n" has come
  // within 5 s.
  std::unique_ptr<SourceClient> Connect(const std::string& user, const std::string& password) {
    SourceClient::Options options;
    options.user = user;
    options.password = password;
    auto client = std::make_unique<SourceClient>(service.Port(), options);
    EXPECT_EQ(client->ReadResponseHead(milliseconds(5000)), "HTTP/1.0 200 OK\r\n\r\n");
    return client;
  }

  // Each test gets its own service on a free port, configured as above.
  ServiceProcess service{OnPort("0", Config())};
};

TEST_F(ServiceStreams, RealTimeMixReachesLogTrackFileAndBroadcastersAndIsResetWhenTheSourceFallsSilent) {
  const std::vector<MixTrack> tracks = {{"Kölsch", "Grey", 2.5}, {"Âme", "Rej", 2.5}, {"Kölsch", "Grey", 2.5}};
  const std::string mix = MakeOggMix(tracks);
  auto client = Connect("dj", "pw");
  // The mix is sent on a second thread so the test can watch the log and files while the stream is
  // still running.
  std::thread streamer([&] { client->StreamRealtime(mix, 1.0); });
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 1; }, milliseconds(6000)))
      << File("metadata.log");
  // The track file and the broadcasters follow the log line.
  EXPECT_TRUE(WaitFor([&] { return File("now.txt") == "Kölsch - Grey\n"; }, milliseconds(2000)));
  // The fragment file holds only the current track as a JSON fragment.
  EXPECT_EQ(File("debug_tracks.json"), "\"track\": { \"artist\": \"Kölsch\", \"title\": \"Grey\" }\n");
  // The stream fragment is written by the test so that its later reset can be seen.
  service.Directory().Write("debug_stream.json", "\"stream\": { \"name\": \"x\" }\n");
  streamer.join();
  // Whole chunks only, so that the last track's comment is read and the
  // stream then ends by the one-second silence rule.
  client->Send(std::string(4096 + (1024 - mix.size() % 1024) % 1024, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 3; }, milliseconds(6000)))
      << File("metadata.log");
  // The log must list all three tracks in stream order, repeats included.
  EXPECT_EQ(Matching("Received metadata"),
            (std::vector<std::string>{Received("Kölsch", "Grey"), Received("Âme", "Rej"), Received("Kölsch", "Grey")}));
  // The morvela broadcaster logs one Broadcast line per track.
  EXPECT_TRUE(WaitFor([&] { return Matching("TMetadataBroadcasterMorvela.Broadcast").size() == 3; },
                      milliseconds(2000)));
  // The logtype 2 file gains a line per track; the logtype 1 file holds only the latest track,
  // which here equals the first.
  EXPECT_EQ(File("playlist.txt"), "Kölsch - Grey\nÂme - Rej\nKölsch - Grey\n");
  EXPECT_EQ(File("now.txt"), "Kölsch - Grey\n");

  // After the silence the source departs exactly once. The console notes the failed read, both
  // fragment files become empty objects, and the departure is the last log line.
  ASSERT_TRUE(WaitFor([&] { return Count(kDeparted) == 1; }, milliseconds(10000))) << File("metadata.log");
  EXPECT_NE(service.Output().find("] Unable to read from socket...\n"), std::string::npos) << service.Output();
  EXPECT_EQ(File("debug_tracks.json"), "\"track\": {}\n");
  EXPECT_EQ(File("debug_stream.json"), "\"stream\": {}\n");
  EXPECT_EQ(LogTexts().back(), kDeparted);
  const std::vector<std::string> lines = SplitLines(File("metadata.log"));
  EXPECT_NE(lines.front().find("] Log file created."), std::string::npos);
}

// Two users stream at once while malformed requests, abandoned and stalled sources, and 200
// concurrent logins hit the same listener.
TEST_F(ServiceStreams, TwoSourcesBadInputAndTwoHundredConnectionsAtOnce) {
  const std::string mixA = MakeOggMix({{"A", "a1", 2.0}, {"A", "a2", 2.0}, {"A", "a3", 2.0}});
  const std::string mixB = MakeOggMix({{"B", "b1", 2.0}, {"B", "b2", 2.0}, {"B", "b3", 2.0}});
  auto first = Connect("dj", "pw");
  auto second = Connect("mc", "secret");
  std::thread streamA([&] {
    // After the mix, 4096 zero bytes follow, as in the test above, so that the last track's
    // comment is reached.
    first->StreamRealtime(mixA, 2.0);
    first->Send(std::string(4096, '\0'));
  });
  std::thread streamB([&] {
    second->StreamRealtime(mixB, 2.0);
    second->Send(std::string(4096, '\0'));
  });

  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  for (int k = 0; k < 10000; ++k) manyHeaders += "X-" + std::to_string(k) + ": v\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;
  };
  // Each malformed request must get its exact status line. Binary data without a line end gets no
  // reply at all (""), and a source with only "ice-bitrate" is not identified (510).
  const std::vector<Case> cases = {
      {"garbage", std::string("\x80\x81\x00\x02 \x01\xff\xfe\r\n\r\n", 12), "HTTP/1.1 501"},
      {"binary without a line end", std::string(5000, '\x01'), ""},
      {"request line of 1 MiB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.1 414"},
      {"10000 header lines", manyHeaders + "\r\n", "HTTP/1.1 431"},
      {"content length 2147483647", "POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\nx", "HTTP/1.1 413"},
      {"invalid Base64", "SOURCE / HTTP/1.0\r\nice-name: x\r\nAuthorization: Basic ***\xff\r\n\r\n", "HTTP/1.1 401"},
      {"source without credentials", "SOURCE / HTTP/1.0\r\nice-url: x\r\n\r\n", "HTTP/1.1 401"},
      {"source not identified", "SOURCE / HTTP/1.0\r\nice-bitrate: 1\r\n\r\n", "HTTP/1.1 510"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine(Ask(service.Port(), c.request)), c.statusLine) << c.name;
  // A source that stops mid-chunk, and one that stalls with a few bytes.
  {
    // This source sends 1500 bytes and is dropped at the end of the block; the staller below stays
    // connected after 700 bytes.
    auto quitter = Connect("mc", "secret");
    quitter->Send(mixB.substr(0, 1500));
  }
  auto staller = Connect("mc", "secret");
  staller->Send(mixB.substr(0, 700));

  // Each of the 200 connections logs in with a distinct unknown user, so each must get a 401.
  constexpr int kConnections = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < kConnections; ++k) {
    clients.emplace_back([&, k] {
      const std::string reply = Ask(service.Port(), "SOURCE /x HTTP/1.0\r\nice-name: n\r\n" +
                                                        BasicLine("guest" + std::to_string(k), "x") + "\r\n\r\n");
      if (StatusLine(reply) == "HTTP/1.1 401") ++answered;
    });
  }
  for (auto& client : clients) client.join();
  streamA.join();
  streamB.join();
  EXPECT_EQ(answered, kConnections);
  // Six lines, one per track of both mixes; the loops below check that no track appears twice.
  ASSERT_TRUE(WaitFor([&] { return Matching("Received metadata").size() == 6; }, milliseconds(10000)))
      << File("metadata.log");
  for (const char* title : {"a1", "a2", "a3"}) EXPECT_EQ(Count(Received("A", title)), 1u) << title;
  for (const char* title : {"b1", "b2", "b3"}) EXPECT_EQ(Count(Received("B", title)), 1u) << title;
  // Only user dj's tracks reach playlist.txt, since mc has no broadcasters.
  EXPECT_TRUE(WaitFor([&] { return File("playlist.txt") == "A - a1\nA - a2\nA - a3\n"; }, milliseconds(2000)))
      << File("playlist.txt");

  // The quitter and the staller are noticed by the stall rule.
  EXPECT_TRUE(WaitFor([&] { return Count(kDeparted) >= 2; }, milliseconds(10000))) << File("metadata.log");
  // Closing the two streaming sources brings the departure count from the two stalled ones up to
  // four.
  first->Close();
  second->Close();
  ASSERT_TRUE(WaitFor([&] { return Count(kDeparted) == 4; }, milliseconds(10000))) << File("metadata.log");

  std::set<std::string> guests;
  // Each of the 200 refused guests must have its own log line, naming its user.
  for (const std::string& text : Matching("Stream source was connected, but authentication credentials (username=\"guest")) {
    guests.insert(text);
  }
  EXPECT_EQ(guests.size(), static_cast<std::size_t>(kConnections));
  const std::vector<std::string> lines = SplitLines(File("metadata.log"));
  // In a stamp "[YYYY-MM-DD HH:MM:SS]" the closing bracket is at index 20, so every line after the
  // creation line must carry a loopback peer right after its stamp.
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].find("] (127.0.0.1,"), 20u) << lines[k];
}

}  // namespace
