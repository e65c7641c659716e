// Benchmark tool: how long a track change takes to reach the now-playing
// document. Streams a chained mix of short tracks to the service in real time
// and polls the document over loopback HTTP until it names each new track.
//
//   track_latency --port N --user U --password P [--tracks 21] [--seconds 3]
//                 [--poll-ms 10]
//
// Prints one "change K LATENCY_MS" line per track change and a summary line
// "changes N seen M median_ms X max_ms Y"; exit 0 when every change was seen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ogg_mix.h"
#include "support/source_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDocumentPath = "/api/00000000-0000-0000-0000-000000000000/current";

struct Arguments {
  int port = 0;
  std::string user;
  std::string password;
  int tracks = 21;
  double seconds = 3.0;
  int pollMs = 10;
};

// Arguments are read as name-value pairs, so a trailing name without a value is ignored. A
// non-numeric number becomes 0 through atoi, which the checks below reject for port, tracks and
// poll period.
Arguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") arguments.port = std::atoi(value.c_str());
    else if (name == "--user") arguments.user = value;
    else if (name == "--password") arguments.password = value;
    else if (name == "--tracks") arguments.tracks = std::atoi(value.c_str());
    else if (name == "--seconds") arguments.seconds = std::atof(value.c_str());
    else if (name == "--poll-ms") arguments.pollMs = std::atoi(value.c_str());
    else throw std::runtime_error("unknown option " + name);
  }
  // At least two tracks are required because the first track is only the starting state and is
  // never timed as a change.
  if (arguments.port <= 0 || arguments.user.empty() || arguments.tracks < 2 ||
      arguments.tracks > 99 || arguments.seconds <= 0 || arguments.pollMs <= 0) {
    throw std::runtime_error(
        "usage: track_latency --port N --user U --password P [--tracks 2..99] [--seconds S] [--poll-ms MS]");
  }
  return arguments;
}

// The number is zero-padded to two digits, e.g. 7 gives "Bench Artist 07". The poller looks for
// exactly this text in the document.
std::string ArtistOf(int track) {
  char text[32];
  std::snprintf(text, sizeof text, "Bench Artist %02d", track);
  return text;
}

std::string TitleOf(int track) {
  char text[32];
  std::snprintf(text, sizeof text, "Bench Title %02d", track);
  return text;
}

