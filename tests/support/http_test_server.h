// Test helper: a tiny HTTP server on 127.0.0.1 and an ephemeral port, run by a
// thread of its own. It either answers every request with status 200 and a
// fixed status and body, or accepts connections and never answers them.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpTestServer {
 public:
  struct NeverAnswer {};

  // Answers each request with an "HTTP/1.0" status line, a Content-Length and the body.
  explicit HttpTestServer(std::string body, int status = 200);
  // Keeps every accepted connection open, unanswered, until destroyed.
  explicit HttpTestServer(NeverAnswer);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  // The head (request line and header lines) of every request answered so far.
  std::vector<std::string> Requests() const;

 private:
  HttpTestServer(std::string body, int status, bool answers);
  void Serve();
  void Answer(int connection);

  std::string FBody;
  int FStatus;
  const bool FAnswers;
  int FListener = -1;
  int FStopPipe[2] = {-1, -1};
  int FPort = 0;
  mutable std::mutex FLock;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

// A loopback port on which nothing listens (it was free a moment ago).
int UnusedLoopbackPort();
