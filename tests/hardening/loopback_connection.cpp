// Test helper: the loopback socket of the fault and load tests, and the
// minimal reading of the service's replies that they check.
#include "hardening/loopback_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

LoopbackConnection::LoopbackConnection(int port) {
  // SOCK_CLOEXEC keeps the socket from being inherited by any program this process later starts
  // with exec.
  FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The message is taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(FSocket);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
}

LoopbackConnection::~LoopbackConnection() { ::close(FSocket); }

bool LoopbackConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the test; a partial send loops over the rest.
    const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The timeout covers the whole read, not each chunk, because the time left is worked out again on
// every pass.
bool LoopbackConnection::ReadUntilClosed(std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // When time runs out, bytes keeps whatever arrived so far.
    if (left.count() <= 0) return false;
    pollfd entry{FSocket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(FSocket, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // A zero-byte read is the peer's orderly close, the only way this returns true.
    if (got == 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

bool LoopbackConnection::ClosedByPeer() const {
  pollfd entry{FSocket, POLLIN, 0};
  // A zero timeout makes poll report at once; with nothing readable the peer has not closed.
  if (::poll(&entry, 1, 0) <= 0) return false;
  if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte = 0;
  // The peek leaves pending data unread: 0 means end of stream, a negative value means an error,
  // and a waiting byte means the connection is still open.
  return ::recv(FSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::string Exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
  LoopbackConnection connection(port);
  std::string response;
  // Any failure returns "" and drops a partial response.
  if (!connection.Send(request) || !connection.ReadUntilClosed(response, timeout)) return "";
  return response;
}

std::string GetRequest(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: load-test\r\n\r\n";
}

HttpReply ParseOkReply(std::string_view response) {
  HttpReply reply;
  const std::size_t headEnd = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || headEnd == std::string_view::npos) return reply;
  // The head keeps its last CRLF, so the marker, with its leading CRLF, can match any header line
  // after the status line, and the search for the value's end always succeeds.
  const std::string_view head = response.substr(0, headEnd + 2);
  const std::string_view marker = "\r\nContent-length: ";
  const std::size_t at = head.find(marker);
  if (at == std::string_view::npos) return reply;
  const std::size_t valueStart = at + marker.size();
  const std::size_t valueEnd = head.find("\r\n", valueStart);
  const std::string length(head.substr(valueStart, valueEnd - valueStart));
  reply.body = std::string(response.substr(headEnd + 4));
  // The header name is matched case-sensitively, and the body must be exactly as long as stated:
  // "Content-length: 5" with body "hello" is ok, while any extra or missing byte sets ok to false.
  reply.ok = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(length) == reply.body.size();
  return reply;
}
