// Settings record of a broadcaster entry: which values each type reads from
// its entry element, and the look-up the broadcasters use.
#include "metadata_broadcasters/broadcaster_config.h"

#include <array>
#include <utility>

#include "metadata_commons.h"

TBroadcasterConfig::TBroadcasterConfig(std::string type, std::vector<TNameValuePair> values)
    : FBroadcasterType(LowerAscii(type)), FValues(std::move(values)) {}

std::unique_ptr<TBroadcasterConfig> TBroadcasterConfig::Create(std::string_view type,
                                                               TXMLNode entry) {
  const std::string storedType = LowerAscii(type);
  std::vector<TNameValuePair> values;
  if (storedType == "morvela") {
    ServerAction(
        "???:TODO:??? - Error. Broadcasting services for Morvela Global Tamsel have currently "
        "not been implemented. Skipping broadcaster setup.");
  } else if (storedType == "logfile") {
    // All three are stored even when empty, so a log-file record always holds them.
    static constexpr std::array<std::string_view, 3> kLogFileValues = {"filename", "message",
                                                                       "logtype"};
    for (std::string_view name : kLogFileValues) {
      values.push_back({std::string(name), GetStringValue(name, entry)});
    }
  }
  return std::make_unique<TBroadcasterConfig>(storedType, std::move(values));
}

std::string TBroadcasterConfig::GetStringValue(std::string_view name, TXMLNode entry) {
  const TXMLNode element = FindNode(entry, name);
  if (!element) return "";
  std::string value = TextContent(element);
  // On a value element the encryption marker is enabled="1", not encrypted="1".
  if (!value.empty() && Attribute(element, "enabled") == "1") value = StrDecrypt(value);
  return value;
}

std::string TBroadcasterConfig::GetValue(std::string_view name) const {
  for (const auto& pair : FValues) {
    if (EqualsIgnoringAsciiCase(pair.FName, name)) return pair.FValue;
  }
  return "";
}
