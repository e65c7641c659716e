// One user of the service: the credentials a source must send, a screen name,
// an identifier and the user's broadcaster entries. Read-only once loaded.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metadata_broadcasters/broadcaster_config.h"

class TTamselUser {
 public:
  // Entry texts "1", "2", ... in file order, each with its settings record.
  using BroadcasterList = std::vector<std::pair<std::string, std::unique_ptr<TBroadcasterConfig>>>;

  bool IsValid() const { return FIsValid; }
  const std::string& GUID() const { return FGUID; }
  const std::string& ScreenName() const { return FScreenName; }
  const std::string& LoginUsername() const { return FLoginUsername; }
  const std::string& LoginPassword() const { return FLoginPassword; }
  const BroadcasterList& Broadcasters() const { return FBroadcasters; }

 private:
  BroadcasterList FBroadcasters;
  std::string FGUID;
  std::string FScreenName;
  std::string FLoginUsername;
  std::string FLoginPassword;
  bool FIsValid = false;
};
