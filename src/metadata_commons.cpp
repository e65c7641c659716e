// Shared constants, start-up values, locks and helpers of the service.
#include "metadata_commons.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

std::string sVersionString;
std::string sSoftwareName;
std::array<std::uint8_t, 40> aSearchForMatch{};

std::mutex csLogFileAccessCriticalSection;
std::mutex csUniqueGenerateCriticalSection;

namespace {

std::int32_t iUniqueID = 0;

// The encoder comment that Traktor writes: "ENCODER=Native Instruments Media Library".
constexpr std::array<const char*, 40> kSearchForMatchLiterals = {
    "$45", "$4E", "$43", "$4F", "$44", "$45", "$52", "$3D", "$4E", "$61",
    "$74", "$69", "$76", "$65", "$20", "$49", "$6E", "$73", "$74", "$72",
    "$75", "$6D", "$65", "$6E", "$74", "$73", "$20", "$4D", "$65", "$64",
    "$69", "$61", "$20", "$4C", "$69", "$62", "$72", "$61", "$72", "$79"};

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EvpCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::string Digest(const EVP_MD* algorithm, std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("The message digest failed.");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Standard Base64 in complete groups of four; a character outside the
// alphabet counts as zero bits, and "=" at the end of a group shortens it.
std::string DecodeBase64Groups(std::string_view text) {
  auto sextet = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
  };
  std::string bytes;
  for (std::size_t at = 0; at + 4 <= text.size(); at += 4) {
    const std::string_view group = text.substr(at, 4);
    const unsigned bits = sextet(group[0]) << 18 | sextet(group[1]) << 12 |
                          sextet(group[2]) << 6 | sextet(group[3]);
    std::size_t count = 3;
    if (group[3] == '=') count = group[2] == '=' ? 1 : 2;
    for (std::size_t k = 0; k < count; ++k) {
      bytes.push_back(static_cast<char>((bits >> (16 - 8 * k)) & 0xFF));
    }
  }
  return bytes;
}

std::string ErrnoText(int error) { return std::strerror(error); }

void WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      throw EFileError("Unable to write \"" + path + "\": " + ErrnoText(error));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Closes its descriptor on every way out of the function that opened it.
class OpenedFile {
 public:
  explicit OpenedFile(int fd) : FFd(fd) {}
  ~OpenedFile() {
    if (FFd >= 0) ::close(FFd);
  }
  OpenedFile(OpenedFile&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  OpenedFile& operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
      if (FFd >= 0) ::close(FFd);
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  int Fd() const { return FFd; }
  // For a caller that must know whether the last writes reached the file.
  int Close() {
    const int result = ::close(FFd);
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

// A named pipe or a socket: opening or using one by name would wait for
// another program, so neither counts as a file that can be read or written.
bool IsPipeOrSocket(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

EFileError PipeOrSocketError(const char* action, const std::string& path) {
  return EFileError(std::string(action) + " \"" + path + "\": it is a named pipe or a socket, not a file");
}

// Opens without ever waiting (O_NONBLOCK: a named pipe would otherwise wait
// for its other end) and refuses a pipe or socket found behind the name.
// info is what the open file turned out to be.
OpenedFile OpenWithoutWaiting(const std::string& path, int flags, struct stat& info) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EFileError("Unable to open \"" + path + "\": " + ErrnoText(error));
  }
  OpenedFile file(fd);
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    throw EFileError("Unable to open \"" + path + "\": " + ErrnoText(error));
  }
  if (IsPipeOrSocket(info.st_mode)) throw PipeOrSocketError("Unable to open", path);
  return file;
}

// As many links as the system follows in one name; a longer chain, like one
// that comes back to itself, names no file.
constexpr int kMaxLinkHops = 40;

// The failure of a file that cannot be made or opened to be written.
EFileError CreateError(const std::string& path, int error) {
  return EFileError("Unable to create \"" + path + "\": " + ErrnoText(error));
}

// The name at the end of a chain of symbolic links, which need not exist.
// Throws when the chain does not end.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hop == kMaxLinkHops) throw CreateError(path, ELOOP);
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length <= 0) {
      const int error = length < 0 ? errno : ENOENT;
      throw CreateError(path, error);
    }
    link.resize(static_cast<std::size_t>(length));
    const std::size_t slash = current.rfind('/');
    if (link[0] != '/' && slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    current = link;
  }
}

