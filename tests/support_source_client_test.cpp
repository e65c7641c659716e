// The source client must say byte for byte what the DJ software says, read the
// answer's head, pace a mix by its pages and survive a peer that goes away;
// checked against a loopback listener of this file's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/ogg_mix.h"
#include "support/source_client.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

class Socket {
 public:
  explicit Socket(int descriptor) : FDescriptor(descriptor) {
    if (FDescriptor < 0) throw std::runtime_error("socket failed");
  }
  ~Socket() { ::close(FDescriptor); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return FDescriptor; }

 private:
  int FDescriptor;
};

// One accepted connection of the listener, read with bounded waits.
class Peer {
 public:
  explicit Peer(int descriptor) : FSocket(descriptor) {}

  // Reads until the text has arrived (and returns everything up to and
  // including it) or, with an empty text, until the client's end.
  std::string ReadUntil(std::string_view text, milliseconds timeout = milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.empty() || FReceived.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{FSocket.Get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("the client sent nothing more in time");
      }
      char buffer[65536];
      const ssize_t got = ::recv(FSocket.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (text.empty()) return FReceived;
        throw std::runtime_error("the client closed early");
      }
      FReceived.append(buffer, static_cast<std::size_t>(got));
    }
    return FReceived.substr(0, FReceived.find(text) + text.size());
  }

  void Write(std::string_view bytes) {
    ASSERT_EQ(::send(FSocket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

 private:
  Socket FSocket;
  std::string FReceived;
};

class LoopbackListener {
 public:
  LoopbackListener() : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FSocket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FSocket.Get(), 4) != 0 ||
        ::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    FPort = ntohs(address.sin_port);
  }
  int Port() const { return FPort; }

  std::unique_ptr<Peer> Accept(milliseconds timeout = milliseconds(20000)) {
    pollfd readable{FSocket.Get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) throw std::runtime_error("nobody connected");
    return std::make_unique<Peer>(::accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Socket FSocket;
  int FPort = 0;
};

SourceClient::Options Credentials(std::string user, std::string password) {
  SourceClient::Options options;
  options.user = std::move(user);
  options.password = std::move(password);
  return options;
}

}  // namespace

TEST(SourceClient, SendsTheRequestHeadAsTheDjSoftwareDoes) {
  struct Case {
    std::string name;
    SourceClient::Options options;
    std::string expected;
  };
  SourceClient::Options replaced;
  replaced.mount = "/other";
  replaced.headerLines = {"ice-name: Only", "Authorization: Basic Zm9v"};
  const std::vector<Case> cases{
      {"standard lines", Credentials("dj", "p:ss w\xC3\xB6rd"),
       "SOURCE /live HTTP/1.0\r\n"
       "Authorization: Basic c291cmNlOmRqOnA6c3Mgd8O2cmQ=\r\n"
       "User-Agent: Traktor/3.11.1\r\n"
       "Content-Type: application/ogg\r\n"
       "ice-name: Live Mix\r\n"
       "ice-genre: House\r\n"
       "ice-url: http://127.0.0.1/\r\n"
       "ice-description: Test mix\r\n"
       "ice-audio-info: ice-samplerate=44100;ice-bitrate=128;ice-channels=2\r\n"
       "\r\n"},
      {"lines of the caller", replaced,
       "SOURCE /other HTTP/1.0\r\nice-name: Only\r\nAuthorization: Basic Zm9v\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceClient::RequestHead(c.options), c.expected);
    LoopbackListener listener;
    SourceClient client(listener.Port(), c.options);
    std::unique_ptr<Peer> peer = listener.Accept();
    EXPECT_EQ(peer->ReadUntil("\r\n\r\n"), c.expected);
    peer->Write("HTTP/1.0 200 OK\r\n\r\nOggS");
    EXPECT_EQ(client.ReadResponseHead(milliseconds(20000)), "HTTP/1.0 200 OK\r\n\r\n");
  }
}

TEST(SourceClient, ResponseHeadIsEmptyOnTimeOutAndOnAnEndBeforeTheEmptyLine) {
  LoopbackListener listener;
  SourceClient client(listener.Port(), Credentials("dj", "secret"));
  std::unique_ptr<Peer> peer = listener.Accept();
  peer->ReadUntil("\r\n\r\n");
  EXPECT_EQ(client.ReadResponseHead(milliseconds(50)), "");
  peer->Write("HTTP/1.1 401\r\nConnection: close\r\n");
  peer.reset();
  EXPECT_EQ(client.ReadResponseHead(milliseconds(20000)), "");
}

TEST(SourceClient, StreamsEveryPageOfTheMixAtThePaceOfItsGranules) {
  const std::string mix = MakeOggMix({{"A", "One", 0.5}, {"B", "Two", 0.5}});
  LoopbackListener listener;
  SourceClient client(listener.Port(), Credentials("dj", "secret"));
  std::unique_ptr<Peer> peer = listener.Accept();
  std::future<std::string> received = std::async(std::launch::async, [&] { return peer->ReadUntil(""); });

  const auto start = std::chrono::steady_clock::now();
  client.StreamRealtime(mix, 2.0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  client.Close();
  EXPECT_EQ(received.get(), SourceClient::RequestHead(Credentials("dj", "secret")) + mix);
  // The last page is due when the mix has played; never sooner.
  EXPECT_GE(elapsed, milliseconds(499));
  EXPECT_THROW(client.Send("x"), std::runtime_error);
  EXPECT_THROW(client.StreamRealtime(mix, 0.0), std::invalid_argument);
}

TEST(SourceClient, SendingToAPeerThatWentAwayThrowsInsteadOfRaisingSigpipe) {
  LoopbackListener listener;
  SourceClient client(listener.Port(), Credentials("dj", "secret"));
  listener.Accept().reset();
  const std::string chunk(65536, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) client.Send(chunk);
      },
      std::runtime_error);
}

TEST(SourceClientTool, PrintsTheStatusLineAndStreamsTheFileOnlyAfter200) {
  struct Case {
    std::string reply;
    int exitCode;
    bool streams;
  };
  const std::vector<Case> cases{
      {"HTTP/1.0 200 OK\r\n\r\n", 0, true},
      {"HTTP/1.1 401\r\nConnection: close\r\n\r\n", 1, false},
  };
  TempDir directory;
  const std::string mix = MakeOggMix({{"A", "One", 0.25}});
  const std::string file = directory.Write("mix.ogg", mix);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    LoopbackListener listener;
    const std::string command = std::string("'") + METADATA_TOOLS_DIR + "/source_client' --port " +
                                std::to_string(listener.Port()) + " --user dj --password secret --file '" + file +
                                "' --speed 4 --hold-ms 10 > '" + directory.File("out.txt") + "'";
    std::future<int> status = std::async(std::launch::async, [&] { return std::system(command.c_str()); });
    std::unique_ptr<Peer> peer = listener.Accept();
    const std::string head = peer->ReadUntil("\r\n\r\n");
    EXPECT_EQ(head, SourceClient::RequestHead(Credentials("dj", "secret")));
    peer->Write(c.reply);
    if (c.streams) {
      EXPECT_EQ(peer->ReadUntil(""), head + mix);
    }
    const int result = status.get();
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), c.exitCode);
    EXPECT_EQ(directory.Read("out.txt"), c.reply.substr(0, c.reply.find('\r')) + "\n");
  }
}
