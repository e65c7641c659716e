// The connection thread's socket work on a local socket pair: the reply as
// sent, what happens to bad and oversized requests, and the stream loop of an
// accepted source.
#include <gtest/gtest.h>

#include <thread>

#include "icecast_listener/icecast_listener_thread.h"
#include "listener_test_helpers.h"

namespace {

using namespace listener_test;

const std::string kNotImplementedBody =
    "<html>\n<head><title>501 Not Implemented</title></head>\n<body>\n<h1>501 Not Implemented</h1>\n"
    "<p>The server either does not recognise the request method, or it lacks the ability to fulfil the "
    "request.</p>\n</body>\n</html>\n";

// Each test serves one connection on a socket pair, and the server thread is joined before the log
// and files are checked.
class ConnectionThread : public ::testing::Test {
 protected:
  // Serves one connection in a thread of its own; returns the client's end.
  TTcpSocket Serve() {
    auto [service, client] = SocketPair();
    // The thread owns the service end of the socket; the connection ends when Execute returns.
    server = std::thread([this, service = std::move(service)]() mutable {
      TIceCastThread thread(std::move(service), log.Sink(), *config);
      // Set before Execute, so track fragments such as debug_tracks.json land in the test's
      // directory.
      thread.SetFragmentDirectory(dir.Path());
      thread.Execute();
    });
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(client);
  }
  std::string Exchange(const std::string& request) {
    TTcpSocket client = Serve();
    // Sending on its own thread while this one reads lets a 1 MiB request and its reply move at
    // the same time.
    std::thread writer([handle = client.Handle(), &request] { SendAndShutdown(handle, request); });
    const std::string reply = ReadUntilClosed(client);
    writer.join();
    // Joining the server before returning makes the log and files final when the test checks them.
    server.join();
    return reply;
  }
  static std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

  void TearDown() override {
    // Joins a server left running when an assertion ended the test early; a joinable std::thread
    // would otherwise terminate the process when destroyed.
    if (server.joinable()) server.join();
  }

  TempDir dir;
  LogLines log;
  // Members are built in declaration order, so dir exists before the configuration is loaded into
  // it.
  std::unique_ptr<TTamselConfig> config = LoadConfig(dir, ConfigXml({{"dj", "pw", "DJ", ""}}));
  std::thread server;
};

TEST_F(ConnectionThread, SendsThePlainReplyWithItsHeaderLines) {
  const std::string reply = Exchange("PUT /x HTTP/1.0\r\nHost: h\r\n\r\n");
  // The reply must start with exactly these header lines in this order, with the body length
  // matching the 501 page.
  ASSERT_EQ(reply.rfind("HTTP/1.1 501\r\nContent-length: " + std::to_string(kNotImplementedBody.size()) +
                            "\r\nConnection: close\r\nDate: ",
                        0),
            0u)
      << reply;
  EXPECT_NE(reply.find("\r\nServer: " + sSoftwareName + "\r\n\r\n" + kNotImplementedBody), std::string::npos);
  EXPECT_EQ(reply.find("Content-type"), std::string::npos);
}

TEST_F(ConnectionThread, WithoutProtocolSendsStatusLineAndBodyOnly) {
  // A request line with no protocol version gets the status line and the body, with no header
  // lines.
  EXPECT_EQ(Exchange("PUT /x\r\n"), "HTTP/1.1 501\r\n" + kNotImplementedBody);
}

TEST_F(ConnectionThread, UnusableRequestLinesCloseWithoutReply) {
  // None of these has a usable method and target, or a line ending in the last case, so the
  // connection closes with nothing sent.
  for (const std::string request : {"\r\n", "GET\r\n", " GET / HTTP/1.0\r\n", "\tGET\r\n", "GET / HTTP/1.0"}) {
    EXPECT_EQ(Exchange(request), "") << request;
  }
  EXPECT_TRUE(log.Lines().empty());
}

// Only the blank separates and is trimmed, so a tab or a control byte stays
// in the method, which is then no method the service knows.
TEST_F(ConnectionThread, MethodWithATabOrControlBytesGetsTheNotImplementedPage) {
  struct Case {
    std::string request;
    std::string expectedStart;
  };
  const std::vector<Case> cases = {
      {"\tGET /robots.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.1 501\r\nContent-length: " + std::to_string(kNotImplementedBody.size()) + "\r\n"},
      {std::string("\x16\x03\x01\x00 \x02\r\n", 8), "HTTP/1.1 501\r\n" + kNotImplementedBody},
      {"GET\x01 / HTTP/1.0\r\n\r\n", "HTTP/1.1 501\r\nContent-length: "},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(c.request);
    EXPECT_EQ(reply.rfind(c.expectedStart, 0), 0u) << testing::PrintToString(c.request) << "\n" << reply;
    EXPECT_TRUE(reply.ends_with(kNotImplementedBody)) << testing::PrintToString(c.request);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConnectionThread, RequestsOverACapGetTheirStatus) {
  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  // 10000 header lines of about 22 bytes each, far more than a 431 needs.
  for (int k = 0; k < 10000; ++k) manyHeaders += "X-Header-" + std::to_string(k) + ": value\r\n";
  manyHeaders += "\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"request line of 1 MiB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.1 414"},
      {"10000 header lines", manyHeaders, "HTTP/1.1 431"},
      {"header line of 1 MiB", "GET / HTTP/1.0\r\nX: " + std::string(1 << 20, 'h') + "\r\n\r\n", "HTTP/1.1 431"},
      {"content length 2147483647", "POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\nabc", "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(c.request);
    EXPECT_EQ(StatusLine(reply), c.status) << c.name;
    // Every capped request gets an empty body and a closed connection.
    EXPECT_NE(reply.find("\r\nContent-length: 0\r\nConnection: close\r\n"), std::string::npos) << c.name;
  }
}

TEST_F(ConnectionThread, SourceWithoutCredentialsIsRefusedWith401) {
  const std::string reply = Exchange("SOURCE /live HTTP/1.0\r\nice-name: Mix\r\n\r\n");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.1 401");
  EXPECT_NE(reply.find("\r\nContent-length: 0\r\n"), std::string::npos);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Stream source was connected, but authentication credentials "
                                                  "were not defined. Dropping connection."});
}

