// metadata: plays the part of an Icecast server for a DJ's mixing software and
// publishes the now-playing artist and title. The entry prints the banner,
// runs the version check and hands over to the application object.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevane.h"
#include "metadata_commons.h"

namespace {

// A service manager or a script may start the service with standard input,
// output or error closed. The next descriptor opened (the listening socket, a
// browser's connection) would then take that number, and console lines would
// go to a peer. Each closed one is opened on /dev/null instead.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so the lowest free number is this one.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      const std::string line = std::string("Unable to open /dev/null: ") + std::strerror(errno) + "\n";
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
      std::_Exit(EXIT_FAILURE);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  // A console whose reader has gone (a journal or a pipe that was closed)
  // must cost the line, not the service; the sockets send without the signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit (ulimit -f, LimitFSIZE=) must fail with
  // EFBIG like a full disk, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
  // libcurl's global set-up is not thread-safe: it runs before any thread.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  BuildVersionStrings();
  ServerAction(sSoftwareName, false);
  ServerAction(std::string(sSoftwareName.size(), '='), false);
  ServerAction("", false);

  TBrevane application;
  application.CheckLatestVersion();
  application.Run(std::vector<std::string>(argv + 1, argv + argc));
  curl_global_cleanup();
  return 0;
}
