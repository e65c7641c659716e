// Test helper: an Icecast source client over loopback that speaks as the DJ
// software does, for tests and tools that feed the service a live mix.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// A source client as the DJ software speaks it: "SOURCE /mount HTTP/1.0", "Authorization: Basic "
// of "source:" + user + ":" + password, "User-Agent", "Content-Type: application/ogg",
// "ice-name", "ice-genre", "ice-url", "ice-description", "ice-audio-info", no Content-Length.
class SourceClient {
 public:
  struct Options {
    std::string user;
    std::string password;
    std::string mount = "/live";
    std::vector<std::string> headerLines;  // when non-empty, sent instead of the standard ones (after the request line)
    // Values of the standard "ice-" lines.
    std::string name = "Live Mix";
    std::string genre = "House";
    std::string url = "http://127.0.0.1/";
    std::string description = "Test mix";
  };

  // The bytes sent on connecting: the request line, the header lines and the
  // empty line, each ended by CR LF.
  static std::string RequestHead(const Options& options);
  // The header lines sent when Options::headerLines is empty.
  static std::vector<std::string> StandardHeaderLines(const Options& options);

  SourceClient(int port, Options options);   // connects to 127.0.0.1:port and sends the request head
  ~SourceClient();
  SourceClient(const SourceClient&) = delete;
  SourceClient& operator=(const SourceClient&) = delete;

  std::string ReadResponseHead(std::chrono::milliseconds timeout);  // up to and including the empty line; "" on EOF/time-out
  void Send(std::string_view bytes);          // throws on a broken connection
  // Sends the Ogg bytes page by page, each page when its granule time has come (speed 2.0 = twice as fast).
  // Throws std::invalid_argument for a speed that is not above 0.
  void StreamRealtime(std::string_view ogg, double speed = 1.0);
  // Ends the connection; further sends throw. Also done by the destructor.
  void Close();

 private:
  int FSocket = -1;
};
