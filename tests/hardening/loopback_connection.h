// Test helper for the fault and load tests: a plain TCP connection to the
// service over loopback, as a browser or an idle client holds one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

class LoopbackConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // All the bytes; false when the connection fails.
  bool Send(std::string_view bytes);
  // Everything the service sends until it closes the connection; false when
  // the time runs out first or the connection fails (bytes holds what came).
  bool ReadUntilClosed(std::string& bytes, std::chrono::milliseconds timeout);
  // Whether the service has closed (or reset) its end: checked without waiting.
  bool ClosedByPeer() const;

 private:
  int FSocket = -1;
};

// One request on a connection of its own and the whole response; "" when the
// service did not answer completely within the time.
std::string Exchange(int port, std::string_view request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The path of the now-playing document and a browser's GET of it.
inline constexpr std::string_view kDocumentPath = "/api/00000000-0000-0000-0000-000000000000/current";
std::string GetRequest(std::string_view path);

// A response with status 200 whose Content-length matches its body: ok and
// the body; ok false for any other response.
struct HttpReply {
  bool ok = false;
  std::string body;
};
HttpReply ParseOkReply(std::string_view response);
