// A user read from its element of "metadata.xml": credentials (decrypted when
// marked encrypted), screen name, identifier and the accepted broadcaster
// entries, numbered without gaps.
#include "tamsel_user.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "metadata_commons.h"

namespace {

// Taken literally when a user element has no guid: nothing is filled in.
constexpr std::string_view kDefaultGUID = "0000YY0000YY0000MM0000DD0000HH0000MI0000SS0000";

constexpr std::array<std::string_view, 5> kKnownBroadcasterTypes = {
    "morvela", "twitter", "last.fm", "logfile", "rest-api"};

// The text of the first child element of the name; decrypted when it carries
// encrypted="1" and is not empty.
std::string CredentialValue(TXMLNode user, std::string_view name) {
  const TXMLNode element = FindNode(user, name);
  if (!element) return "";
  std::string value = TextContent(element);
  if (!value.empty() && Attribute(element, "encrypted") == "1") value = StrDecrypt(value);
  return value;
}

bool IsKnownBroadcasterType(std::string_view type) {
  return std::find(kKnownBroadcasterTypes.begin(), kKnownBroadcasterTypes.end(), type) !=
         kKnownBroadcasterTypes.end();
}

}  // namespace

TTamselUser::TTamselUser(TXMLNode element) : FIsValid(true) {
  try {
    FGUID = Attribute(element, "guid").value_or(std::string(kDefaultGUID));
    FLoginUsername = CredentialValue(element, "loginusername");
    FLoginPassword = CredentialValue(element, "loginpassword");
    if (FLoginUsername.empty() || FLoginPassword.empty()) {
      FIsValid = false;
      ServerAction("User settings are not valid, skipping.");
      return;
    }
    const TXMLNode screenName = FindNode(element, "screenname");
    FScreenName = screenName ? TextContent(screenName) : FLoginUsername;
    const TXMLNode broadcasters = FindNode(element, "broadcasters");
    if (broadcasters) LoadSettingsForBroadcasters(broadcasters);
  } catch (const std::exception& failure) {
    FIsValid = false;
    ServerAction("Unable to load settings for user, " + ExceptionClassName(failure) + ": " +
                 failure.what());
  }
}

TTamselUser::~TTamselUser() = default;

void TTamselUser::LoadSettingsForBroadcasters(TXMLNode broadcasters) {
  int accepted = 0;
  for (TXMLNode node = FirstChildNode(broadcasters); node; node = NextSiblingNode(node)) {
    const std::string name = LowerAscii(NodeName(node));
    if (name != "broadcaster") {
      ServerAction("Error parsing configuration file. Expected <broadcaster>, got <" + name +
                   "> ... Skipping.");
      continue;
    }
    // An entry that is not enabled is skipped silently whatever its type.
    if (Attribute(node, "enabled") != "1") continue;
    const std::optional<std::string> type = Attribute(node, "type");
    if (!type) continue;
    const std::string storedType = LowerAscii(*type);
    if (!IsKnownBroadcasterType(storedType)) {
      ServerAction("Found an unknown broadcaster type for \"" + FScreenName + "\", \"" + *type +
                   "\". Skipping.");
      continue;
    }
    ++accepted;
    FBroadcasters.emplace_back(std::to_string(accepted),
                               TBroadcasterConfig::Create(storedType, node));
  }
}
