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
#include "xml_document.h"

class TTamselConfig {
 public:
  // Users in load order, each with its screen name (never used to find one).
  using UserList = std::vector<std::pair<std::string, std::unique_ptr<TTamselUser>>>;

  // Writes the default file when none exists, then loads it. Never fails:
  // every problem is reported on the console.
  TTamselConfig(std::string fileName, std::int32_t port);
  virtual ~TTamselConfig();
  TTamselConfig(const TTamselConfig&) = delete;
  TTamselConfig& operator=(const TTamselConfig&) = delete;

  // The port in effect: 0 until the server element has been accepted.
  std::int32_t Port() const { return FPort; }
  const std::string& FileName() const { return FFileName; }
  const UserList& Users() const { return FUsers; }

  // Whether a loaded user has exactly these credentials (compared byte for byte).
  bool IsValidUser(const std::string& userName, const std::string& password) const;
  // That user (the one loaded last among equals), or nullptr.
  const TTamselUser* GetUser(const std::string& userName, const std::string& password) const;

 private:
  void WriteDefaultFile(std::int32_t port) const;
  void Load(std::int32_t port);
  void LoadSettingsForServer(TXMLNode server, std::int32_t port);
  void LoadSettingsForUsers(TXMLNode users);

  UserList FUsers;
  std::unique_ptr<TXMLDocument> FXMLDocument;
  std::string FFileName;
  std::int32_t FPort = 0;
};