// The body of one GET over loopback, or nullopt when the exchange failed or
// took longer than a second.
std::optional<std::string> HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return path below, including the early nullopt returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused or failed connection yields nullopt, which the poller counts as a failed poll.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  // "Connection: close" makes the server end the exchange by closing. The read loop relies on that
  // close (recv returning 0) to know the response is complete.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string response;
  // The one-second deadline covers the whole read, not each recv.
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // At least one millisecond is waited, so a deadline less than a millisecond away still gets a
    // real wait. A timeout (0) or a poll error (negative) gives nullopt.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    // On close, the body is everything after the first blank line. A response whose head never
    // ended is treated as a failure.
    if (got == 0) {
      const std::size_t headEnd = response.find("\r\n\r\n");
      if (headEnd == std::string::npos) return std::nullopt;
      return response.substr(headEnd + 4);
    }
    response.append(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

// Returns fractional milliseconds, so sub-millisecond latencies are kept.
double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Arguments arguments = ParseArguments(argc, argv);

    // One track per number, each lasting --seconds, chained into one Ogg stream by MakeOggMix.
    std::vector<MixTrack> tracks;
    for (int k = 1; k <= arguments.tracks; ++k) {
      MixTrack track;
      track.artist = ArtistOf(k);
      track.title = TitleOf(k);
      track.seconds = arguments.seconds;
      tracks.push_back(track);
    }
    const std::string mix = MakeOggMix(tracks);
    const std::vector<OggPage> pages = SplitOggPages(mix);

    // The page that completes each track's comments: once it is sent, the
    // service has every byte it needs to name the track.
    std::vector<std::size_t> headerPage(static_cast<std::size_t>(arguments.tracks), pages.size());
    // pageEnd[i] is the byte offset just past page i. Pages of 100 and 250 bytes give 100 and 350.
    std::vector<std::size_t> pageEnd;
    std::size_t offset = 0;
    for (const OggPage& page : pages) pageEnd.push_back(offset += page.bytes.size());
    for (int k = 1; k <= arguments.tracks; ++k) {
      const std::string title = "TITLE=" + TitleOf(k);
      // Each title differs in its number, so the first match is that track's own comment.
      const std::size_t at = mix.find(title);
      if (at == std::string::npos) throw std::runtime_error("mix lacks " + title);
      // last is the index of the title's final byte, the byte whose page completes the comment.
      const std::size_t last = at + title.size() - 1;
      // upper_bound picks the first page whose end lies beyond that byte. With ends 100 and 350,
      // byte 99 falls in page 0 and byte 100 in page 1.
      const auto page = std::upper_bound(pageEnd.begin(), pageEnd.end(), last);
      headerPage[static_cast<std::size_t>(k - 1)] = static_cast<std::size_t>(page - pageEnd.begin());
    }
    // The page offsets only map onto mix positions when the pages cover the mix exactly, back to
    // back.
    if (offset != mix.size()) throw std::runtime_error("the mix holds bytes outside its pages");

    SourceClient source(arguments.port, {arguments.user, arguments.password, "/live", {}});
    // Any response head without " 200", including a timeout after five seconds, ends the run with
    // exit code 1 before streaming.
    const std::string head = source.ReadResponseHead(std::chrono::seconds(5));
    if (head.find(" 200") == std::string::npos) {
      std::fprintf(stderr, "source refused: %s\n", head.c_str());
      return 1;
    }

    // Guards sent and seen, which the streaming loop and the poller write concurrently. They are
    // read only after the poller has joined.
    std::mutex lock;
    std::vector<std::optional<Clock::time_point>> sent(static_cast<std::size_t>(arguments.tracks));
    std::vector<std::optional<Clock::time_point>> seen(static_cast<std::size_t>(arguments.tracks));
    std::atomic<bool> polling{true};
    std::atomic<long> polls{0};
    std::atomic<long> failedPolls{0};

    // Polls at a fixed period and records, per track, the first time the document names its
    // artist.
    std::thread poller([&] {
      const auto period = std::chrono::milliseconds(arguments.pollMs);
      auto next = Clock::now();
      // Bounded by the stream's length: the streaming side stops the poller.
      while (polling.load()) {
        // Each poll is a full request and response. A failed one is counted and otherwise ignored.
        const std::optional<std::string> body = HttpGet(arguments.port, kDocumentPath);
        const auto now = Clock::now();
        ++polls;
        if (!body) {
          ++failedPolls;
        } else {
          for (int k = 1; k <= arguments.tracks; ++k) {
            // The match needs this exact JSON spacing. Only the first sighting is kept, so later
            // polls showing the same artist do not move the time.
            if (body->find("\"artist\": \"" + ArtistOf(k) + "\"") == std::string::npos) continue;
            std::lock_guard<std::mutex> guard(lock);
            auto& first = seen[static_cast<std::size_t>(k - 1)];
            if (!first) first = now;
          }
        }
        // When a poll overran its period, next is reset to now so the following poll starts at
        // once instead of a burst of catch-up polls.
        next += period;
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
      }
    });

    // Each page goes out when its last sample has been played, as the DJ
    // software's encoder hands it out.
    const auto start = Clock::now();
    // Pages are paced against one fixed start time rather than the previous send, so delays in
    // sending do not accumulate.
    for (std::size_t p = 0; p < pages.size(); ++p) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(pages[p].endSeconds)));
      source.Send(pages[p].bytes);
      const auto now = Clock::now();
      // The send time is taken after Send returns and stored for whichever track's comment page
      // this was.
      for (int k = 1; k <= arguments.tracks; ++k) {
        if (headerPage[static_cast<std::size_t>(k - 1)] == p) {
          std::lock_guard<std::mutex> guard(lock);
          sent[static_cast<std::size_t>(k - 1)] = now;
        }
      }
    }
    // The last track may still be on its way; the design's bound is about a second.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The poller finishes its current poll, which can take up to a second, before join returns.
    polling = false;
    poller.join();
    source.Close();

    std::vector<double> latencies;
    int changes = 0;
    // The loop starts at track 2 because track 1 is not a change, so changes equals tracks minus
    // one.
    for (int k = 2; k <= arguments.tracks; ++k) {
      ++changes;
      const auto& s = sent[static_cast<std::size_t>(k - 1)];
      const auto& v = seen[static_cast<std::size_t>(k - 1)];
      // A change whose artist was never seen is reported as missed and left out of the statistics.
      if (!s || !v) {
        std::printf("change %d missed\n", k);
        continue;
      }
      const double latency = Milliseconds(*v - *s);
      latencies.push_back(latency);
      std::printf("change %d %.1f\n", k, latency);
    }
    std::sort(latencies.begin(), latencies.end());
    double median = 0;
    if (!latencies.empty()) {
      const std::size_t n = latencies.size();
      // For an odd count the middle value is the median. For an even count it is the mean of the
      // two middle values: 10, 20, 30, 40 gives 25.
      median = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    }
    std::printf("changes %d seen %zu median_ms %.1f max_ms %.1f polls %ld failed_polls %ld\n", changes,
                latencies.size(), median, latencies.empty() ? 0.0 : latencies.back(), polls.load(),
                failedPolls.load());
    std::fflush(stdout);
    // Exit status 0 requires a measured latency for every change.
    return static_cast<int>(latencies.size()) == changes ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "track_latency: %s\n", failure.what());
    return 2;
  }
}
