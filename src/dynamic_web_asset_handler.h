// Answers the web requests whose path begins with "/api".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDynamicWebAssetHandler {
 public:
  explicit TDynamicWebAssetHandler(std::string path);

  // Writes the body into output, appends extra header lines ("Name: value")
  // and returns the HTTP status.
  std::int32_t Process(std::string& output, std::vector<std::string>& headers);

 private:
  std::string FPath;
};
