// Benchmark tool: many sources streaming one mix at once, each at its real bit
// rate, to the service or to an Icecast server, each with a login of its own.
//
//   multi_source --port N --file MIX.ogg [--count 50] [--user-prefix bench]
//                [--password pw] [--mount-prefix /live]
//
// Source k (1-based) logs in as prefix + two digits of k ("bench07") on the
// mount "/live07". Prints "connected N", then "streamed N SECONDS" when all
// have sent the whole file; exit 0 when every source was accepted and streamed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "metadata_commons.h"
#include "support/source_client.h"

namespace {

struct Arguments {
  int port = 0;
  std::string file;
  int count = 50;
  std::string userPrefix = "bench";
  std::string password = "pw";
  std::string mountPrefix = "/live";
};

Arguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") arguments.port = std::atoi(value.c_str());
    else if (name == "--file") arguments.file = value;
    else if (name == "--count") arguments.count = std::atoi(value.c_str());
    else if (name == "--user-prefix") arguments.userPrefix = value;
    else if (name == "--password") arguments.password = value;
    else if (name == "--mount-prefix") arguments.mountPrefix = value;
    else throw std::runtime_error("unknown option " + name);
  }
  if (arguments.port <= 0 || arguments.file.empty() || arguments.count < 1 || arguments.count > 99) {
    throw std::runtime_error("usage: multi_source --port N --file MIX.ogg [--count 1..99] "
                             "[--user-prefix P] [--password P] [--mount-prefix /M]");
  }
  return arguments;
}

std::string Numbered(const std::string& prefix, int k) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", k);
  return prefix + digits;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Arguments arguments = ParseArguments(argc, argv);
    const std::string mix = ReadWholeFile(arguments.file);

    std::vector<std::unique_ptr<SourceClient>> sources;
    for (int k = 1; k <= arguments.count; ++k) {
      auto source = std::make_unique<SourceClient>(
          arguments.port, SourceClient::Options{Numbered(arguments.userPrefix, k), arguments.password,
                                                Numbered(arguments.mountPrefix, k), {}});
      const std::string head = source->ReadResponseHead(std::chrono::seconds(5));
      if (head.find(" 200") == std::string::npos) {
        std::fprintf(stderr, "source %d refused: %s\n", k, head.c_str());
        return 1;
      }
      sources.push_back(std::move(source));
    }
    std::printf("connected %zu\n", sources.size());
    std::fflush(stdout);

    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& source : sources) {
      threads.emplace_back([&failures, &mix, client = source.get()] {
        try {
          client->StreamRealtime(mix);
        } catch (const std::exception& failure) {
          std::fprintf(stderr, "source failed: %s\n", failure.what());
          ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& source : sources) source->Close();
    std::printf("streamed %zu %.3f\n", sources.size() - static_cast<std::size_t>(failures.load()), seconds);
    std::fflush(stdout);
    return failures.load() == 0 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "multi_source: %s\n", failure.what());
    return 2;
  }
}
