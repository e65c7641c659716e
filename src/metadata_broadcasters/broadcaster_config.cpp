// Settings record of a broadcaster entry.
#include "metadata_broadcasters/broadcaster_config.h"

#include "metadata_commons.h"

TBroadcasterConfig::TBroadcasterConfig(std::string type, std::vector<TNameValuePair> values)
    : FBroadcasterType(LowerAscii(type)), FValues(std::move(values)) {}

std::string TBroadcasterConfig::GetValue(std::string_view name) const {
  for (const auto& pair : FValues) {
    if (EqualsIgnoringAsciiCase(pair.FName, name)) return pair.FValue;
  }
  return "";
}
