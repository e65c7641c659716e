// A TCP socket of the listener: the listening socket and each accepted
// connection. Blocking POSIX calls behind poll() time-outs; the descriptor is
// owned and closed with the object. Failures are reported by LastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class TTcpSocket {
 public:
  // What a bounded line read ended with.
  enum class TLineRead { Line, Failed, TooLong };

  TTcpSocket() = default;
  // Takes over an open descriptor (an accepted connection, or one end of a socket pair).
  explicit TTcpSocket(int handle) : FHandle(handle) {}
  ~TTcpSocket();
  TTcpSocket(TTcpSocket&& other) noexcept;
  TTcpSocket& operator=(TTcpSocket&& other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  // 0 after a successful operation; an errno value (ETIMEDOUT after a time-out,
  // ECONNRESET for a connection closed by the peer) otherwise.
  int LastError() const { return FLastError; }

  // A new IPv4 stream socket with SO_REUSEADDR, bound to the dotted address and
  // the port (0: the system chooses). False with LastError on failure.
  bool Bind(const std::string& address, std::uint16_t port);
  bool Listen(int backlog);
  // The port the socket is bound to; 0 when unknown.
  int LocalPort();
  // The next connection, which knows its peer's address from the accept; a
  // socket that is not open on failure. After Listen it never waits: with no
  // connection waiting it fails with LastError EAGAIN.
  TTcpSocket Accept();

  // The peer's dotted IPv4 address and port, from the accept or else asked
  // of the system; throw std::system_error when unknown.
  std::string PeerAddress() const;
  int PeerPort() const;

  // Whether data, a connection or the end of the stream waits within the time.
  bool CanRead(int timeoutMs);
  // Bytes that one receive would return without waiting.
  std::size_t BytesWaiting();
  // One line ended by CR LF, returned without it. Reading stops once the line
  // holds more than maxLength bytes without its end (TooLong); the bytes after
  // the line end stay unread. Each wait for more data is bounded by timeoutMs.
  TLineRead ReceiveLine(std::string& line, std::size_t maxLength, int timeoutMs);
  // Exactly count bytes appended to bytes; false on time-out or end of stream.
  bool ReceiveExactly(std::string& bytes, std::size_t count, int timeoutMs);
  // One receive of at most count bytes; the number received (0 at the end of
  // the stream, -1 on failure).
  long Receive(char* buffer, std::size_t count);
  // All the bytes; false when the connection fails.
  bool Send(std::string_view bytes);

  // Ends the sending side and reads and discards what the peer still sends,
  // for at most the given time, so that the peer sees the reply before the
  // connection goes (a close with unread data would reset it).
  void ShutdownAndDrain(int timeoutMs);
  void Close();

 private:
  // Waits for readability; false (LastError ETIMEDOUT or the poll error) when
  // nothing came within the time.
  bool WaitReadable(int timeoutMs);
  // The peer's address in network byte order.
  std::pair<std::uint32_t, std::uint16_t> Peer() const;

  int FHandle = -1;
  int FLastError = 0;
  // The peer as accept() reported it, in network byte order.
  bool FPeerKnown = false;
  std::uint32_t FPeerAddress = 0;
  std::uint16_t FPeerPort = 0;
};