TEST_F(ConnectionThread, PeerThatVanishesMidRequestEndsTheConnectionSilently) {
  TTcpSocket client = Serve();
  // Promises 100 bytes of body but sends only 9 before closing.
  client.Send("POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\nonly part");
  client.Close();
  server.join();
  EXPECT_TRUE(log.Lines().empty());
}

// ---- An accepted source ---------------------------------------------------

class AcceptedSource : public ConnectionThread {
 protected:
  TTcpSocket StartSource() {
    TTcpSocket client = Serve();
    client.Send("SOURCE /live HTTP/1.0\r\nice-name: Mix\r\n" + BasicLine("dj", "pw") + "\r\n\r\n");
    std::string head;
    // 19 is the exact length of "HTTP/1.0 200 OK\r\n\r\n".
    EXPECT_TRUE(client.ReceiveExactly(head, 19, 5000));
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\n\r\n");
    return client;
  }
  static std::string Stream(const std::vector<std::pair<std::string, std::string>>& tracks) {
    std::string stream;
    for (const auto& [artist, title] : tracks) {
      // Each track is 700 filler bytes, its comment block, then 3000 more filler bytes.
      stream += std::string(700, 'o') + CommentBlock("ARTIST=" + artist, "TITLE=" + title) + std::string(3000, 'v');
    }
    // Pads to a whole number of KiB with at least one more, e.g. 4800 bytes gives (4 + 2) * 1024 =
    // 6144.
    stream.resize((stream.size() / 1024 + 2) * 1024, 'v');
    return stream;
  }
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    for (const std::string& text : log.Texts()) {
      // Keeps only the track reports, dropping connection and disconnection lines.
      if (text.rfind("Received metadata", 0) == 0) lines.push_back(text);
    }
    return lines;
  }
};

TEST_F(AcceptedSource, ReportsEachTrackAndResetsTheTrackFileWhenThePeerCloses) {
  TTcpSocket client = StartSource();
  // The repeated B - Two is reported once, as the expected list of three shows.
  client.Send(Stream({{"A", "One"}, {"B", "Two"}, {"B", "Two"}, {"C", "Three"}}));
  client.Close();
  const auto closed = std::chrono::steady_clock::now();
  server.join();
  const auto ended = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(Received(), (std::vector<std::string>{"Received metadata, ARTIST=\"A\", TRACK=\"One\"...",
                                                  "Received metadata, ARTIST=\"B\", TRACK=\"Two\"...",
                                                  "Received metadata, ARTIST=\"C\", TRACK=\"Three\"..."}));
  // When the source goes, the track fragment is reset to an empty track.
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": {}\n");
  EXPECT_EQ(log.Texts().back(), "Stream source has disconnected, handler thread resource has been freed...");
  // A closed peer is noticed by the stall rule, some five seconds later.
  EXPECT_GT(ended, std::chrono::milliseconds(4500));
}

TEST_F(AcceptedSource, SourceThatGoesQuietIsDroppedAfterASecond) {
  TTcpSocket client = StartSource();
  // The client's end stays open; the server ends on its own when no more data comes.
  client.Send(Stream({{"A", "One"}}));
  server.join();
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(log.Texts().back(), "Stream source has disconnected, handler thread resource has been freed...");
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": {}\n");
}

TEST_F(AcceptedSource, FewWaitingBytesThatNeverGrowEndTheStream) {
  TTcpSocket client = StartSource();
  // 500 bytes that never grow are not enough to read on, so only the stall rule ends the stream.
  client.Send(std::string(500, 'x'));
  const auto sent = std::chrono::steady_clock::now();
  // The client's end stays open and adds no byte.
  server.join();
  EXPECT_GT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(4500));
  EXPECT_EQ(log.Texts().back(), "Stream source has disconnected, handler thread resource has been freed...");
}

}  // namespace
