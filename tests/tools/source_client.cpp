// Command-line tool for browser tests and benchmarks: connects to the service
// as the DJ software does, prints the answer's status line, streams a mix in
// real time, holds the connection a while and closes it.
// Exit codes: 0 status 200 and the whole file sent; 1 another status or no
// answer; 2 bad arguments or file; 3 the connection broke while streaming.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "metadata_commons.h"
#include "support/source_client.h"

namespace {

// Returns 2, the exit code for bad arguments.
int Usage() {
  std::fputs("usage: source_client --port N --user U --password P --file MIX.ogg"
             " [--speed X] [--hold-ms N]\n", stderr);
  return 2;
}

// Speed 1.0 and a zero hold apply when those options are not given; user and password may stay
// empty.
struct Arguments {
  int port = 0;
  std::string user;
  std::string password;
  std::string file;
  double speed = 1.0;
  int holdMs = 0;
};

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  bool havePort = false;
  bool haveFile = false;
  // Arguments are read as name/value pairs, and a later repeat overrides an earlier one. A lone
  // trailing name is left for the check below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") {
      const std::optional<std::int32_t> port = StrToInt32(value);
      // Only TCP ports 1 to 65535 are accepted.
      if (!port || *port < 1 || *port > 65535) return std::nullopt;
      arguments.port = *port;
      havePort = true;
    } else if (name == "--user") {
      arguments.user = value;
    } else if (name == "--password") {
      arguments.password = value;
    } else if (name == "--file") {
      arguments.file = value;
      haveFile = true;
    } else if (name == "--speed") {
      char* end = nullptr;
      arguments.speed = std::strtod(value.c_str(), &end);
      // Writing !(speed > 0.0) also rejects NaN.
      if (end == value.c_str() || *end != '\0' || !(arguments.speed > 0.0)) return std::nullopt;
    } else if (name == "--hold-ms") {
      const std::optional<std::int32_t> hold = StrToInt32(value);
      if (!hold || *hold < 0) return std::nullopt;
      arguments.holdMs = *hold;
    } else {
      return std::nullopt;
    }
  }
  // An even argc means an odd number of arguments, so one name has no value. For example, argc 8
  // gives seven arguments.
  if (argc % 2 == 0 || !havePort || !haveFile) return std::nullopt;
  return arguments;
}

// "HTTP/1.0 200 OK" gives "200".
std::string StatusCode(const std::string& statusLine) {
  // With no space the result is "", which main treats as not 200.
  const std::size_t space = statusLine.find(' ');
  if (space == std::string::npos) return "";
  // When there is no second space, the length is huge and substr takes the rest: "HTTP/1.0 200"
  // gives "200".
  return statusLine.substr(space + 1, statusLine.find(' ', space + 1) - space - 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments) return Usage();
  std::string mix;
  try {
    // A file that cannot be read exits with 2 before any connection is made.
    mix = ReadWholeFile(arguments->file);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "source_client: %s\n", failure.what());
    return 2;
  }
  try {
    SourceClient::Options options;
    options.user = arguments->user;
    options.password = arguments->password;
    SourceClient client(arguments->port, options);
    // Waits at most ten seconds for the answer's head.
    const std::string head = client.ReadResponseHead(std::chrono::seconds(10));
    // Only the first line is kept, cut at the first CR or LF.
    const std::string statusLine = head.substr(0, head.find_first_of("\r\n"));
    std::printf("%s\n", statusLine.c_str());
    // Flushed so the status line shows before streaming, which can take as long as the mix.
    std::fflush(stdout);
    if (StatusCode(statusLine) != "200") return 1;
    try {
      // Failures while streaming exit with 3, kept apart from the outer catch that gives 1.
      client.StreamRealtime(mix, arguments->speed);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "source_client: %s\n", failure.what());
      return 3;
    }
    // The connection stays open for holdMs milliseconds before it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(arguments->holdMs));
    client.Close();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "source_client: %s\n", failure.what());
    return 1;
  }
  return 0;
}
