// Test helper for the tests of the service's files where it really runs: files
// made with an owner, group and mode of the test's choice, what they are, and
// the temporary files that a rewrite may leave beside them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Writes the file, then gives it the owner, group and mode (root only, for
// another user's).
void MakeFile(const std::string& path, const std::string& content, uid_t owner, gid_t group, mode_t mode);
struct stat StatOf(const std::string& path);
// The names of the temporary files (".<name>.tmp-...") in the directory.
std::vector<std::string> TemporaryFilesIn(const std::string& directory);

class ServiceProcess;

// Waits until the departure line of the connected source stands whole in the
// log (a path below the service's directory): the last thing the service
// writes for a source, so files read afterwards are not met mid-write.
bool WaitForDeparture(const ServiceProcess& service, const std::string& log = "metadata.log");

// Two sources in turn get no answer at all, a browser still gets the page, and
// the service runs on: what a "metadata.log" that cannot be written does.
void ExpectEverySourceDropped(ServiceProcess& service);

// Only root can make the files of another user, mounts and namespaces that
// these tests need; CI runs as root.
class AsRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the files, mounts or namespaces of this test need root";
  }
};
