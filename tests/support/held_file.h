// Test helper: keeps a file open, so that a test can tell afterwards whether
// the file was replaced (its name now leads to another file, and the held one
// has no name left) or written in place.
#pragma once

#include <sys/stat.h>

#include <string>

class HeldFile {
 public:
  // Opens it for reading; a test failure when it cannot.
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile& operator=(HeldFile&&) = delete;

  // What the held file is now: st_nlink is 0 once it has been replaced.
  struct stat Status() const;

 private:
  std::string FPath;
  int FFd;
};
