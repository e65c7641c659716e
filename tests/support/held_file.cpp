/*
 * Keeps one read-only descriptor per object, closes it in the destructor and hands it over on move
 * by leaving -1 behind. Status runs fstat on that descriptor.
 */
#include "support/held_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

HeldFile::HeldFile(const std::string& path) : FPath(path), FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(FFd, 0) << "cannot open " << path;
}

HeldFile::~HeldFile() {
  if (FFd >= 0) ::close(FFd);
}

HeldFile::HeldFile(HeldFile&& other) noexcept : FPath(std::move(other.FPath)), FFd(std::exchange(other.FFd, -1)) {}

struct stat HeldFile::Status() const {
  struct stat info {};
  EXPECT_EQ(::fstat(FFd, &info), 0) << FPath;
  return info;
}