// One read of at most room bytes: how many came, 0 at the end. Throws
// EFileError; a device with nothing to give now (EAGAIN) fails rather than waits.
std::size_t ReadSome(int fd, char* into, std::size_t room, const std::string& path) {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int error = errno;
    if (error != EINTR) throw EFileError("Unable to read \"" + path + "\": " + ErrnoText(error));
  }
}

// The refusal of a new name or of a rename for lack of rights, where writing
// the file itself may still be allowed.
bool IsLackOfRights(int error) { return error == EACCES || error == EPERM; }

// Throws unless the file may be opened for writing: the same check as the
// open of a write in place, without touching the content.
void CheckMayWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A reader's lease (what a file server takes for a client's delegation or
    // oplock) holds the open back until the reader lets go, and a replacement
    // never opens the file. The open met the lease before a file system that
    // checks rights in its own server (FUSE) was asked, so ask for the rights.
    if (error == EWOULDBLOCK) {
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return;
      error = errno;
    }
    throw CreateError(path, error);
  }
  ::close(fd);
}

// ---- Replacing a file ------------------------------------------------------

// A call of the getxattr family, into a text grown until the answer fits;
// nullopt when the call fails, with errno telling why.
template <typename Call>
std::optional<std::string> AttributeCall(Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size == 0) return text;
    const ssize_t got = call(text.data(), text.size());
    if (got >= 0) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
    // ERANGE: it grew between the two calls.
    if (errno != ERANGE) return std::nullopt;
  }
}

// The names of a file's extended attributes; none on a file system that keeps
// none, nullopt when they cannot be listed.
template <typename List>
std::optional<std::vector<std::string>> AttributeNames(List list) {
  const std::optional<std::string> names = AttributeCall(list);
  if (!names) return errno == ENOTSUP ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt;
  std::vector<std::string> split;
  for (std::size_t at = 0; at < names->size();) {
    const std::size_t end = std::min(names->find('\0', at), names->size());
    split.push_back(names->substr(at, end - at));
    at = end + 1;
  }
  return split;
}

