// The listener's TCP socket over POSIX calls. Lines are read by peeking, so
// that no byte after a line end is taken from the socket: what the stream loop
// later counts as waiting is exactly what the system holds.
#include "icecast_listener/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

// The limit applies to each wait for send-buffer room, not to the whole send.
constexpr int kSendTimeoutMs = 60000;

}  // namespace

TTcpSocket::~TTcpSocket() { Close(); }

TTcpSocket::TTcpSocket(TTcpSocket&& other) noexcept
    : FHandle(other.FHandle),
      FLastError(other.FLastError),
      FPeerKnown(other.FPeerKnown),
      FPeerAddress(other.FPeerAddress),
      FPeerPort(other.FPeerPort) {
  // The source gives up its handle, so its destructor does not close the moved descriptor.
  other.FHandle = -1;
  other.FPeerKnown = false;
}

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept {
  // Guards against self-move, which would otherwise close the handle it is about to keep.
  if (this != &other) {
    Close();
    FHandle = other.FHandle;
    FLastError = other.FLastError;
    FPeerKnown = other.FPeerKnown;
    FPeerAddress = other.FPeerAddress;
    FPeerPort = other.FPeerPort;
    other.FHandle = -1;
    other.FPeerKnown = false;
  }
  return *this;
}

void TTcpSocket::Close() {
  // Idempotent: the handle is set to -1, so a second Close, for example from the destructor, does
  // nothing.
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
}

bool TTcpSocket::Bind(const std::string& address, std::uint16_t port) {
  // Any earlier handle is closed, so a failed Bind leaves no old descriptor behind.
  Close();
  FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FHandle < 0) {
    FLastError = errno;
    return false;
  }
  // Without it the service's own closed connections in TIME_WAIT keep the
  // port from being bound again for a minute after a restart. Another
  // listener on the port still makes the bind fail.
  const int yes = 1;
  ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    FLastError = EINVAL;
    return false;
  }
  if (::bind(FHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    FLastError = errno;
    return false;
  }
  FLastError = 0;
  return true;
}

bool TTcpSocket::Listen(int backlog) {
  // Non-blocking, so that a connection that vanishes between the poll and
  // the accept cannot stall the accept loop.
  const int flags = ::fcntl(FHandle, F_GETFL);
  // A failing fcntl is ignored, and the listen still runs in blocking mode.
  if (flags >= 0) ::fcntl(FHandle, F_SETFL, flags | O_NONBLOCK);
  FLastError = ::listen(FHandle, backlog) == 0 ? 0 : errno;
  return FLastError == 0;
}

// Returns 0 on failure, with the error in LastError; on success this is the port the system
// actually bound.
int TTcpSocket::LocalPort() {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    FLastError = errno;
    return 0;
  }
  return ntohs(local.sin_port);
}

TTcpSocket TTcpSocket::Accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // The listener is non-blocking, so with nothing pending this gives an object holding -1, with
  // LastError set from errno.
  const int handle = ::accept4(FHandle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  FLastError = handle >= 0 ? 0 : errno;
  TTcpSocket connection(handle);
  // The peer is cached in network byte order, and only for a full IPv4 address; otherwise Peer
  // asks the system later.
  if (handle >= 0 && length == sizeof peer && peer.sin_family == AF_INET) {
    connection.FPeerKnown = true;
    connection.FPeerAddress = peer.sin_addr.s_addr;
    connection.FPeerPort = peer.sin_port;
  }
  return connection;
}

std::pair<std::uint32_t, std::uint16_t> TTcpSocket::Peer() const {
  if (FPeerKnown) return {FPeerAddress, FPeerPort};
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Throws instead of returning an address, so callers catch it; the thread constructor does.
  if (::getpeername(FHandle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "getpeername");
  }
  if (peer.sin_family != AF_INET) {
    throw std::system_error(EAFNOSUPPORT, std::generic_category(), "getpeername");
  }
  return {peer.sin_addr.s_addr, peer.sin_port};
}

std::string TTcpSocket::PeerAddress() const {
  in_addr address{};
  address.s_addr = Peer().first;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "inet_ntop");
  }
  return text;
}

// Converts the stored network-order port to host order.
int TTcpSocket::PeerPort() const { return ntohs(Peer().second); }

bool TTcpSocket::WaitReadable(int timeoutMs) {
  pollfd entry{FHandle, POLLIN, 0};
  for (;;) {
    // An interrupted poll restarts with the full timeout again. A ready result also covers hang-up
    // and error events, so true does not mean bytes are waiting.
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready > 0) {
      FLastError = 0;
      return true;
    }
    if (ready == 0) {
      FLastError = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) {
      FLastError = errno;
      return false;
    }
  }
}

bool TTcpSocket::CanRead(int timeoutMs) { return WaitReadable(timeoutMs); }

