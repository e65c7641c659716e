// Answers the web requests whose path begins with "/api": the client script, the
// now-playing document built from the fragment files of the current directory,
// and a one-line notice for every other such path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TDynamicWebAssetHandler {
 public:
  // Keeps at most the first 255 characters of the path.
  explicit TDynamicWebAssetHandler(std::string path);

  // Writes the body into output, appends extra header lines ("Name: value")
  // and returns the HTTP status.
  std::int32_t Process(std::string& output, std::vector<std::string>& headers);

  static constexpr std::size_t iShortStringLength = 255;

 private:
  // The lines of one member of the now-playing document, from the fragment file.
  static void IncludeFile(const std::string& fileName, std::vector<std::string>& lines, const std::string& key);

  std::string FPath;
};
