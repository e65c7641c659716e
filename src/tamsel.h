// The configuration read from "metadata.xml": the port in effect and the users.
// Built once on the main thread before any other thread exists; its read
// interface is const, and connection threads share it without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tamsel_user.h"

class TTamselConfig {
 public:
  // Writes the default file when none exists, then loads it. Never fails:
  // every problem is reported on the console.
  TTamselConfig(std::string fileName, std::int32_t port);

  // The port in effect: 0 until the server element has been accepted.
  std::int32_t Port() const { return FPort; }
  const std::string& FileName() const { return FFileName; }

  // Whether a loaded user has exactly these credentials (compared byte for byte).
  bool IsValidUser(const std::string& userName, const std::string& password) const;
  // That user (the one loaded last among equals), or nullptr.
  const TTamselUser* GetUser(const std::string& userName, const std::string& password) const;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TTamselUser>>> FUsers;
  std::string FFileName;
  std::int32_t FPort = 0;
};
