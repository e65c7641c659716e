// The WebUI through the running service: the page's files over HTTP, the 304
// answer to a repeated GET, and an error-page talk line that is the same in
// every fresh run because the generator is never seeded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata_commons.h"
#include "support/service_process.h"
#include "web_ui/webui_resources.h"

namespace {

// statusLine is the first line of the head; headers are the remaining lines as received, one
// "Name: value" each; body is everything after the blank line.
struct HttpReply {
  std::string statusLine;
  std::vector<std::string> headers;
  std::string body;

  // Matches the name in any ASCII case, followed directly by ':', and trims the value. A header
  // with nothing after the colon is too short to match. A name with a blank before the colon does
  // not match either. Repeated headers give one value each, in order.
  std::vector<std::string> Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const std::string& header : headers) {
      if (header.size() > name.size() + 1 && EqualsIgnoringAsciiCase(header.substr(0, name.size()), name) &&
          header[name.size()] == ':') {
        values.push_back(Trim(header.substr(name.size() + 1)));
      }
    }
    return values;
  }
};

// Owns the descriptor and closes it on destruction. Copying is deleted, so the descriptor is
// closed only once.
class Socket {
 public:
  explicit Socket(int fd) : FFd(fd) {}
  ~Socket() { ::close(FFd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// One request on a connection of its own; the service closes it after the reply.
HttpReply HttpGet(int port, const std::string& path, const std::string& ifNoneMatch = "") {
  const Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // htons and htonl put the port and the loopback address in network byte order, as sockaddr_in
  // needs.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
  // HTTP/1.1 requires a Host header. If-None-Match is added only when a tag is given.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!ifNoneMatch.empty()) {
    request += "If-None-Match: " + ifNoneMatch + "\r\n";
  }
  request += "\r\n";
  // MSG_NOSIGNAL makes a peer that has already closed give an error here rather than a SIGPIPE
  // that would end the test process. A short send counts as a failure.
  if (::send(socket.Fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("cannot send");
  }

  std::string received;
  // The reply is read until the service closes the connection (recv returns 0), within 20 seconds.
  // Each poll waits at most one second, so the deadline is checked again after every quiet second.
  // A failed recv is simply tried again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd waiting{socket.Fd(), POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&waiting, 1, 1000) < 0) {
      throw std::runtime_error("no complete reply");
    }
    char buffer[65536];
    const ssize_t count = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
    if (count == 0) break;
    if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
  }

  HttpReply reply;
  // The head ends at the first blank line; + 4 skips the CRLF CRLF, and the rest is the body.
  const std::size_t headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) throw std::runtime_error("reply without head: " + received);
  std::vector<std::string> head = SplitLines(received.substr(0, headEnd));
  reply.statusLine = head.front();
  reply.headers.assign(head.begin() + 1, head.end());
  reply.body = received.substr(headEnd + 4);
  return reply;
}

ServiceProcess::Options Service() {
  ServiceProcess::Options options;
  // Port 0 lets the service choose a free port, which the tests then read through service.Port().
  // This lets runs in parallel avoid each other.
  options.arguments = {"--port=0"};
  return options;
}

}  // namespace

TEST(WebUiService, ServesThePageFilesWithTheirTypesAndHashes) {
  ServiceProcess service(Service());
  const int port = service.Port();
  struct Route {
    std::string path;
    webresource (*resource)();
  };
  const std::vector<Route> routes{
      {"/", Resource_File_Index_Html},
      {"/api", Resource_File_Api_Js},
      {"/img/app-logo.png", Resource_File_App_Logo_Png},
      {"/favicon.ico", Resource_File_Favicon_Ico},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.path);
    const webresource record = route.resource();
    const HttpReply reply = HttpGet(port, route.path);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    // Content-type must appear exactly once, with the record's type.
    EXPECT_EQ(reply.Values("Content-type"), std::vector<std::string>{std::string(record.MimeType)});
    ASSERT_FALSE(reply.Values("ETag").empty());
    EXPECT_EQ(reply.Values("ETag").front(), record.Hash);
    // For images this includes the record's trailing zero byte, so the service sends Data as it is
    // stored.
    EXPECT_EQ(reply.body, record.Data);
  }
}

TEST(WebUiService, ARepeatedGetWithTheETagIsNotModified) {
  ServiceProcess service(Service());
  const int port = service.Port();
  // The paths include robots.txt and an API path, which are not embedded files, so the 304 answer
  // holds for framed replies in general. Each literal is copied into path.
  for (const std::string path : {"/", "/style.css", "/img/app-name.png", "/robots.txt",
                                 "/api/00000000-0000-0000-0000-000000000000/current"}) {
    SCOPED_TRACE(path);
    const HttpReply first = HttpGet(port, path);
    ASSERT_EQ(first.statusLine, "HTTP/1.1 200 OK");
    const std::vector<std::string> etags = first.Values("ETag");
    ASSERT_FALSE(etags.empty());
    // The framing's own ETag comes last, after the one an embedded file carries.
    const HttpReply second = HttpGet(port, path, etags.back());
    // A matching If-None-Match must bring 304 with no body at all.
    EXPECT_EQ(second.statusLine, "HTTP/1.1 304 Not Modified");
    EXPECT_TRUE(second.body.empty());
  }
}

// Two separate service processes each serve three error pages. Their joined bodies must be equal,
// so the talk line sequence depends only on how many pages a fresh process has served.
TEST(WebUiService, EveryFreshRunSpeaksTheSameFirstTalkLines) {
  std::vector<std::string> runs;
  for (int run = 0; run < 2; ++run) {
    ServiceProcess service(Service());
    const int port = service.Port();
    std::string bodies;
    for (int page = 0; page < 3; ++page) {
      const HttpReply reply = HttpGet(port, "/no-such-page");
      // The status line has no reason phrase after 406.
      EXPECT_EQ(reply.statusLine, "HTTP/1.1 406");
      bodies += reply.body;
    }
    runs.push_back(bodies);
  }
  EXPECT_EQ(runs[0], runs[1]);
}
