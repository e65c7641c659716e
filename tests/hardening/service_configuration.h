// Test helper: a "metadata.xml" for the fault and load tests, with users whose
// log-file broadcasters write playlists beside the service.
#pragma once

#include <string>
#include <vector>

#include "support/source_client.h"

struct LogfileEntry {
  std::string fileName;
  int logType = 2;  // 1 now playing, 2 playlist, 3 newest first
};

struct ConfiguredUser {
  std::string login;
  std::string password;
  std::vector<LogfileEntry> logfiles;
};

// Every log-file entry uses the default line template.
inline std::string ServiceConfiguration(const std::vector<ConfiguredUser>& users) {
  std::string xml = "<?xml version=\"1.0\"?>\n<tamsel>\n  <server><port>8080</port></server>\n  <users>\n";
  for (const ConfiguredUser& user : users) {
    xml += "    <user guid=\"" + user.login + "-guid\">\n      <loginusername>" + user.login +
           "</loginusername>\n      <loginpassword>" + user.password + "</loginpassword>\n      <screenname>" +
           user.login + "</screenname>\n      <broadcasters>\n";
    for (const LogfileEntry& entry : user.logfiles) {
      xml += "        <broadcaster enabled=\"1\" type=\"logfile\"><filename>" + entry.fileName +
             "</filename><logtype>" + std::to_string(entry.logType) + "</logtype></broadcaster>\n";
    }
    xml += "      </broadcasters>\n    </user>\n";
  }
  return xml + "  </users>\n</tamsel>\n";
}

// The source client's options for a configured user.
inline SourceClient::Options SourceOf(const std::string& login, const std::string& password) {
  SourceClient::Options options;
  options.user = login;
  options.password = password;
  return options;
}
