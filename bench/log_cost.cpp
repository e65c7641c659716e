// Benchmark tool: the cost of one line of "metadata.log" and of one playlist
// line of the log-file broadcaster as their files grow, against a plain
// append of the same line. Works in a temporary directory of its own.
//
//   log_cost [--sizes 1024,1048576,10485760]
//
// Prints one line per file kind and size:
//   "KIND SIZE_BYTES LINES_TIMED MEDIAN_US BASELINE_MEDIAN_US"
// where KIND is log, playlist or playlist_reversed and the baseline is one
// open-append-close of the same line on a file of the same size.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "icecast_listener/icecast_listener_daemon.h"
#include "metadata_broadcasters/broadcaster_config.h"
#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"
#include "metadata_commons.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line of the size the service writes for a track change.
const std::string kLogText =
    "(127.0.0.1,50412) Received metadata, ARTIST=\"Bench Artist 07\", TRACK=\"Bench Title 07\"...";

// Fills the file with lines like the ones that grow it in service until it
// holds at least size bytes.
void Prefill(const std::string& path, std::size_t size, const std::string& line) {
  std::string content;
  content.reserve(size + line.size() + 1);
  while (content.size() < size) content += line + "\n";
  WriteFileAtomically(path, content);
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const std::string bytes = line + "\n";
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot append to " + path);
}

double MedianMicroseconds(int count, const std::function<void()>& action) {
  // A long-running service has met big files before: its allocator keeps
  // buffers of that size mapped, so the first calls are not timed.
  for (int i = 0; i < 3; ++i) action();
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    action();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Few lines on big files: each of them reads and rewrites the whole file.
int LinesFor(std::size_t size) {
  if (size <= 64 * 1024) return 200;
  if (size <= 2 * 1024 * 1024) return 40;
  return 12;
}

std::vector<std::size_t> ParseSizes(int argc, char** argv) {
  std::vector<std::size_t> sizes = {1024, 1024 * 1024, 10 * 1024 * 1024};
  if (argc == 3 && std::string(argv[1]) == "--sizes") {
    sizes.clear();
    std::string list = argv[2];
    std::size_t at = 0;
    while (at <= list.size()) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      sizes.push_back(std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
      at = comma + 1;
    }
  } else if (argc != 1) {
    throw std::runtime_error("usage: log_cost [--sizes N,N,...]");
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::size_t> sizes = ParseSizes(argc, argv);
    TempDir directory;
    // "metadata.log" lies in the current directory.
    ScopedCurrentDirectory inside(directory.Path());
    const std::string baselineFile = directory.File("baseline.txt");

    for (const std::size_t size : sizes) {
      const int lines = LinesFor(size);
      // Appended, not "[" + a temporary: g++ 12 at -O3 reports a false -Wrestrict.
      const std::string logLine = std::string("[").append(FormattedDateTime()).append("] ").append(kLogText);
      Prefill("metadata.log", size, logLine);
      const double log = MedianMicroseconds(lines, [] { TIceCastDaemon::Log(kLogText); });
      Prefill(baselineFile, size, logLine);
      const double baseline = MedianMicroseconds(lines, [&] { AppendLine(baselineFile, logLine); });
      std::printf("log %zu %d %.1f %.1f\n", size, lines, log, baseline);
      std::fflush(stdout);
    }

    std::vector<std::string> errors;
    const TLogMethod sink = [&errors](const std::string& line) { errors.push_back(line); };
    for (const auto& [kind, logType] : {std::pair{"playlist", "2"}, std::pair{"playlist_reversed", "3"}}) {
      for (const std::size_t size : sizes) {
        const int lines = LinesFor(size);
        const std::string path = directory.File(std::string(kind) + ".txt");
        const TBroadcasterConfig settings("logfile", {{"filename", path}, {"message", ""}, {"logtype", logType}});
        const auto broadcaster = TMetadataBroadcasterGenericLogfile::Create(settings, sink);
        const std::string playlistLine =
            std::string("[").append(FormattedDateTime()).append("] Bench Artist 07 - Bench Title 07");
        Prefill(path, size, playlistLine);
        const double playlist =
            MedianMicroseconds(lines, [&] { broadcaster->Broadcast("Bench Artist 07", "Bench Title 07"); });
        Prefill(baselineFile, size, playlistLine);
        const double baseline = MedianMicroseconds(lines, [&] { AppendLine(baselineFile, playlistLine); });
        std::printf("%s %zu %d %.1f %.1f\n", kind, size, lines, playlist, baseline);
        std::fflush(stdout);
      }
    }
    if (!errors.empty()) {
      std::fprintf(stderr, "log_cost: the broadcaster logged: %s\n", errors.front().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "log_cost: %s\n", failure.what());
    return 2;
  }
}
