// Shared set-up of the fuzz targets that drive a connection without a socket:
// a private working directory (fragment files, playlists), the start-up
// values, a configuration with one user and two broadcasters, and a silent
// console and log. The targets change directory at start, so give them the
// corpus and -artifact_prefix as absolute paths (scripts/fuzz.sh does).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "metadata_commons.h"
#include "tamsel.h"

namespace fuzz_setup {

// Credentials of the configured user; "source:dj:secret" in Base64 for the handshake.
inline constexpr const char* kAuthorization = "Authorization: Basic c291cmNlOmRqOnNlY3JldA==";

inline std::string& WorkDirectory() {
  static std::string directory;
  return directory;
}

inline void RemoveWorkDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(WorkDirectory(), ignored);
}

// Call once from LLVMFuzzerInitialize; the process works in the new
// directory from then on, so every relative file of the service lands there.
inline const TTamselConfig& Initialize() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  BuildVersionStrings();
  FillSearchForMatch();
  char directory[] = "/tmp/metadata_fuzz.XXXXXX";
  if (::mkdtemp(directory) == nullptr || ::chdir(directory) != 0) std::abort();
  WorkDirectory() = directory;
  std::atexit(RemoveWorkDirectory);
  WriteFileAtomically("metadata.xml",
                      "<tamsel><server/><users><user>"
                      "<loginusername>dj</loginusername><loginpassword>secret</loginpassword>"
                      "<screenname>DJ</screenname><broadcasters>"
                      "<broadcaster enabled=\"1\" type=\"logfile\"><filename>playlist.txt</filename>"
                      "<logtype>3</logtype><message>%TIMESTAMP %ARTIST\\n%TRACK</message></broadcaster>"
                      "<broadcaster enabled=\"1\" type=\"morvela\"/>"
                      "<broadcaster enabled=\"1\" type=\"rest-api\"/>"
                      "</broadcasters></user></users></tamsel>");
  static const auto config = std::make_unique<TTamselConfig>(WorkDirectory() + "/metadata.xml", 8080);
  if (config->Users().size() != 1) std::abort();
  return *config;
}

// The log sink of the targets: takes every line, keeps none.
inline void DiscardLine(const std::string& /*line*/) {}

}  // namespace fuzz_setup
