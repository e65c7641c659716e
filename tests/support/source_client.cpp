// Test helper: the source client's loopback socket, its request head and the
// paced sending of Ogg pages at the pace of their granule positions.
#include "support/source_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/ogg_mix.h"

namespace {

std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::runtime_error SocketError(const std::string& what) {
  return std::runtime_error("source client: " + what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> SourceClient::StandardHeaderLines(const Options& options) {
  return {
      "Authorization: Basic " + Base64("source:" + options.user + ":" + options.password),
      "User-Agent: Traktor/3.11.1",
      "Content-Type: application/ogg",
      "ice-name: " + options.name,
      "ice-genre: " + options.genre,
      "ice-url: " + options.url,
      "ice-description: " + options.description,
      "ice-audio-info: ice-samplerate=44100;ice-bitrate=128;ice-channels=2",
  };
}

std::string SourceClient::RequestHead(const Options& options) {
  std::string head = "SOURCE " + options.mount + " HTTP/1.0\r\n";
  const std::vector<std::string> lines =
      options.headerLines.empty() ? StandardHeaderLines(options) : options.headerLines;
  for (const std::string& line : lines) head += line + "\r\n";
  head += "\r\n";
  return head;
}

SourceClient::SourceClient(int port, Options options) {
  FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) throw SocketError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::runtime_error failure = SocketError("connect to 127.0.0.1:" + std::to_string(port));
    Close();
    throw failure;
  }
  try {
    Send(RequestHead(options));
  } catch (...) {
    Close();
    throw;
  }
}

SourceClient::~SourceClient() { Close(); }

std::string SourceClient::ReadResponseHead(std::chrono::milliseconds timeout) {
  if (FSocket < 0) return "";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string head;
  // Byte by byte, so that nothing after the empty line is taken from the socket.
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd readable{FSocket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char byte = 0;
    const ssize_t got = ::recv(FSocket, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    head += byte;
    if (head.ends_with("\r\n\r\n") || head.ends_with("\n\n")) return head;
  }
}

void SourceClient::Send(std::string_view bytes) {
  if (FSocket < 0) throw std::runtime_error("source client: the connection is closed");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away must fail this call, not kill the test with SIGPIPE.
    const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw SocketError("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void SourceClient::StreamRealtime(std::string_view ogg, double speed) {
  if (!(speed > 0.0)) throw std::invalid_argument("source client: the speed must be above 0");
  const auto start = std::chrono::steady_clock::now();
  for (const OggPage& page : SplitOggPages(ogg)) {
    // An encoder can hand out a page only once its last sample has been played.
    const std::chrono::duration<double> due(page.endSeconds / speed);
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
    Send(page.bytes);
  }
}

void SourceClient::Close() {
  if (FSocket < 0) return;
  ::shutdown(FSocket, SHUT_WR);
  // Unread bytes at close would make the kernel reset the connection, and a
  // reset can cost the peer the end of the stream it has not read yet.
  char discard[4096];
  for (int round = 0; round < 256 && ::recv(FSocket, discard, sizeof discard, MSG_DONTWAIT) > 0; ++round) {
  }
  ::close(FSocket);
  FSocket = -1;
}
