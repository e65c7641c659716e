#include "support/special_files.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Each link of the loop: where it lies and what it says, relative to the path's directory.
std::vector<std::pair<std::string, std::string>> LoopLinks(TSpecialFile kind, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (kind == TSpecialFile::LinkToItself) return {{path, name}};
  return {{path, name + ".a"},
          {directory + name + ".a", "elsewhere/" + name + ".b"},
          {directory + "elsewhere/" + name + ".b", "../" + name}};
}

std::string LinkText(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "";
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

void MakeSocketNode(const std::string& path) {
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

}  // namespace

const char* SpecialFileName(TSpecialFile kind) {
  switch (kind) {
    case TSpecialFile::NamedPipe: return "NamedPipe";
    case TSpecialFile::Socket: return "Socket";
    case TSpecialFile::LinkToItself: return "LinkToItself";
    case TSpecialFile::LoopOfThreeLinks: return "LoopOfThreeLinks";
  }
  return "";
}

bool IsLinkLoop(TSpecialFile kind) {
  return kind == TSpecialFile::LinkToItself || kind == TSpecialFile::LoopOfThreeLinks;
}

void MakeSpecialFile(TSpecialFile kind, const std::string& path) {
  switch (kind) {
    case TSpecialFile::NamedPipe:
      if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
      return;
    case TSpecialFile::Socket:
      MakeSocketNode(path);
      return;
    case TSpecialFile::LinkToItself:
    case TSpecialFile::LoopOfThreeLinks:
      for (const auto& [link, text] : LoopLinks(kind, path)) {
        const std::size_t slash = link.rfind('/');
        if (slash != std::string::npos) ::mkdir(link.substr(0, slash).c_str(), 0777);
        if (::symlink(text.c_str(), link.c_str()) != 0) {
          throw std::runtime_error("symlink " + link + ": " + std::strerror(errno));
        }
      }
      return;
  }
}

bool IsSpecialFile(TSpecialFile kind, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  switch (kind) {
    case TSpecialFile::NamedPipe: return S_ISFIFO(info.st_mode);
    case TSpecialFile::Socket: return S_ISSOCK(info.st_mode);
    case TSpecialFile::LinkToItself:
    case TSpecialFile::LoopOfThreeLinks:
      for (const auto& [link, text] : LoopLinks(kind, path)) {
        if (LinkText(link) != text) return false;
      }
      return true;
  }
  return false;
}