std::size_t TTcpSocket::BytesWaiting() {
  int count = 0;
  if (::ioctl(FHandle, FIONREAD, &count) != 0) {
    FLastError = errno;
    return 0;
  }
  // A failed query or a negative count both report zero.
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

TTcpSocket::TLineRead TTcpSocket::ReceiveLine(std::string& line, std::size_t maxLength, int timeoutMs) {
  line.clear();
  char chunk[4096];
  for (;;) {
    // Never more than the longest line allowed and its CR LF.
    const std::size_t room = std::min(sizeof chunk, maxLength + 2 - line.size());
    // A request's lines usually wait already; poll only when none does.
    const ssize_t peeked = ::recv(FHandle, chunk, room, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReadable(timeoutMs)) return TLineRead::Failed;
        continue;
      }
      if (errno == EINTR) continue;
      FLastError = errno;
      return TLineRead::Failed;
    }
    if (peeked == 0) {
      FLastError = ECONNRESET;
      return TLineRead::Failed;
    }
    const std::string_view seen(chunk, static_cast<std::size_t>(peeked));
    std::size_t take = seen.size();
    bool complete = false;
    // A CR that ended the previous piece and an LF at the start of this one complete the line with
    // a one-byte take.
    if (!line.empty() && line.back() == '\r' && seen.front() == '\n') {
      take = 1;
      complete = true;
    } else if (const std::size_t end = seen.find("\r\n"); end != std::string_view::npos) {
      take = end + 2;
      complete = true;
    }
    // Consumes exactly the bytes already peeked, so nothing after the line end leaves the socket.
    const ssize_t got = ::recv(FHandle, chunk, take, MSG_WAITALL);
    if (got != static_cast<ssize_t>(take)) {
      FLastError = got < 0 ? errno : ECONNRESET;
      return TLineRead::Failed;
    }
    line.append(chunk, take);
    if (complete) {
      line.resize(line.size() - 2);
      FLastError = 0;
      return TLineRead::Line;
    }
    // One byte over the limit is allowed while it is a CR, since the next byte may be its LF. For
    // example, with maxLength 4, "abcd\r" keeps reading, and a following "\n" yields "abcd".
    const bool mayEndWithNextByte = line.size() == maxLength + 1 && line.back() == '\r';
    if (line.size() > maxLength && !mayEndWithNextByte) {
      FLastError = 0;
      return TLineRead::TooLong;
    }
  }
}

bool TTcpSocket::ReceiveExactly(std::string& bytes, std::size_t count, int timeoutMs) {
  char chunk[65536];
  // Appends to bytes without clearing it, and stops once count bytes have arrived.
  while (count > 0) {
    if (!WaitReadable(timeoutMs)) return false;
    const ssize_t got = ::recv(FHandle, chunk, std::min(count, sizeof chunk), 0);
    if (got < 0) {
      // EAGAIN after a readable poll is retried through another wait.
      if (errno == EINTR || errno == EAGAIN) continue;
      FLastError = errno;
      return false;
    }
    if (got == 0) {
      FLastError = ECONNRESET;
      return false;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    count -= static_cast<std::size_t>(got);
  }
  FLastError = 0;
  return true;
}

long TTcpSocket::Receive(char* buffer, std::size_t count) {
  for (;;) {
    // A single recv, which may return fewer bytes than asked. A zero result for a non-zero request
    // sets ECONNRESET, which the stream loop checks.
    const ssize_t got = ::recv(FHandle, buffer, count, 0);
    if (got >= 0) {
      FLastError = got == 0 && count > 0 ? ECONNRESET : 0;
      return static_cast<long>(got);
    }
    if (errno != EINTR) {
      FLastError = errno;
      return -1;
    }
  }
}

bool TTcpSocket::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Sends without blocking and keeps only the unsent tail. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a signal.
    const ssize_t sent = ::send(FHandle, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      FLastError = errno;
      return false;
    }
    // A peer that stops reading must not hold the thread for ever.
    pollfd entry{FHandle, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, kSendTimeoutMs);
    if (ready == 0) {
      FLastError = ETIMEDOUT;
      return false;
    }
    // An interrupted poll goes round the loop again and retries the send.
    if (ready < 0 && errno != EINTR) {
      FLastError = errno;
      return false;
    }
  }
  FLastError = 0;
  return true;
}

void TTcpSocket::ShutdownAndDrain(int timeoutMs) {
  if (FHandle < 0) return;
  ::shutdown(FHandle, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed each round, so the whole drain never runs past the deadline.
    if (left.count() <= 0 || !WaitReadable(static_cast<int>(left.count()))) return;
    const ssize_t got = ::recv(FHandle, chunk, sizeof chunk, MSG_DONTWAIT);
    // The peer's own close ends the drain early, as does any error other than an interruption or a
    // spurious wakeup.
    if (got == 0) return;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}
