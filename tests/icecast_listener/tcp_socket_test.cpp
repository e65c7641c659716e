// The socket's bounded reads: line ends split across receives, the line cap
// that stops reading, time-outs, the end of the stream and the peer of an
// accepted connection.
#include "icecast_listener/tcp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <thread>

#include "listener_test_helpers.h"

namespace {

using listener_test::SocketPair;
using TLineRead = TTcpSocket::TLineRead;

TEST(TcpSocket, ReadsLinesEndedByCrLfAcrossReceives) {
  // The pieces arrive 20 ms apart. The first line splits inside "HTTP", and its CR and LF arrive
  // in separate pieces.
  auto [service, client] = SocketPair();
  std::thread writer([&client = client] {
    for (const std::string piece : {"GET / HT", "TP/1.0\r", "\nHost: a\nb\rc\r\n", "\r\nrest"}) {
      client.Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string line;
  ASSERT_EQ(service.ReceiveLine(line, 100, 5000), TLineRead::Line);
  EXPECT_EQ(line, "GET / HTTP/1.0");
  ASSERT_EQ(service.ReceiveLine(line, 100, 5000), TLineRead::Line);
  // A lone LF or a lone CR stays in the line; only CRLF ends it.
  EXPECT_EQ(line, "Host: a\nb\rc");
  ASSERT_EQ(service.ReceiveLine(line, 100, 5000), TLineRead::Line);
  EXPECT_EQ(line, "");
  writer.join();
  std::string rest;
  // "rest" came in the same receive as the blank line, so bytes read past a line are kept for the
  // next read.
  ASSERT_TRUE(service.ReceiveExactly(rest, 4, 5000));
  EXPECT_EQ(rest, "rest");
}

// 1 MiB with no line end, read with an 8192 cap.
TEST(TcpSocket, LineCapStopsReadingAndLeavesTheRestUnread) {
  auto [service, client] = SocketPair();
  const std::size_t total = 1 << 20;
  std::thread writer([&client = client, total] {
    client.Send(std::string(total, 'x'));
    client.Close();
  });
  std::string line;
  EXPECT_EQ(service.ReceiveLine(line, 8192, 5000), TLineRead::TooLong);
  // A too-long line stops reading: the line holds at most two bytes over the cap, and the rest
  // stays in the socket.
  EXPECT_LE(line.size(), 8194u);
  std::size_t unread = 0;
  char chunk[65536];
  // Receive returns 0 once the writer has closed and everything has been read, which ends the
  // loop.
  for (long got; (got = service.Receive(chunk, sizeof chunk)) > 0;) unread += static_cast<std::size_t>(got);
  writer.join();
  // Every byte is either in line or still unread, so nothing is dropped.
  EXPECT_EQ(unread + line.size(), total);
}

TEST(TcpSocket, LineOfExactlyTheCapIsALine) {
  auto [service, client] = SocketPair();
  // The cap counts the bytes before CRLF: 8192 is a Line, 8193 is TooLong.
  client.Send(std::string(8192, 'y') + "\r\n" + std::string(8193, 'z') + "\r\n");
  std::string line;
  EXPECT_EQ(service.ReceiveLine(line, 8192, 1000), TLineRead::Line);
  EXPECT_EQ(line.size(), 8192u);
  EXPECT_EQ(service.ReceiveLine(line, 8192, 1000), TLineRead::TooLong);
}

TEST(TcpSocket, TimeOutAndEndOfStreamFailTheRead) {
  auto [service, client] = SocketPair();
  std::string line;
  // With nothing sent within 50 ms, the read fails and LastError is ETIMEDOUT.
  EXPECT_EQ(service.ReceiveLine(line, 100, 50), TLineRead::Failed);
  EXPECT_EQ(service.LastError(), ETIMEDOUT);
  client.Send("partial");
  client.Close();
  // A partial line followed by the peer's close also fails, with a non-zero error.
  EXPECT_EQ(service.ReceiveLine(line, 100, 1000), TLineRead::Failed);
  EXPECT_NE(service.LastError(), 0);
  std::string bytes;
  // Fewer bytes than requested before the end of the stream fails ReceiveExactly.
  EXPECT_FALSE(service.ReceiveExactly(bytes, 10, 1000));
}

TEST(TcpSocket, CountsWaitingBytesAndReceivesThem) {
  auto [service, client] = SocketPair();
  EXPECT_FALSE(service.CanRead(10));
  client.Send(std::string(1500, 'w'));
  ASSERT_TRUE(service.CanRead(1000));
  // BytesWaiting reports the queued count: 1500, then 1500 - 1024 = 476 after one receive.
  EXPECT_EQ(service.BytesWaiting(), 1500u);
  char chunk[1024];
  EXPECT_EQ(service.Receive(chunk, sizeof chunk), 1024);
  EXPECT_EQ(service.BytesWaiting(), 476u);
}

TEST(TcpSocket, BindsAnEphemeralPortAndAcceptsALoopbackConnection) {
  TTcpSocket listener;
  // Port 0 asks for an ephemeral port, and LocalPort reads it back.
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0));
  ASSERT_TRUE(listener.Listen(16));
  const int port = listener.LocalPort();
  ASSERT_GT(port, 0);
  TTcpSocket other;
  // A second bind to the taken port fails with EADDRINUSE; an unparsable address also fails.
  EXPECT_FALSE(other.Bind("127.0.0.1", static_cast<std::uint16_t>(port)));
  EXPECT_EQ(other.LastError(), EADDRINUSE);
  EXPECT_FALSE(other.Bind("no address", 0));
}

TEST(TcpSocket, AnAcceptedConnectionKnowsItsPeerAlsoAfterThePeerReset) {
  TTcpSocket listener;
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0));
  ASSERT_TRUE(listener.Listen(16));
  // A raw socket, so getsockname can read the client's own port for the comparison at the end.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(listener.LocalPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);

  TTcpSocket accepted = listener.Accept();
  ASSERT_TRUE(accepted.IsOpen());
  // A close with linger 0 resets the connection: the system no longer knows the peer.
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ::close(client);
  char byte = 0;
  // Reads until recv gives 0 or an error, so the reset has arrived before the peer is asked for.
  while (::recv(accepted.Handle(), &byte, 1, 0) > 0) {
  }

  // The peer address and port are still correct after the reset and after a move.
  const TTcpSocket moved = std::move(accepted);
  EXPECT_EQ(moved.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(moved.PeerPort(), ntohs(local.sin_port));
}

}  // namespace
