// The settings record of one broadcaster entry of a user: its type in lower
// case and its named text values. Built once while the configuration loads,
// read-only afterwards (shared by every connection of the user).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml_document.h"

// One named value of a settings record.
struct TNameValuePair {
  std::string FName;
  std::string FValue;
};

class TBroadcasterConfig {
 public:
  // A record of the given type (lower-cased here) holding the given values.
  TBroadcasterConfig(std::string type, std::vector<TNameValuePair> values);

  // The record of a user's broadcaster entry element: the values its type
  // reads, decrypted where marked so. A failure while reading is passed on.
  static std::unique_ptr<TBroadcasterConfig> Create(std::string_view type, TXMLNode entry);

  // The entry's type with the ASCII letters lower-cased.
  const std::string& BroadcasterType() const { return FBroadcasterType; }
  // The value stored under the name, the name compared without regard to the
  // case of ASCII letters; "" when the record holds no such value.
  std::string GetValue(std::string_view name) const;
  const std::vector<TNameValuePair>& Values() const { return FValues; }

 private:
  // The text of the entry's first child element of exactly this name; "" without one.
  static std::string GetStringValue(std::string_view name, TXMLNode entry);

  std::string FBroadcasterType;
  std::vector<TNameValuePair> FValues;
};
