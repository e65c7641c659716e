// Test helpers of the stream listener: the bytes of a Traktor comment block,
// a log sink that keeps its lines, configuration files with users, and the
// two ends of a local connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "icecast_listener/icecast_listener_daemon.h"
#include "icecast_listener/tcp_socket.h"
#include "metadata_commons.h"
#include "support/temp_dir.h"
#include "tamsel.h"

namespace listener_test {

// The log lines that the end-to-end tests look for.
inline const std::string kDeparted = "Stream source has disconnected, handler thread resource has been freed...";

inline std::string Received(const std::string& artist, const std::string& title) {
  return "Received metadata, ARTIST=\"" + artist + "\", TRACK=\"" + title + "\"...";
}

// Polls every 50 ms until done() holds; false when the time-out passed first.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
  return bytes;
}

inline std::string Marker() { return std::string(aSearchForMatch.begin(), aSearchForMatch.end()); }

// The marker, then each comment with its little-endian length, as Traktor writes them.
inline std::string CommentBlock(const std::string& artistComment, const std::string& titleComment) {
  return Marker() + Le32(static_cast<std::uint32_t>(artistComment.size())) + artistComment +
         Le32(static_cast<std::uint32_t>(titleComment.size())) + titleComment;
}

// A log sink that keeps every line; shareable between threads.
class LogLines {
 public:
  TLogMethod Sink() {
    auto state = FState;
    return [state](const std::string& line) {
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    const std::lock_guard<std::mutex> lock(FState->mutex);
    return FState->lines;
  }
  // The lines without their "(peer) " prefix.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : Lines()) {
      const std::size_t end = line.find(") ");
      texts.push_back(line.rfind("(", 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return texts;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> FState = std::make_shared<State>();
};

struct UserEntry {
  std::string login;
  std::string password;
  std::string screenName;
  std::string broadcastersXml;  // the <broadcaster> elements
};

inline std::string ConfigXml(const std::vector<UserEntry>& users, int port = 8080) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tamsel><server><port>" + std::to_string(port) +
                    "</port></server><users>";
  int number = 0;
  for (const UserEntry& user : users) {
    ++number;
    xml += "<user guid=\"0000000" + std::to_string(number) + "-0000-0000-0000-000000000000\"><loginusername>" +
           user.login + "</loginusername><loginpassword>" + user.password + "</loginpassword><screenname>" +
           user.screenName + "</screenname><broadcasters>" + user.broadcastersXml + "</broadcasters></user>";
  }
  return xml + "</users></tamsel>\n";
}

// A configuration loaded from a file written into dir.
inline std::unique_ptr<TTamselConfig> LoadConfig(const TempDir& dir, const std::string& xml) {
  return std::make_unique<TTamselConfig>(dir.Write("metadata.xml", xml), 8080);
}

// Two connected stream sockets: the service's end and the client's.
inline std::pair<TTcpSocket, TTcpSocket> SocketPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
  return {TTcpSocket(ends[0]), TTcpSocket(ends[1])};
}

}  // namespace listener_test

namespace listener_test {

inline std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 2]);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += at + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    text += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// The credential line a source client sends: seven characters ("source:"),
// then user ":" password.
inline std::string BasicLine(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64("source:" + user + ":" + password);
}

}  // namespace listener_test

namespace listener_test {

// Everything the peer sends until it closes, or until the time is up.
inline std::string ReadUntilClosed(TTcpSocket& socket, int timeoutMs = 10000) {
  std::string bytes;
  char chunk[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!socket.CanRead(100)) continue;
    const long got = socket.Receive(chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Sends the bytes on the descriptor and ends its sending side, without the
// socket object, so that another thread may read on that object meanwhile.
inline void SendAndShutdown(int handle, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) break;
    sent += static_cast<std::size_t>(count);
  }
  ::shutdown(handle, SHUT_WR);
}

// A loopback connection to the port.
inline TTcpSocket ConnectLoopback(int port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(handle);
    return TTcpSocket();
  }
  return TTcpSocket(handle);
}

}  // namespace listener_test

namespace listener_test {

// A listener started in this process on a loopback-reachable port, without a
// browser, stopped again when the object goes.
class RunningListener {
 public:
  RunningListener(int port, const TTamselConfig& config, TLogMethod logSink, const std::string& fragmentDirectory) {
    std::promise<int> bound;
    auto boundPort = bound.get_future();
    TIceCastDaemon::TOptions options;
    options.logSink = std::move(logSink);
    options.fragmentDirectory = fragmentDirectory;
    options.openBrowser = false;
    options.stopRequested = FStop;
    options.onBound = [promise = std::make_shared<std::promise<int>>(std::move(bound))](int p) {
      promise->set_value(p);
    };
    TIceCastDaemon::Start(port, config, std::move(options));
    FPort = boundPort.get();
  }
  ~RunningListener() { Stop(); }
  RunningListener(const RunningListener&) = delete;
  RunningListener& operator=(const RunningListener&) = delete;

  int Port() const { return FPort; }
  // Asks the accept loop to end and waits until the port refuses connections.
  void Stop() {
    if (FPort <= 0 || *FStop) return;
    *FStop = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ConnectLoopback(FPort).IsOpen() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::shared_ptr<std::atomic<bool>> FStop = std::make_shared<std::atomic<bool>>(false);
  int FPort = -1;
};

}  // namespace listener_test
