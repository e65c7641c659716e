// One user of the service: the credentials a source must send, a screen name,
// an identifier and the user's broadcaster entries. Read-only once loaded.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metadata_broadcasters/broadcaster_config.h"
#include "xml_document.h"

class TTamselUser {
 public:
  // Entry texts "1", "2", ... in file order, each with its settings record.
  using BroadcasterList = std::vector<std::pair<std::string, std::unique_ptr<TBroadcasterConfig>>>;

  // Reads a user element. Never fails: a user without both credentials, or
  // one whose element could not be read, is reported and left invalid.
  explicit TTamselUser(TXMLNode element);
  virtual ~TTamselUser();
  TTamselUser(const TTamselUser&) = delete;
  TTamselUser& operator=(const TTamselUser&) = delete;

  bool IsValid() const { return FIsValid; }
  const std::string& GUID() const { return FGUID; }
  const std::string& ScreenName() const { return FScreenName; }
  const std::string& LoginUsername() const { return FLoginUsername; }
  const std::string& LoginPassword() const { return FLoginPassword; }
  const BroadcasterList& Broadcasters() const { return FBroadcasters; }

  // Details of the user's stream; empty, nothing fills them in yet.
  const std::string& StreamDetailURL() const { return FStreamDetailURL; }
  const std::string& StreamDetailName() const { return FStreamDetailName; }
  const std::string& StreamDetailGenre() const { return FStreamDetailGenre; }
  const std::string& StreamDetailDescription() const { return FStreamDetailDescription; }
  void SetStreamDetailURL(std::string value) { FStreamDetailURL = std::move(value); }
  void SetStreamDetailName(std::string value) { FStreamDetailName = std::move(value); }
  void SetStreamDetailGenre(std::string value) { FStreamDetailGenre = std::move(value); }
  void SetStreamDetailDescription(std::string value) { FStreamDetailDescription = std::move(value); }

 private:
  void LoadSettingsForBroadcasters(TXMLNode broadcasters);

  BroadcasterList FBroadcasters;
  std::string FGUID;
  std::string FScreenName;
  std::string FLoginUsername;
  std::string FLoginPassword;
  std::string FStreamDetailURL;
  std::string FStreamDetailName;
  std::string FStreamDetailGenre;
  std::string FStreamDetailDescription;
  bool FIsValid = false;
};
