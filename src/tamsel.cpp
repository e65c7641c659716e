// Configuration file and configuration object.
#include "tamsel.h"

TTamselConfig::TTamselConfig(std::string fileName, std::int32_t port)
    : FFileName(std::move(fileName)) {
  (void)port;
}

bool TTamselConfig::IsValidUser(const std::string& userName, const std::string& password) const {
  return GetUser(userName, password) != nullptr;
}

const TTamselUser* TTamselConfig::GetUser(const std::string& userName,
                                          const std::string& password) const {
  for (auto entry = FUsers.rbegin(); entry != FUsers.rend(); ++entry) {
    const TTamselUser& user = *entry->second;
    if (user.LoginUsername() == userName && user.LoginPassword() == password) return &user;
  }
  return nullptr;
}
