// Fuzz target: any bytes as "metadata.xml". Loading never fails or crashes,
// the port in effect is 0 or the one asked for, and every loaded user is found
// again by its own credentials.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metadata_commons.h"
#include "tamsel.h"

namespace {

std::string gDirectory;
std::string gConfigPath;

void RemoveConfigDirectory() {
  ::unlink(gConfigPath.c_str());
  ::rmdir(gDirectory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The loader reports on the console; millions of lines would drown the fuzzer's own.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  char directory[] = "/tmp/tamsel_config_fuzz.XXXXXX";
  if (::mkdtemp(directory) == nullptr) std::abort();
  gDirectory = directory;
  gConfigPath = gDirectory + "/metadata.xml";
  std::atexit(RemoveConfigDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFileAtomically(gConfigPath, std::string(reinterpret_cast<const char*>(data), size));
  const TTamselConfig config(gConfigPath, 8080);
  if (config.Port() != 0 && config.Port() != 8080) std::abort();
  for (const auto& [screenName, user] : config.Users()) {
    if (!user->IsValid() || screenName != user->ScreenName()) std::abort();
    const TTamselUser* found = config.GetUser(user->LoginUsername(), user->LoginPassword());
    if (found == nullptr || !config.IsValidUser(user->LoginUsername(), user->LoginPassword())) std::abort();
    for (const auto& [key, settings] : user->Broadcasters()) {
      if (settings == nullptr || LowerAscii(settings->BroadcasterType()) != settings->BroadcasterType()) {
        std::abort();
      }
      (void)settings->GetValue("filename");
    }
  }
  return 0;
}
