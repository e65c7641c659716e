#include "support/special_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

const char* SpecialFileName(TSpecialFile kind) { return kind == TSpecialFile::NamedPipe ? "NamedPipe" : "Socket"; }

void MakeSpecialFile(TSpecialFile kind, const std::string& path) {
  if (kind == TSpecialFile::NamedPipe) {
    if (::mkfifo(path.c_str(), 0666) != 0) {
      throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    }
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int error = errno;
  ::close(fd);
  if (bound != 0) throw std::runtime_error("bind " + path + ": " + std::strerror(error));
}

bool IsSpecialFile(TSpecialFile kind, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return kind == TSpecialFile::NamedPipe ? S_ISFIFO(info.st_mode) : S_ISSOCK(info.st_mode);
}
