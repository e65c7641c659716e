/*
 * Helpers for the hardening tests that make files with a chosen owner, group and mode, inspect
 * them, find temporary files left beside them, and check that the service drops sources while
 * still serving browsers. MakeFile's assertions fail the test but return only from this helper, so
 * the caller goes on.
 */
#include "hardening/service_files.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "hardening/loopback_connection.h"
#include "hardening/two_tracks_source.h"
#include "icecast_listener/listener_test_helpers.h"
#include "support/service_process.h"

void MakeFile(const std::string& path, const std::string& content, uid_t owner, gid_t group, mode_t mode) {
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before chown and chmod touch it.
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  // With EXPECT, a failed stat marks the test failed but still returns the zeroed struct.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
  std::vector<std::string> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // A name counts when it holds ".tmp-" anywhere.
    if (name.find(".tmp-") != std::string::npos) temporaries.push_back(name);
  }
  return temporaries;
}

bool WaitForDeparture(const ServiceProcess& service, const std::string& log) {
  return service.WaitForFileText(log, listener_test::kDeparted + "\n");
}

void ExpectEverySourceDropped(ServiceProcess& service) {
  const int port = service.Port();
  // Each source is destroyed at the end of its turn, closing its connection before the next one
  // logs in.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TwoTracksSource source(port, "dj", "dj-pw");
    EXPECT_EQ(source.Head(), "");
  }
  // A page for "/" shows the service still serves browsers while it drops sources.
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest("/"))).ok);
  // A zero wait only checks that the process is still running now.
  EXPECT_EQ(service.WaitForExit(std::chrono::milliseconds(0)), std::nullopt) << "the service ended";
}
