// Answers the web requests whose path does not begin with "/api".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStaticWebAssetHandler {
 public:
  explicit TStaticWebAssetHandler(std::string path);

  // Writes the body into output, appends extra header lines ("Name: value")
  // and returns the HTTP status.
  std::int32_t Process(std::string& output, std::vector<std::string>& headers);

 private:
  std::string FPath;
};
