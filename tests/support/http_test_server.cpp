// The test server's accept loop: poll() on the listening socket and a stop
// pipe, so that destruction never waits on a blocked call.
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// The port in the address stays 0, so bind picks a free loopback port and getsockname writes it
// back to *port. On failure, errno is saved before close can change it.
int BoundLoopbackSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Loops over partial sends and stops quietly on an error or a zero-byte send. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

HttpTestServer::HttpTestServer(std::string body, int status) : HttpTestServer(std::move(body), status, true) {}

HttpTestServer::HttpTestServer(NeverAnswer) : HttpTestServer(std::string(), 200, false) {}

// The answers flag decides whether each connection is answered or held open. The NeverAnswer
// constructor passes false. The thread starts last, once the listener and pipe both exist.
HttpTestServer::HttpTestServer(std::string body, int status, bool answers)
    : FBody(std::move(body)), FStatus(status), FAnswers(answers) {
  FListener = BoundLoopbackSocket(&FPort);
  if (::listen(FListener, 16) != 0 || ::pipe(FStopPipe) != 0) {
    ::close(FListener);
    throw std::runtime_error("HttpTestServer: listen or pipe failed");
  }
  FThread = std::thread(&HttpTestServer::Serve, this);
}

// Writing one byte to the stop pipe wakes the poll in Serve so the join can return. Descriptors
// are closed only after the thread has ended.
HttpTestServer::~HttpTestServer() {
  (void)::write(FStopPipe[1], "x", 1);
  FThread.join();
  ::close(FStopPipe[0]);
  ::close(FStopPipe[1]);
  ::close(FListener);
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

// Returns a copy taken under the lock, because Serve's thread appends to the list.
std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

void HttpTestServer::Serve() {
  std::vector<int> held;
  for (;;) {
    pollfd waits[2] = {{FListener, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    // A timeout of -1 waits with no limit, and EINTR simply retries.
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop pipe is checked before the listener, so a connection still pending at stop time is
    // never accepted.
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (FAnswers) {
      Answer(connection);
      ::close(connection);
    } else {
      // Held connections stay open until Serve ends, so their clients never get a reply.
      held.push_back(connection);
    }
  }
  for (int connection : held) ::close(connection);
}

void HttpTestServer::Answer(int connection) {
  // The head ends at the empty line; a client that stops early gets its answer anyway.
  std::string head;
  // Reading stops at the empty line, at 64 KiB, or after 5 seconds, whichever comes first. Each
  // poll waits 100 ms, so the deadline is checked often.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd wait{connection, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FRequests.push_back(head);
  }
  // For example, status 404 with body "no" sends "HTTP/1.0 404 Status", a text/plain header,
  // "Content-Length: 2", an empty line, then "no".
  SendAll(connection, "HTTP/1.0 " + std::to_string(FStatus) + " Status\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(FBody.size()) + "\r\n\r\n" + FBody);
}

// The socket is closed straight away, so the port is free at that moment but nothing reserves it.
int UnusedLoopbackPort() {
  int port = 0;
  ::close(BoundLoopbackSocket(&port));
  return port;
}