// Gives the replacement the file's extended attributes, access lists among
// them, and no others: what the directory gave every new file (an inherited
// access list) goes again where the file has none. An attribute that the
// replacement already has with the file's value is left as it is. 0, or the
// errno value of the call that failed.
int CopyExtendedAttributes(const std::string& from, int to) {
  const auto wanted = AttributeNames([&](char* list, std::size_t size) { return ::listxattr(from.c_str(), list, size); });
  if (!wanted) return errno;
  const auto present = AttributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); });
  if (!present) return errno;
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const std::string& name : *present) {
    // ENODATA: it went meanwhile.
    if (!listed(*wanted, name) && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return errno;
  }
  for (const std::string& name : *wanted) {
    const auto value = AttributeCall(
        [&](char* bytes, std::size_t size) { return ::getxattr(from.c_str(), name.c_str(), bytes, size); });
    if (!value) {
      // It went from the file since it was listed.
      if (errno == ENODATA) continue;
      return errno;
    }
    const auto current = [&](char* bytes, std::size_t size) { return ::fgetxattr(to, name.c_str(), bytes, size); };
    if (listed(*present, name) && AttributeCall(current) == value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return errno;
  }
  return 0;
}

// The mode a replacement is made with: the service's alone until it has the
// file's identity.
constexpr mode_t kReplacementMode = 0600;

// Whether a failure to give the replacement the file's identity means that
// the identity cannot be given here, so that the file is written in place:
// lack of rights (another user's file, a group the service's user is not in),
// an attribute or a call that the file system does not take, an owner or an
// access list that names a user unknown where the service runs (a user
// namespace), attributes beyond the file system's limits. Anything else (no
// room, a failing device, a file server that does not answer) fails the
// write, for a write in place would meet it too, halfway through the file.
bool IdentityCannotBeGiven(int error) {
  return IsLackOfRights(error) || error == ENOTSUP || error == EINVAL || error == ENOSYS || error == E2BIG ||
         error == ERANGE;
}

// Whether the replacement shows the owner, group and mode that the system
// gives a new file of the service's: its group is the service's or the
// directory's (set-group-id, or a file system mounted with grpid). A view
// that shows others (bindfs -u, -p a+r, --mirror) maps identities: what it
// shows of the file is not what the file beneath it has, and neither is what
// it would pass down.
bool ShowsItsOwnIdentity(const struct stat& made, gid_t directoryGroup) {
  return made.st_uid == ::geteuid() && (made.st_gid == ::getegid() || made.st_gid == directoryGroup) &&
         (made.st_mode & 07777 & ~kReplacementMode) == 0;
}

// Whether the file's owner or group may be one that the service's user
// namespace does not know: such an owner is shown as the overflow id, which
// the namespace may also know as one of its own users (a rootless
// container's map of 65536 ids), so giving it could give the file to another.
bool OwnerMayBeUnknown(const struct stat& info) {
  struct Namespace {
    bool nested = false;
    uid_t overflowUid = 65534;
    gid_t overflowGid = 65534;
  };
  static const Namespace where = [] {
    Namespace found;
    auto number = [](const std::string& file) {
      try {
        return StrToInt32(Trim(ReadWholeFile(file)));
      } catch (const EFileError&) {
        return std::optional<std::int32_t>();
      }
    };
    // The first namespace maps every id to itself, in one range.
    try {
      const std::string map = ReadWholeFile("/proc/self/uid_map");
      unsigned long inner = 1, outer = 1, count = 0;
      char more = 0;
      found.nested = std::sscanf(map.c_str(), "%lu %lu %lu %c", &inner, &outer, &count, &more) != 3 ||
                     inner != 0 || outer != 0 || count != 4294967295UL;
    } catch (const EFileError&) {
    }
    if (const auto uid = number("/proc/sys/kernel/overflowuid")) found.overflowUid = static_cast<uid_t>(*uid);
    if (const auto gid = number("/proc/sys/kernel/overflowgid")) found.overflowGid = static_cast<gid_t>(*gid);
    return found;
  }();
  return where.nested && (info.st_uid == where.overflowUid || info.st_gid == where.overflowGid);
}

// Gives the replacement the file's owner, group and mode where they differ
// from its own, and sees that they hold: a file system may take a change
// without making it (bindfs --chown-ignore, a FAT mount with quiet). 0 when
// they hold, EPERM when they were taken but not made, or the errno value of
// the call that failed.
int GiveOwnerAndMode(int fd, const struct stat& made, const struct stat& info) {
  const bool ownerDiffers = made.st_uid != info.st_uid;
  const bool groupDiffers = made.st_gid != info.st_gid;
  const bool modeDiffers = (made.st_mode & 07777) != (info.st_mode & 07777);
  if (!ownerDiffers && !groupDiffers && !modeDiffers) return 0;
  if ((ownerDiffers || groupDiffers) &&
      ::fchown(fd, ownerDiffers ? info.st_uid : static_cast<uid_t>(-1),
               groupDiffers ? info.st_gid : static_cast<gid_t>(-1)) != 0) {
    return errno;
  }
  // The replacement is made without set-id bits, so a change of owner cleared
  // none of the mode read before it.
  if (modeDiffers && ::fchmod(fd, info.st_mode & 07777) != 0) return errno;
  struct stat given {};
  if (::fstat(fd, &given) != 0) return errno;
  const bool held = given.st_uid == info.st_uid && given.st_gid == info.st_gid &&
                    (given.st_mode & 07777) == (info.st_mode & 07777);
  return held ? 0 : EPERM;
}

// Makes the replacement the file's equal for everyone who uses it: its owner,
// group, mode and extended attributes. Only what differs is given, so that
// nothing is asked of the file system that it need not do. False where the
// identity cannot be given, also through a view that maps identities and for
// an owner the service's user namespace may not know; throws EFileError where
// giving it fails otherwise.
bool GiveIdentity(int fd, const std::string& target, const struct stat& info, gid_t directoryGroup,
                  const std::string& path) {
  struct stat made {};
  int error = ::fstat(fd, &made) == 0 ? 0 : errno;
  if (error == 0 && (!ShowsItsOwnIdentity(made, directoryGroup) || OwnerMayBeUnknown(info))) return false;
  if (error == 0) error = GiveOwnerAndMode(fd, made, info);
  if (error == 0) error = CopyExtendedAttributes(target, fd);
  if (error == 0) return true;
  if (IdentityCannotBeGiven(error)) return false;
  throw EFileError("Unable to write \"" + path + "\": " + ErrnoText(error));
}

// Tries the names ".<name>.tmp-<pid>-<n>" beside the target until take()
// finds one free (take returns 0 or an errno value, and this its last). The
// count goes on over all files of the process, so a name that a killed run, or
// another service in the same directory, left there is passed over. name holds
// the name up to its count, and each count goes into room reserved for it: a
// small allocation after a large content has been written can split the free
// space that the next rewrite needs, and the heap then grows and shrinks at
// every other rewrite.
template <typename Take>
int TakeFreeName(std::string& name, std::size_t stemLength, Take take) {
  static std::atomic<unsigned> temporaryCounter{0};
  constexpr int kMaxTries = 10000;
  int error = EEXIST;
  for (int tries = 0; tries < kMaxTries && error == EEXIST; ++tries) {
    char count[16];
    const auto end = std::to_chars(std::begin(count), std::end(count), temporaryCounter.fetch_add(1)).ptr;
    name.resize(stemLength);
    name.append(count, end);
    error = take();
  }
  return error;
}

// Gives an unnamed file the name, through /proc: linking by the descriptor
// itself would need CAP_DAC_READ_SEARCH.
int LinkUnnamedFile(int fd, const std::string& name) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// ---- Directories that keep every name ----------------------------------------

// Where the name lies: the directory's part of it with its slash, or "" for a
// name in the current directory.
std::string DirectoryPartOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// A directory as the system knows it, whatever path leads to it.
struct DirectoryId {
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};

// The directories in which a temporary name of the service's could not be
// taken away again: there the file system did not show that the directory
// keeps every name (a FUSE view of an append-only directory), and its files
// are written in place from then on.
class NameKeepingDirectories {
 public:
  bool Holds(const DirectoryId& directory) const {
    const std::lock_guard<std::mutex> lock(FLock);
    return std::find(FDirectories.begin(), FDirectories.end(), directory) != FDirectories.end();
  }
  void Add(const DirectoryId& directory) {
    const std::lock_guard<std::mutex> lock(FLock);
    if (std::find(FDirectories.begin(), FDirectories.end(), directory) == FDirectories.end()) {
      FDirectories.push_back(directory);
    }
  }

 private:
  mutable std::mutex FLock;
  std::vector<DirectoryId> FDirectories;
};

NameKeepingDirectories& DirectoriesThatKeptAName() {
  static NameKeepingDirectories directories;
  return directories;
}

// What the system says of the directory (a directory part, "" for the current
// one); nullopt when it cannot say.
std::optional<struct statx> DirectoryStatus(const std::string& directory) {
  struct statx status {};
  const char* name = directory.empty() ? "." : directory.c_str();
  constexpr unsigned kWanted = STATX_INO | STATX_MODE | STATX_UID | STATX_GID;
  if (::statx(AT_FDCWD, name, AT_STATX_SYNC_AS_STAT, kWanted, &status) != 0) return std::nullopt;
  return status;
}

DirectoryId DirectoryIdOf(const struct statx& status) {
  return {status.stx_dev_major, status.stx_dev_minor, status.stx_ino};
}

// The directory of a file about to be rewritten.
struct RewriteDirectory {
  std::string part;  // the name's directory part, with its slash; "" for the current directory
  // Every name made in it stays there for good, so no temporary name may be
  // given in it: an append-only directory (chattr +a) takes new names but lets
  // none be renamed or removed.
  bool keepsEveryName = false;
  // Sticky (as /tmp) and another user's: a file there that is not the
  // service's may be replaced only with the right to act as its owner, and a
  // replacement given to that owner could not be taken away again.
  bool stickyOfAnotherUser = false;
  gid_t group = 0;  // the directory's, which a new file in it may get
};

RewriteDirectory DirectoryOf(const std::string& target) {
  RewriteDirectory directory{DirectoryPartOf(target), false, false, ::getegid()};
  // A directory that cannot be looked at takes no temporary file either.
  if (const std::optional<struct statx> status = DirectoryStatus(directory.part)) {
    directory.keepsEveryName = (status->stx_attributes_mask & status->stx_attributes & STATX_ATTR_APPEND) != 0 ||
                               DirectoriesThatKeptAName().Holds(DirectoryIdOf(*status));
    directory.stickyOfAnotherUser = (status->stx_mode & S_ISVTX) != 0 && status->stx_uid != ::geteuid();
    directory.group = status->stx_gid;
  }
  return directory;
}

// After a temporary name could not be taken away: the directory is one that
// keeps every name, although the file system did not show it.
void RememberKeepsEveryName(const std::string& directory) noexcept {
  const std::optional<struct statx> status = DirectoryStatus(directory);
  if (!status) return;
  try {
    DirectoriesThatKeptAName().Add(DirectoryIdOf(*status));
  } catch (const std::exception&) {
    // Without memory to remember it, the next rewrite there leaves a name too.
  }
}

// The file that is to take the place of another, made beside it. It has no
// name while it is written (O_TMPFILE), so that a kill leaves nothing behind;
// on a file system without unnamed files it is named from the start. Whatever
// name it has is removed again unless it took the file's place.
class ReplacementFile {
 public:
  // Made in the directory part given; throws EFileError, but where the
  // directory refuses a new file for lack of rights: Made() is then false.
  ReplacementFile(const std::string& target, const std::string& directory, mode_t mode, const std::string& path);
  ~ReplacementFile() {
    if (FNamed && ::unlink(FName.c_str()) != 0 && IsLackOfRights(errno)) RememberKeepsEveryName(FDirectory);
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Made() const { return FFile.Fd() >= 0; }
  int Fd() const { return FFile.Fd(); }
  // Names the file, closes it and renames it over the target. False, with the
  // target untouched, where the name cannot be taken over but the file itself
  // may still be written. Throws EFileError.
  bool Replace(const std::string& target);

 private:
  [[noreturn]] void Fail(const char* action, int error) const {
    throw EFileError(std::string(action) + " \"" + FPath + "\": " + ErrnoText(error));
  }

  std::string FPath;  // as the caller named the file, for the failure lines
  std::string FDirectory;
  OpenedFile FFile{-1};
  std::string FName;  // its temporary name, up to FStemLength without its count
  std::size_t FStemLength = 0;
  bool FNamed = false;  // whether FName stands in the directory
};

ReplacementFile::ReplacementFile(const std::string& target, const std::string& directory, mode_t mode,
                                 const std::string& path)
    : FPath(path), FDirectory(directory) {
  // Cut so that the temporary name stays within the system's limit on names.
  const std::string name = target.substr(directory.size(), 200);
  FName = directory + "." + name + ".tmp-" + std::to_string(::getpid()) + "-";
  FStemLength = FName.size();
  FName.reserve(FStemLength + std::numeric_limits<unsigned>::digits10 + 1);

  FFile = OpenedFile(::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (Made()) return;
  int error = errno;
  // EISDIR: a kernel that has no unnamed files.
  if (error == EOPNOTSUPP || error == EISDIR) {
    error = TakeFreeName(FName, FStemLength, [&] {
      FFile = OpenedFile(::open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      return Made() ? 0 : errno;
    });
    FNamed = error == 0;
    if (FNamed) return;
  }
  if (!IsLackOfRights(error)) Fail("Unable to create", error);
}

bool ReplacementFile::Replace(const std::string& target) {
  if (!FNamed) {
    const int error = TakeFreeName(FName, FStemLength, [&] { return LinkUnnamedFile(FFile.Fd(), FName); });
    FNamed = error == 0;
    if (IsLackOfRights(error)) return false;
    if (error != 0) Fail("Unable to create", error);
  }
  if (FFile.Close() != 0) Fail("Unable to write", errno);
  if (::rename(FName.c_str(), target.c_str()) == 0) {
    FNamed = false;
    return true;
  }
  const int error = errno;
  // The directory refuses it for lack of rights (another user's file in a
  // sticky /tmp), or the name is a mount point of its own or lies on another
  // file system (a file bound onto it in a container).
  if (IsLackOfRights(error) || error == EBUSY || error == EXDEV) return false;
  Fail("Unable to replace", error);
}

// Writes the file itself, as an open for writing with truncation does: for
// the names where no temporary file can stand beside it or take its place.
void WriteInPlace(const std::string& target, const std::string& path, std::string_view content, bool exists) {
  // No O_CREAT for a file that is there: in a sticky directory the system may
  // refuse it for another user's file (fs.protected_regular).
  const int flags = O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | (exists ? 0 : O_CREAT);
  OpenedFile file(::open(target.c_str(), flags, 0666));
  if (file.Fd() < 0) {
    const int error = errno;
    throw CreateError(path, error);
  }
  WriteAll(file.Fd(), content, path);
  if (file.Close() != 0) {
    const int error = errno;
    throw EFileError("Unable to write \"" + path + "\": " + ErrnoText(error));
  }
}

}  // namespace

void BuildVersionStrings() {
  sVersionString = std::to_string(iVersionMajor) + "." + std::to_string(iVersionMinor) + "/R" +
                   std::to_string(iVersionRevision);
  sSoftwareName = std::string(sMorvelaTamsel) + " v" + sVersionString + " [MacOS]";
}

void FillSearchForMatch() {
  for (std::size_t i = 0; i < aSearchForMatch.size(); ++i) {
    aSearchForMatch[i] =
        static_cast<std::uint8_t>(std::strtoul(kSearchForMatchLiterals[i] + 1, nullptr, 16));
  }
}

void ServerAction(const std::string& message, bool withTimeStamp) {
  // Appended piece by piece: "[" + a temporary makes g++ 12 at -O3 report a
  // false -Wrestrict.
  std::string line;
  if (withTimeStamp) line.append("[").append(FormattedDateTime()).append("] ");
  line.append(message).push_back('\n');
  // A console that nobody reads any more fails here and the line is dropped
  // (the entry ignores SIGPIPE).
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string FormattedDateTime() { return FormattedDateTime(LocalNow()); }

std::string FormattedDateTime(const std::tm& local) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::int32_t UnixTimeUTC() { return UnixTimeUTC(LocalNow()); }

std::int32_t UnixTimeUTC(const std::tm& local) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const std::int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday)) -
                            DaysFromCivil(1899, 12, 30);
  const std::int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  std::int64_t whole = days;
  if (seconds * 2 > kSecondsPerDay || (seconds * 2 == kSecondsPerDay && whole % 2 != 0)) {
    ++whole;
  }
  return static_cast<std::int32_t>(whole);
}

std::string UniqueID() {
  std::lock_guard<std::mutex> lock(csUniqueGenerateCriticalSection);
  iUniqueID = static_cast<std::int32_t>(static_cast<std::uint32_t>(iUniqueID) + 1U);
  const std::string counter = std::to_string(iUniqueID);
  return Md5Hex(counter + std::to_string(UnixTimeUTC()) + counter);
}

std::string StrDecrypt(const std::string& value) { return StrDecrypt(value, sCipherPassphrase); }

std::string StrDecrypt(const std::string& value, std::string_view passphrase) {
  const std::string ciphertext = DecodeBase64Groups(std::string_view(value).substr(0, 255));
  if (ciphertext.empty()) return {};

  std::string key = Digest(EVP_sha1(), passphrase);
  key.append(4, '\0');
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());

  // The initial vector is the block cipher applied to one block of zeros.
  unsigned char iv[8] = {};
  int length = 0;
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, keyBytes, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), iv, &length, iv, sizeof iv) != 1) {
    throw std::runtime_error("The stored-value cipher is not available.");
  }

  std::string plain(ciphertext.size(), '\0');
  if (EVP_DecryptInit_ex(context.get(), EVP_des_ede3_cfb8(), nullptr, keyBytes, iv) != 1 ||
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1) {
    throw std::runtime_error("The stored-value cipher is not available.");
  }
  plain.resize(static_cast<std::size_t>(length));
  return plain;
}

