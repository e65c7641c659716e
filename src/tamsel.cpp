// Configuration file and configuration object: writes the default
// "metadata.xml" when it is missing, checks the root and server elements and
// loads the users of every users element after the server element.
#include "tamsel.h"

#include <exception>

#include "metadata_commons.h"

// The second existence check catches a failed default write, which WriteDefaultFile only reports.
// Without a file, Load is not tried, FPort stays 0 and there are no users.
TTamselConfig::TTamselConfig(std::string fileName, std::int32_t port)
    : FFileName(std::move(fileName)) {
  if (!FileExists(FFileName)) WriteDefaultFile(port);
  if (!FileExists(FFileName)) return;
  try {
    Load(port);
  } catch (const std::exception& failure) {
    // What was loaded before the failure (port, users) stays.
    ServerAction("Unable to load file \"" + FFileName + "\", " + ExceptionClassName(failure) +
                 ": " + failure.what());
  }
}

TTamselConfig::~TTamselConfig() = default;

// The port goes into the default file; port 8080, for example, becomes the line "
// <port>8080</port>". A failure is logged rather than thrown, so construction goes on.
void TTamselConfig::WriteDefaultFile(std::int32_t port) const {
  try {
    WriteFileAtomically(FFileName, JoinLines({"<?xml version=\"1.0\"?>", "<tamsel>", "  <server>",
                                              "    <port>" + std::to_string(port) + "</port>",
                                              "  </server>", "</tamsel>"}));
  } catch (const std::exception& failure) {
    ServerAction("Unable to generate file \"" + FFileName + "\", " +
                 ExceptionClassName(failure) + ": " + failure.what());
  }
}

void TTamselConfig::Load(std::int32_t port) {
  FXMLDocument = std::make_unique<TXMLDocument>(ReadWholeFile(FFileName));

  // Names are lower-cased before comparing, so <TAMSEL> and <Server> are accepted too.
  const TXMLNode root = FirstChildNode(FXMLDocument->Document());
  const std::string rootName = LowerAscii(NodeName(root));
  if (rootName != "tamsel") {
    ServerAction("Error parsing configuration file. Expected <tamsel>, got <" + rootName +
                 "> ... Unable to continue.");
    // Returning here leaves FPort at 0 and no users loaded.
    return;
  }
  // A root without any child node has "" as the name found.
  const TXMLNode server = FirstChildNode(root);
  // Only the root's first child is taken as the server element. A users element is read only when
  // it follows the server element.
  const std::string serverName = LowerAscii(NodeName(server));
  if (serverName != "server") {
    ServerAction("Error parsing configuration file. Expected <server>, got <" + serverName +
                 "> ... Unable to continue.");
    return;
  }
  LoadSettingsForServer(server, port);

  // Every later sibling named users is loaded, in file order; siblings with any other name are
  // passed over silently.
  for (TXMLNode node = NextSiblingNode(server); node; node = NextSiblingNode(node)) {
    if (LowerAscii(NodeName(node)) == "users") LoadSettingsForUsers(node);
  }
}

// The element's content is not read; only the port passed in counts.
void TTamselConfig::LoadSettingsForServer(TXMLNode /*server*/, std::int32_t port) {
  // The port in effect comes from the command line, not from the element.
  FPort = port;
  ServerAction("Settings for SERVER have been loaded:");
  ServerAction(">>> PORT = " + std::to_string(port));
}

void TTamselConfig::LoadSettingsForUsers(TXMLNode users) {
  for (TXMLNode node = FirstChildNode(users); node; node = NextSiblingNode(node)) {
    const std::string name = LowerAscii(NodeName(node));
    if (name != "user") {
      ServerAction("Error parsing configuration file. Expected <user>, got <" + name +
                   "> ... Skipping.");
      continue;
    }
    auto user = std::make_unique<TTamselUser>(node);
    // A user that is not valid is dropped here and is never stored.
    if (user->IsValid()) {
      std::string screenName = user->ScreenName();
      FUsers.emplace_back(std::move(screenName), std::move(user));
    }
  }
}

bool TTamselConfig::IsValidUser(const std::string& userName, const std::string& password) const {
  return GetUser(userName, password) != nullptr;
}

const TTamselUser* TTamselConfig::GetUser(const std::string& userName,
                                          const std::string& password) const {
  // The search runs backwards, so when two users share the same credentials, the one loaded later
  // is returned.
  for (auto entry = FUsers.rbegin(); entry != FUsers.rend(); ++entry) {
    const TTamselUser& user = *entry->second;
    if (user.LoginUsername() == userName && user.LoginPassword() == password) return &user;
  }
  return nullptr;
}
