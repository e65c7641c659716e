// Test helper: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes (replaces) a file below the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;
  // The whole file below the directory, or "" when it does not exist.
  std::string Read(const std::string& name) const;

 private:
  std::string FPath;
};

// Runs the body with the process's current directory set to dir, then goes back.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& dir);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string FPrevious;
};