std::string ExceptionClassName(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string Md5Hex(std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const std::string digest = Digest(EVP_md5(), bytes);
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0x0F]);
  }
  return hex;
}

std::string Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return std::string(text.substr(first, last - first));
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string UpperAscii(std::string_view text) {
  std::string uppered(text);
  for (char& c : uppered) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return uppered;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

std::optional<std::int32_t> StrToInt32(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r' && text[at] != '\n') continue;
    lines.emplace_back(text.substr(start, at - start));
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsNamedPipeOrSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && IsPipeOrSocket(info.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  if (IsNamedPipeOrSocket(path)) throw PipeOrSocketError("Unable to read", path);
  struct stat info {};
  const OpenedFile file = OpenWithoutWaiting(path, O_RDONLY, info);
  // Read straight into the string: a large buffer on the stack would touch
  // fresh stack pages of every short-lived connection thread.
  std::string content;
  const bool regular = S_ISREG(info.st_mode);
  if (regular && info.st_size > 0) {
    // One buffer of the file's size, and a short read to see that it ends there.
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    while (used < content.size()) {
      const std::size_t got = ReadSome(file.Fd(), content.data() + used, content.size() - used, path);
      if (got == 0) {
        content.resize(used);
        return content;
      }
      used += got;
    }
    char probe[256];
    const std::size_t got = ReadSome(file.Fd(), probe, sizeof probe, path);
    if (got == 0) return content;
    // It grew since it was opened: the rest comes in chunks, as below.
    content.append(probe, got);
  }

  // A device such as /dev/zero or /dev/full never ends; only a regular file
  // (one of /proc gives its size as 0) is read without a bound.
  constexpr std::size_t kMaxOtherFileBytes = std::size_t{16} << 20;
  std::size_t chunkSize = 4096;
  for (;;) {
    if (!regular && content.size() > kMaxOtherFileBytes) {
      throw EFileError("Unable to read \"" + path + "\": " + ErrnoText(EFBIG));
    }
    const std::size_t used = content.size();
    content.resize(used + chunkSize);
    const std::size_t got = ReadSome(file.Fd(), content.data() + used, chunkSize, path);
    content.resize(used + got);
    if (got == 0) return content;
    if (chunkSize < 65536) chunkSize *= 2;
  }
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  // Only a name that leads nowhere names a new file. No file is at the end of
  // a chain of links that never ends, and none of its links may be replaced
  // by one; nor may a link that the system refuses to follow (one of another
  // user's in a sticky directory, under fs.protected_symlinks) be followed by
  // hand to the file it names.
  if (!exists && errno != ENOENT) throw CreateError(path, errno);
  if (exists && S_ISDIR(info.st_mode)) {
    throw EFileError("Unable to write \"" + path + "\": " + ErrnoText(EISDIR));
  }
  // Renaming over a pipe would hide it from the program that made it.
  if (exists && IsPipeOrSocket(info.st_mode)) throw PipeOrSocketError("Unable to write", path);
  if (exists && !S_ISREG(info.st_mode)) {
    // A device cannot be replaced; write it in place.
    OpenedFile device = OpenWithoutWaiting(path, O_WRONLY | O_TRUNC, info);
    WriteAll(device.Fd(), content, path);
    return;
  }
  // A file that may not be written keeps its content, even where the
  // directory would let a new file take its name.
  if (exists) CheckMayWrite(path);

  // Replace the file a link points to, not the link, also when it does not exist yet.
  const std::string target = FollowLinks(path);
  // Every other name of the file would keep the old content.
  if (exists && info.st_nlink > 1) return WriteInPlace(target, path, content, exists);
  // A temporary name there would stay beside the file at every rewrite.
  const RewriteDirectory directory = DirectoryOf(target);
  if (directory.keepsEveryName) return WriteInPlace(target, path, content, exists);
  // Another user's file in a sticky directory of another user's.
  if (exists && directory.stickyOfAnotherUser && info.st_uid != ::geteuid()) {
    return WriteInPlace(target, path, content, exists);
  }
  // A new file is made as an open would make it.
  ReplacementFile replacement(target, directory.part, exists ? kReplacementMode : 0666, path);
  // A directory that takes no new file, such as /var/log for the service's
  // user, still lets the file in it be written.
  if (!replacement.Made()) return WriteInPlace(target, path, content, exists);
  if (exists && !GiveIdentity(replacement.Fd(), target, info, directory.group, path)) {
    return WriteInPlace(target, path, content, exists);
  }
  WriteAll(replacement.Fd(), content, path);
  if (!replacement.Replace(target)) WriteInPlace(target, path, content, exists);
}
